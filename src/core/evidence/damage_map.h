// SPDX-License-Identifier: MIT
// The damage map: the counts of a run drawn as an SVG document, a strip per input
// over the output's length, a strip for the undecided positions, a byte scale and a
// legend.
#pragma once

#include "evidence/report.h"

#include <string>

std::string damage_map_svg(const RunFacts& facts, const DamageCount& damage);
