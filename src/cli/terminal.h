// SPDX-License-Identifier: MIT
// How trivot-cli speaks on its standard streams: every error and note as "trivot: "
// lines, and every text in the character set of the user's locale.
#pragma once

#include <cstdio>
#include <string>

// Takes the locale from the environment (LANG, LC_ALL, LC_CTYPE), as GNU programs do:
// its character set is the one the texts are written in. Called once, first.
void use_locale();

// text, written in UTF-8 as every text of the program is, in the locale's character
// set. A UTF-8 locale, and the C locale (which chose none), get it as it is. A
// character the set cannot hold becomes "?"; a byte that is no UTF-8 (a name in the
// locale's own set) is kept as it is.
std::string local_text(const std::string& text);

// Writes text to stream in the locale's character set; on a terminal, every control
// character within its lines (a name's escape sequences) shown as a symbol, as the
// window shows names. A stream that is gone (a closed pipe) fails quietly.
void say(std::FILE* stream, const std::string& text);

// Why a write by say() to the standard output failed (an error number), 0 when none did:
// the reason for a failure only its buffer's flush at the end will be found to have had.
int stdout_write_error();

// Writes text as lines on the standard error, each with the prefix "trivot: ", so that
// a reason on a second line can be found with the message it belongs to. A standard
// error that is gone (a closed pipe) fails quietly: the run goes on.
void error(const std::string& text);
