// SPDX-License-Identifier: MIT
// The file-open dialog of the browse buttons, its file list written as a Japanese
// system writes it, and the seam a form runs it through.
#pragma once

#include <QFileDialog>

#include <functional>

// Qt's own dialog (the same on every desktop), which like the system's refuses a name
// in a folder that does not exist, with the dialog's own warning, and stays open.
class TOpenDialog : public QFileDialog {
public:
    TOpenDialog(QWidget* parent, const QString& caption, const QString& folder);
    void accept() override;
};

// Runs a fully set-up file dialog to its end and returns what exec() would: Accepted
// (with the choice in selectedFiles()) or Rejected. A test passes one that answers the
// dialog without showing it, or drives the real one, and sees how it was set up.
using FileDialogRunner = std::function<int(QFileDialog&)>;

// The program's runner: the dialog, modally.
int exec_file_dialog(QFileDialog& dialog);
