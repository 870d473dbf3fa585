// SPDX-License-Identifier: MIT
// Starts a program as a child process the way a shell would and collects what it
// printed: the one way every test runs a program (trivot-cli, sha256sum, python3).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ChildOptions {
    std::string stdin_text{};  // fed through a pipe, then closed
    bool hold_stdin = false;   // the pipe kept open, with nothing fed, until the child ends
    std::string stdin_file{};  // standard input read from this file (relative to cwd) instead of the pipe
    bool stderr_tty = false;   // standard error on a pseudo-terminal, as in a shell
    bool stdout_tty = false;   // standard output on a pseudo-terminal of its own
    bool close_stdin = false;  // started with descriptor 0 closed, as some services start programs
    bool close_stdout = false; // the same for descriptor 1
    std::string stdout_file{}; // standard output written to this file (relative to cwd), as with "> file"
    bool stdout_gone = false;  // standard output a pipe whose reader has left
    rlim_t file_size_limit = RLIM_INFINITY;  // as "ulimit -f": a write past it fails with EFBIG
    std::optional<uid_t> as_user{};          // run with this user and group id instead of the test's
    // Killed when still running this long after the start; without it the test waits.
    std::optional<std::chrono::seconds> deadline{};
    // Looked at after each piece of standard error; true sends SIGINT, as Ctrl-C would
    // (or interrupt_signal), then after_interrupt is called, with the signal pending.
    std::function<bool(const std::string& err)> interrupt_when{};
    // Looked at after each piece of standard error; what it returns is written to the
    // standard input, which stays open until the child ends. A child waiting for an
    // answer is held there while the test does what it must.
    std::function<std::string(const std::string& err)> reply{};
    int interrupt_signal = SIGINT;
    std::function<void()> after_interrupt{};
    // Set in the child's environment ("LANG", "ja_JP.eucJP"), the rest inherited.
    std::vector<std::pair<std::string, std::string>> environment{};
};

struct ChildResult {
    int status = -1;    // the exit status; -1 when ended by a signal or killed
    int signal = 0;     // the signal that ended it
    bool hung = false;  // still running at the deadline, so killed
    std::string out, err;
};

// Runs program (a path, or a name looked up on PATH) with args in cwd (empty: the
// test's own folder), with SIGPIPE at its default action as a shell starts programs,
// and returns once it has ended and both its output streams are closed. A child that
// could not become the program ends with status 125 (chdir, a redirection, the change
// of user) or 127 (not started; the reason is on err).
ChildResult run_child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = {},
                      const ChildOptions& opt = {});
