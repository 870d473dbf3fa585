// SPDX-License-Identifier: MIT
// The program's entry: the application object, its three forms in their order, the
// message loop. Arguments are ignored.
#include <QByteArray>
#include <QGuiApplication>
#include <QIcon>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "application.h"
#include "confirm.h"
#include "io/standard_streams.h"
#include "main.h"
#include "option.h"
#include "text/texts.h"

#ifndef TRIVOT_APP_ID
#error "TRIVOT_APP_ID is set by the build"
#endif

namespace {

// Without a display Qt prints why, tells the user to reinstall the program, and
// aborts with a core file. While the application object is being made its messages
// are held back: a fatal one ends the program with our own message and status 1;
// otherwise they are passed on once the application stands.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::vector<HeldMessage> held_messages;

void hold_start_message(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        held_messages.push_back({type, context.category, text});
        return;
    }
    // Qt's own warning says best which display failed; its fatal text only blames
    // the installation.
    QString reason = held_messages.empty() ? text : held_messages.front().text;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        reason = QString::fromUtf8(texts::kNoDisplayNamed);
    std::fprintf(stderr, "trivot: %s\n", texts::kNoDisplay);
    std::fprintf(stderr, "trivot: %s%s\n", texts::kReasonLabel, reason.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);  // returning would let qFatal abort
}

void pass_on_start_messages()
{
    qInstallMessageHandler(nullptr);
    for (const HeldMessage& m : held_messages)
        qt_message_output(m.type, QMessageLogContext(nullptr, 0, nullptr, m.category.isNull() ? nullptr : m.category.constData()), m.text);
    held_messages.clear();
}

}  // namespace

int main(int argc, char** argv)
{
    // Started with a standard stream closed (from a service, a desktop launcher), a
    // file the program opens must never take its place.
    open_standard_descriptors();
    // A pipe given as the output that closes early is a write failure, not a death.
    std::signal(SIGPIPE, SIG_IGN);
    // A write past the file size limit (ulimit -f) is a write failure with its reason.
    std::signal(SIGXFSZ, SIG_IGN);
    qInstallMessageHandler(hold_start_message);
    TrivotApplication app(argc, argv);
    pass_on_start_messages();
    // Wayland matches the window to its desktop entry, and so to its icon, by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(TRIVOT_APP_ID));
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
