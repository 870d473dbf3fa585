// SPDX-License-Identifier: MIT
// directory_of, the folder a browse dialog starts in, against a plain reference of its
// rule and the properties any answer must have, for any bytes at all as the path
// (names reach the fields typed, dropped or chosen, in any encoding).
//
// The rule: without a "/" the folder is ""; otherwise everything before the last "/",
// keeping that "/" when it is the first character or follows another "/".

#include "window/folder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string reference(const std::string& path)
{
    // Walk back to the last separator.
    std::size_t i = path.size();
    while (i > 0 && path[i - 1] != '/')
        --i;
    if (i == 0)
        return "";
    const std::size_t sep = i - 1;
    const bool keep = sep == 0 || path[sep - 1] == '/';
    return std::string(path, 0, keep ? sep + 1 : sep);
}

[[noreturn]] void fail(const char* what, const std::string& path, const std::string& got)
{
    std::fprintf(stderr, "directory_of: %s\n  path (%zu bytes): \"%s\"\n  got: \"%s\"\n  want: \"%s\"\n", what,
                 path.size(), path.c_str(), got.c_str(), reference(path).c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path(reinterpret_cast<const char*>(data), size);
    const std::string got = directory_of(path);

    if (got != reference(path))
        fail("differs from the rule", path, got);
    // Whatever the rule, a folder is a leading part of the path, and what follows it
    // (past one separator) is a name without a separator.
    if (path.compare(0, got.size(), got) != 0)
        fail("not a prefix of the path", path, got);
    const bool has_separator = path.find('/') != std::string::npos;
    if (got.empty() == has_separator)
        fail(has_separator ? "empty for a path with a folder" : "a folder for a bare name", path, got);
    std::string rest = path.substr(got.size());
    if (!rest.empty() && rest[0] == '/')
        rest.erase(0, 1);
    if (rest.find('/') != std::string::npos)
        fail("the name left over still holds a separator", path, got);
    return 0;
}
