// SPDX-License-Identifier: MIT
// The application object as the forms expect it: its title, the forms it creates and
// runs, its message boxes, process-messages, the executable's name and the report of
// an exception that escapes start-up or an event handler.
#pragma once

#include <QApplication>
#include <QPointer>

#include <exception>
#include <string>

#include "message_box.h"

class QWidget;

class TApplication {
public:
    std::string Title;

    // Once the QApplication exists, before any form: Qt's own texts (file dialog,
    // context menus, standard buttons) in Japanese whatever the system locale, since
    // the interface is Japanese; and Qt's own dialogs keep no state on disk.
    void Initialize();

    // A modal box, as message_box() shows it; owned by the main window when no window
    // of the program is active. Returns IDOK, IDYES or IDNO.
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags);
    // The Yes/No box with the check box kSameAnswer under the text, unticked; whether
    // it was ticked when the box was answered goes to *same_for_rest.
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags,
                   bool* same_for_rest);

    // Handles every pending event, then returns.
    void ProcessMessages();

    // The full path of the running executable.
    std::string ExeName() const;

    // Shows an exception that escaped start-up (or an event handler), with the error
    // icon and the application's title as caption.
    void ShowException(const std::exception& e);

    // Creates a form into its global pointer. The first form created (while no main
    // window exists) is the main window; every later one is its child, so that it is
    // centred over it and modal to it.
    template <class Form>
    void CreateForm(Form*& form)
    {
        form = new Form(main_form_);
        if (!main_form_)
            main_form_ = form;
    }

    // Shows the main window and runs the message loop until it has been closed.
    int Run();

    // The first form created, or none yet.
    QWidget* MainWidget() const { return main_form_; }

private:
    QPointer<QWidget> main_form_;  // null again once that form is gone
};

extern TApplication* Application;

// The program's QApplication: an exception that leaves an event handler is shown in
// the standard error box and the program goes on.
class TrivotApplication : public QApplication {
public:
    TrivotApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};
