// SPDX-License-Identifier: MIT
// SIGINT, SIGTERM and SIGHUP while trivot-cli works: the signal is noted, the run ends
// between two pieces (or at the question it was asking), the reports say the run was
// cut, and the program then ends as killed by that signal, as a shell expects.
#pragma once

// Catches the three signals from now on. Without SA_RESTART: a read waiting for an
// answer at the terminal returns (EINTR) and the question ends. A second signal while
// the first is being handled ends the program at once.
void catch_interruptions();

// The signal caught since, 0 for none.
int caught_signal();

// Waits until fd has something to read (or its end). False when a signal was caught,
// before the wait or during it: a signal between a look at the flag and the read that
// follows would otherwise leave the read waiting for good.
bool wait_readable(int fd);

// "SIGTERM": the name of one of the three signals.
const char* signal_name(int signal);

// Ends the program as killed by signal: its default action restored, then raised.
[[noreturn]] void end_by_signal(int signal);
