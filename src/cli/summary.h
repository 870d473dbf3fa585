// SPDX-License-Identifier: MIT
// The summary trivot-cli gives after a run, on the standard error.
#pragma once

#include "evidence/damage.h"
#include "io/rescue.h"

#include <string>
#include <vector>

// For each input, the bytes on which it lost the vote, then the positions no two
// inputs settled, when there were any. With where (a check) also the first ranges of
// each, then how many more.
void print_summary(const std::vector<std::string>& inputs, const DamageCount& damage, bool where);

// For each input with absent bytes (unreadable or not read), what the output rests
// on: the bytes and their first stretches. Said under --quiet too.
void print_absent(const std::vector<std::string>& inputs, const std::vector<RescueStats>& reading);
