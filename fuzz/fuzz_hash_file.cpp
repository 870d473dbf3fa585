// SPDX-License-Identifier: MIT
// A hash file of any form, as --hash-file reads it: whatever the text, reading it
// must not fail, every hash read must have its kind's length and a name, its line
// must be within the text, a DAT that is not well-formed must yield nothing, and the
// entry picked for a few names must be one hash per algorithm, the strongest first.
//
// Input: one byte choosing the file's name (which gives untagged lines their
// algorithm), then the text of the file, as is.

#include "hash/hash_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what, std::string_view text)
{
    std::fprintf(stderr, "%s\ntext: [%.*s]\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const char* const names[] = {"SHA256SUMS", "B2SUMS", "disc.sfv", "x.md5", "list.txt", "Game.dat",
                                        "SHA512SUMS.asc", "b2sums.txt"};
    const std::string file = names[data[0] % (sizeof names / sizeof names[0])];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const HashFile parsed = parse_hash_file(text, file);
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (parsed.malformed_line != 0 && (!parsed.lines.empty() || !parsed.dat))
        fail("a DAT that is not well-formed gave hashes", text);
    if (parsed.malformed_line > lines)
        fail("the malformed line is past the text", text);
    for (const HashLine& l : parsed.lines) {
        if (l.value.size != l.kind.bytes || l.kind.bytes == 0 || l.kind.bytes > 64)
            fail("a hash of the wrong length for its kind", text);
        if (l.name.empty())
            fail("a hash without a name", text);
        if (l.line == 0 || l.line > lines)
            fail("a hash's line is outside the text", text);
    }
    const HashFile again = parse_hash_file(text, file);
    if (again.lines.size() != parsed.lines.size())
        fail("reading twice gave two answers", text);

    const HashPick pick = pick_hash_entry(parsed, {"out/x.iso", "a", "/", ""}, 1024);
    if ((pick.outcome == HashPick::Outcome::NoLines) != parsed.lines.empty())
        fail("NoLines disagrees with the hashes", text);
    if (pick.outcome == HashPick::Outcome::Found) {
        if (pick.hashes.empty())
            fail("an entry without hashes", text);
        for (std::size_t k = 0; k < pick.hashes.size(); ++k)
            for (std::size_t j = k + 1; j < pick.hashes.size(); ++j) {
                if (pick.hashes[k].kind == pick.hashes[j].kind)
                    fail("one algorithm twice in an entry", text);
                if (stronger(pick.hashes[j].kind, pick.hashes[k].kind))
                    fail("an entry not strongest first", text);
            }
    }
    return 0;
}
