// SPDX-License-Identifier: MIT
// How trivot-cli speaks on its standard error: every error and note as "trivot: " lines.
#pragma once

#include <string>

// Writes text as lines on the standard error, each with the prefix "trivot: ", so that
// a reason on a second line can be found with the message it belongs to. A standard
// error that is gone (a closed pipe) fails quietly: the run goes on.
void error(const std::string& text);
