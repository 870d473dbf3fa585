/*
 * Takes a hold on sleep for the lifetime of a run and reports the run over D-Bus. The constructor
 * asks login1 on the system bus first and turns to the session bus's screensaver only if that gave
 * no valid descriptor, so at most one of the two holds is kept. Those two requests block, so
 * served() checks for an owner first; everything else is sent without waiting for an answer.
 * Release() undoes the constructor's work, and released_ then silences Progress(), while Ended()
 * does not depend on it.
 */
#include "desktop.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

namespace {

const char* const kAppUri = "application://org.orvo.trivot.desktop";
const char* const kReason = "ファイルを修復しています";  // what the inhibitor list shows

// True when name has an owner on bus: a call to a missing service would wait for
// its time-out.
bool served(const QDBusConnection& bus, const QString& name)
{
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QDBusReply<bool> reply = bus.interface()->isServiceRegistered(name);
    // An error reply counts as not served, so the caller skips the service.
    return reply.isValid() && reply.value();
}

}  // namespace

RunDesktop::RunDesktop()
{
    QDBusConnection system = QDBusConnection::systemBus();
    if (served(system, QStringLiteral("org.freedesktop.login1"))) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        call << QStringLiteral("sleep") << QStringLiteral("trivot") << QString::fromUtf8(kReason)
             << QStringLiteral("block");
        // Blocks the calling thread for at most 2000 ms. An error or a time-out leaves sleep_lock_
        // invalid, which leads to the screensaver branch below.
        const QDBusReply<QDBusUnixFileDescriptor> reply = system.call(call, QDBus::Block, 2000);
        if (reply.isValid())
            sleep_lock_ = reply.value();
    }
    if (!sleep_lock_.isValid()) {
        QDBusConnection session = QDBusConnection::sessionBus();
        if (served(session, QStringLiteral("org.freedesktop.ScreenSaver"))) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
            call << QStringLiteral("trivot") << QString::fromUtf8(kReason);
            const QDBusReply<uint> reply = session.call(call, QDBus::Block, 2000);
            if (reply.isValid()) {
                screensaver_cookie_ = reply.value();
                // A flag of its own marks the hold, so a cookie of 0 still gets its UnInhibit.
                screensaver_ = true;
            }
        }
    }
    Launcher(0.0, true);
}

RunDesktop::~RunDesktop() { Release(); }

void RunDesktop::Release()
{
    if (released_)
        return;
    // Set before the rest, so a second call, such as the destructor's after an explicit Release(),
    // does nothing.
    released_ = true;
    // Calls Launcher() directly, since Progress() would now drop it.
    Launcher(0.0, false);
    // Closing the descriptor is what lets login1's hold go.
    sleep_lock_ = QDBusUnixFileDescriptor();
    if (screensaver_) {
        screensaver_ = false;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit"));
        // The cookie is the one Inhibit returned; it tells the service which hold to end.
        call << screensaver_cookie_;
        QDBusConnection::sessionBus().send(call);
    }
}

void RunDesktop::Progress(double share)
{
    // A late report after Release() would make the cleared progress visible again.
    if (!released_)
        Launcher(share, true);
}

void RunDesktop::Launcher(double share, bool visible) const
{
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/orvo/trivot"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), share);
    properties.insert(QStringLiteral("progress-visible"), visible);
    signal << QString::fromLatin1(kAppUri) << properties;
    // A signal has no addressee and gets no reply, so no served() check is needed.
    session.send(signal);
}

void RunDesktop::Ended(const std::string& text, std::int64_t run_ms) const
{
    // Exactly 10000 ms stays silent; 10001 ms notifies if no window is active.
    if (run_ms <= 10000 || QApplication::activeWindow())
        return;
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The explicit uint and int fix the D-Bus argument types. The 0 replaces no earlier
    // notification, and -1 leaves the display time to the server.
    call << QStringLiteral("trivot") << uint(0) << QStringLiteral("org.orvo.trivot") << QStringLiteral("trivot")
         << QString::fromStdString(text) << QStringList() << QVariantMap() << int(-1);
    session.send(call);
}
