// SPDX-License-Identifier: MIT
// The vectorised scans for differences against the plain one, on every path this
// processor runs.

#include "vote/diff.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Checks each path's scan against a plain byte-by-byte search, and its masks against those of the
// scalar path, which must therefore come first in the list.
TEST(DiffPaths, EveryPathFindsTheSameChunksAndMasks)
{
    const auto paths = diff_paths();
    ASSERT_EQ(std::string(paths.front().name), "scalar");
    // Three inputs take the ternary shortcut in differ64, while four and five take its general
    // loop.
    for (int count : {3, 4, 5}) {
        // The lengths fall on both sides of one chunk, and the longer ones also reach the
        // four-chunk steps and leave a short tail.
        for (std::size_t len : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                std::size_t{1000}, std::size_t{4096 + 17}}) {
            std::vector<Bytes> in(static_cast<std::size_t>(count), random_bytes(len + 3, 3));
            // Copied before any byte is flipped, so an input differs from out only where it was
            // flipped. For len 0, len - 1 wraps to a huge value that k < len rejects. For len 1,
            // position 0 is flipped three times and so still ends up different.
            Bytes out = in[0];
            // Differences at the first, some middle and the last position, offset by
            // 3 so that no load is aligned.
            for (std::size_t k : {std::size_t{0}, len / 3, len / 2 + 1, len - 1})
                if (k < len)
                    in[k % count][k + 3] ^= 0x10;
            std::vector<const unsigned char*> p;
            for (auto& b : in)
                p.push_back(b.data() + 3);
            const unsigned char* o = out.data() + 3;
            for (const DiffPath& path : paths) {
                SCOPED_TRACE(std::string(path.name) + " count " + std::to_string(count) + " len " +
                             std::to_string(len));
                std::vector<std::size_t> found, want;
                // Resuming at c + 64 may pass len, in which case scan returns len and the loop
                // ends.
                for (std::size_t c = path.scan(p.data(), count, 0, len); c < len;
                     c = path.scan(p.data(), count, c + 64, len))
                    found.push_back(c);
                for (std::size_t c = 0; c < len; c += 64) {
                    bool any = false;
                    for (std::size_t k = c; k < std::min(c + 64, len); ++k)
                        for (int i = 1; i < count; ++i)
                            any |= p[i][k] != p[0][k];
                    if (any)
                        want.push_back(c);
                }
                EXPECT_EQ(found, want);
                for (std::size_t c = 0; c < len; c += 64) {
                    // The last chunk may be short: for len 1000 it starts at 960 and holds 40
                    // positions.
                    const std::size_t n = std::min<std::size_t>(64, len - c);
                    std::vector<std::uint64_t> m(count), r(count);
                    path.masks(p.data(), count, o, c, n, m.data());
                    diff_paths().front().masks(p.data(), count, o, c, n, r.data());
                    EXPECT_EQ(m, r) << "chunk at " << c;
                }
            }
        }
    }
}

}  // namespace
