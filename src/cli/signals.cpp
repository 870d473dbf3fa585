#include "signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

volatile std::sig_atomic_t g_caught = 0;
// The handler's byte in this pipe wakes a wait that began after the flag was looked at.
int g_wake[2] = {-1, -1};

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP};

void note(int signal)
{
    // Someone who asks twice does not want to wait for the reports.
    if (g_caught != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_caught = signal;
    const int saved = errno;
    if (g_wake[1] >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(g_wake[1], "!", 1);
    }
    errno = saved;
}

}  // namespace

void catch_interruptions()
{
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wake[0] = g_wake[1] = -1;
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (int signal : kCaught) {
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

int caught_signal() { return g_caught; }

bool wait_readable(int fd)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    for (;;) {
        if (g_caught)
            return false;
        const int n = ::poll(fds, g_wake[0] >= 0 ? 2 : 1, -1);
        if (n < 0 && errno != EINTR)
            return true;  // the read that follows tells what is wrong
        if (g_caught)
            return false;
        if (n > 0 && fds[0].revents != 0)
            return true;
    }
}

const char* signal_name(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "?";
    }
}

void end_by_signal(int signal)
{
    std::fflush(nullptr);
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    // Not reached: the default action of the three ends the program.
    std::_Exit(128 + signal);
}
