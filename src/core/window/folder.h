// SPDX-License-Identifier: MIT
// The folder of a name: where the window's browse dialogs start.
#pragma once

#include <string>

// The folder part of a path: everything before the last "/", keeping that "/" when it
// is the first character or follows another "/" ("/a.zip" gives "/", "//name" gives
// "//", "/dir/" gives "/dir"); "" for a name without a folder. Any bytes at all: names
// reach the fields typed, dropped or chosen, in any encoding.
std::string directory_of(const std::string& path);
