#include "signals.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

volatile std::sig_atomic_t g_caught = 0;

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
}

}  // namespace

void catch_interruptions()
{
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
