#include "file_name.h"

#include "text/unicode.h"

#include <QUrl>

void TFileNameEdit::setName(const std::string& bytes)
{
    bytes_ = bytes;
    shown_ = QString::fromStdString(bytes);
    setText(shown_);
}

std::string TFileNameEdit::name() const
{
    // The shown text alone cannot give the bytes back: many bytes show as one U+FFFD.
    // Typing and undoing back to the same text gives the same file again.
    const QString now = text();
    return now == shown_ ? bytes_ : now.toStdString();
}

std::string local_file_name(const QUrl& url)
{
    // Fully encoded, every byte of the path outside ASCII is a percent-escape, those of
    // a name that is not UTF-8 as they came.
    std::string name;
    if (!url.host().isEmpty())
        name = "//" + url.host().toStdString();
    return name + QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

QString one_row(const std::string& bytes) { return QString::fromStdString(control_pictures(bytes)); }
