// SPDX-License-Identifier: MIT
// Words for the robustness table: what an output file holds and whether the inputs
// are as they were, worked out from the files themselves.
#pragma once

#include "text/numtext.h"
#include "row.h"
#include "testutil.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline std::string bytes_text(std::uint64_t n)
{
    return number_text(static_cast<std::int64_t>(n), 0) + " bytes";
}

// What the file at path holds, measured against the file the repair should give and,
// when there was one, what the file held before the run.
inline std::string output_holds(const std::string& path, const Bytes& repair,
                                const std::optional<Bytes>& before = std::nullopt)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return "no file";
    // Never opened: opening a FIFO to look would wait for a writer.
    if (S_ISDIR(st.st_mode))
        return "a folder";
    if (S_ISFIFO(st.st_mode))
        return "a FIFO";
    if (!S_ISREG(st.st_mode))
        return "a device or other special file";
    const Bytes data = read_file(path);
    if (before && data == *before)
        return "as it was (" + bytes_text(data.size()) + ")";
    if (data == repair)
        return "the whole repair (" + bytes_text(data.size()) + ")";
    if (data.empty())
        return "nothing (0 bytes)";
    if (data.size() < repair.size() && std::equal(data.begin(), data.end(), repair.begin()))
        return "the repair's first " + bytes_text(data.size());
    return bytes_text(data.size()) + " that are not the repair";
}

// "byte for byte unchanged" when every input still holds what was written to it. Only
// regular files are compared; a folder, FIFO or device given as an input is skipped.
inline std::string inputs_state(const std::vector<std::string>& names, const std::vector<Bytes>& contents)
{
    std::string changed;
    for (std::size_t i = 0; i < names.size(); ++i) {
        struct stat st;
        if (::stat(names[i].c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            continue;
        if (read_file(names[i]) != contents[i])
            changed += (changed.empty() ? "CHANGED: input " : ", ") + std::to_string(i + 1);
    }
    return changed.empty() ? "byte for byte unchanged" : changed;
}

// The boxes of a run, in order, with the names replaced by their labels.
inline std::string boxes_text(const std::vector<std::string>& texts,
                              const std::vector<std::pair<std::string, std::string>>& names)
{
    if (texts.empty())
        return "nothing";
    std::string all;
    for (const auto& t : texts)
        all += (all.empty() ? "" : " / ") + described(t, names);
    return all;
}

inline std::string result_text(bool result) { return result ? "true (success)" : "false"; }
