// SPDX-License-Identifier: MIT
// Where the names of one drop of files go among the window's three input fields.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

// The input fields (0, 1, 2: filename1, filename2, filename3) that take the names of
// one drop of `count` names, in the order the names came; empty[i] tells whether field
// i holds no text. The output field never takes a dropped name.
//   one name:    the first empty field, or the first field when none is empty;
//   two names:   the second and third fields when both are empty, else the first and
//                third when those are, else the first two;
//   three names: the three fields in order, whatever they hold;
//   none:        no field.
// More than three names: nullopt, the whole drop is refused and no field changes.
std::optional<std::vector<int>> drop_targets(std::size_t count, const std::array<bool, 3>& empty);
