// SPDX-License-Identifier: MIT
// File names as the system has them, in the window: bytes that need not be UTF-8 (a
// Shift_JIS name from an old archive). A field that keeps the exact bytes it was given,
// the bytes a dropped file's URL stands for, and a name as one row of visible text.
#pragma once

#include <QLineEdit>

#include <string>

class QUrl;

// An edit field for a file name. Set with setName(), it shows the name with U+FFFD for
// every byte that is not UTF-8 and gives back exactly those bytes from name(); once the
// text is changed to anything else (typed, pasted, set by setText()) the name is that
// text in UTF-8.
class TFileNameEdit : public QLineEdit {
public:
    explicit TFileNameEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}

    void setName(const std::string& bytes);
    std::string name() const;

private:
    std::string bytes_;  // what setName() was given
    QString shown_;      // what setName() showed for it
};

// The name a local file's URL stands for, byte for byte: the percent-escapes of its path
// decoded as bytes, so a name that is not UTF-8 is the file's own and not one with
// U+FFFD in it. A host part gives "//host/path", as QUrl::toLocalFile() does.
std::string local_file_name(const QUrl& url);

// A name as text on one row: bytes that are not UTF-8 become U+FFFD, and every control
// character becomes a visible symbol (a newline ␊, a tab ␉, DEL ␡; the line and paragraph
// separators ␤), so none can break the row or hide.
QString one_row(const std::string& bytes);
