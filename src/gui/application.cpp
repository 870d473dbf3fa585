#include "application.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>
#include <QWidget>

#include <unistd.h>

#include <climits>
#include <cstdio>

namespace {

TApplication g_application;

// Qt's own dialogs keep their history, last folder and view in a settings file of
// Qt's (QtProject.conf, in the user's and the system's configuration folders); the
// program keeps no state but its own settings file, which names its file outright and
// so does not go through these folders. They are put under /dev/null, where no file
// can ever be: Qt reads nothing there, and gives up writing before it creates so much
// as a lock file.
void keep_qt_settings_nowhere()
{
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
}

}  // namespace

TApplication* Application = &g_application;

void TApplication::Initialize()
{
    static bool done = false;
    if (done || !QCoreApplication::instance())
        return;
    done = true;

    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    // Dates and sizes in the file dialog as a Japanese system writes them.
    QLocale::setDefault(japanese);
    // Debian's qt6-translations-l10n; without it Qt's texts stay English.
    auto* qt = new QTranslator(QCoreApplication::instance());
    if (qt->load(japanese, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    keep_qt_settings_nowhere();
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags)
{
    return message_box(text, caption, flags, nullptr, main_form_);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags,
                             bool* same_for_rest)
{
    return message_box(text, caption, flags, same_for_rest, main_form_);
}

void TApplication::ProcessMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::string TApplication::ExeName() const
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath().toStdString();
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void TApplication::ShowException(const std::exception& e)
{
    // Without an application object there is nothing to show a box with.
    if (!QCoreApplication::instance()) {
        std::fprintf(stderr, "%s: %s\n", Title.c_str(), e.what());
        return;
    }
    MessageBox(e.what(), Title, MB_ICONERROR);
}

int TApplication::Run()
{
    if (!main_form_)
        return 0;
    main_form_->show();
    return QApplication::exec();
}

bool TrivotApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Application->ShowException(e);
    }
    return false;
}
