// SPDX-License-Identifier: MIT
// What a long run tells the desktop through D-Bus: its progress on the taskbar entry
// (com.canonical.Unity.LauncherEntry), a notification when it ended while the window
// was in the background (org.freedesktop.Notifications), and a hold on sleep while
// it writes (org.freedesktop.login1, else the desktop's screensaver). Without a bus,
// or without the service, each is left out without a word.
#pragma once

#include <QDBusUnixFileDescriptor>

#include <cstdint>
#include <string>

class RunDesktop {
public:
    // From the first read: sleep held off, the taskbar entry's progress shown at 0.
    RunDesktop();
    // However the run ended: the hold let go, the taskbar entry cleared.
    ~RunDesktop();
    RunDesktop(const RunDesktop&) = delete;
    RunDesktop& operator=(const RunDesktop&) = delete;

    // The share done, 0 to 1, on the taskbar entry.
    void Progress(double share);
    // The run's end, told in text (the end's own box): a notification when the run
    // took longer than 10 seconds and no window of the program is active.
    void Ended(const std::string& text, std::int64_t run_ms) const;

    // The run has closed its files: the hold on sleep let go, the taskbar entry
    // cleared. Once; the destructor does it otherwise.
    void Release();

private:
    void Launcher(double share, bool visible) const;

    QDBusUnixFileDescriptor sleep_lock_;  // login1's: held while valid
    std::uint32_t screensaver_cookie_ = 0;  // the screensaver's, when that holds it instead
    bool screensaver_ = false;
    bool released_ = false;
};
