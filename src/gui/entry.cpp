// The program's entry: the application object, its three forms in their order, the
// message loop. Arguments are ignored.
#include <QIcon>

#include <csignal>
#include <exception>

#include "confirm.h"
#include "files.h"
#include "main.h"
#include "option.h"
#include "platform.h"

int main(int argc, char** argv)
{
    // Started with a standard stream closed (from a service, a desktop launcher), a
    // file the program opens must never take its place.
    open_standard_descriptors();
    // A pipe given as the output that closes early is a write failure, not a death.
    std::signal(SIGPIPE, SIG_IGN);
    TrivotApplication app(argc, argv);
    // No application display name: Qt would append it to every window title.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/trivot.svg")));
    try {
        Application->Initialize();
        Application->Title = "trivot";
        Application->CreateForm(MainForm);
        Application->CreateForm(ConfirmForm);
        Application->CreateForm(OptionForm);
        Application->Run();
    } catch (const std::exception& e) {
        Application->ShowException(e);
    }
    // The other two forms are the main window's children and go with it.
    delete MainForm;
    MainForm = nullptr;
    ConfirmForm = nullptr;
    OptionForm = nullptr;
    return 0;
}
