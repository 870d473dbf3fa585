// SPDX-License-Identifier: MIT
// The vote against a plain reference of its rule: at each position the earliest
// input whose byte recurs in a later input wins; when none recurs the position is
// undecided. Checked for vote_byte at every position, for vote_block, and for every
// vectorised path this processor can run (vote_block takes only the widest): each
// path's vote of any count, and its vote of three when there are three inputs. Every
// count but three leaves 0 at the undecided positions, as the byte-at-a-time loop did.
//
// Input layout:
//   byte 0      bit 0: four inputs instead of three
//               bit 1: squeeze bytes into the values 0..3, so that agreements and
//                      undecided positions mix at every scale (random bytes are
//                      mostly undecided)
//               bits 2..5: when not 0, the count of inputs (1 to 15) instead
//   bytes 1..5  where inputs 1 to 4 and the output start past a 64-byte boundary
//               (& 63), so the wide loads meet every alignment; input i from the
//               fifth on starts where input (i mod 4) does, plus 17 for each 4 before it
//   the rest    the inputs one after the other, each (rest / count) bytes long
//
// Every input and the output sit at the very end of their own heap block: a read or
// write past len is caught by the address sanitizer.

#include "vote/vote.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kHeader = 6;

// The rule, spelt out. Returns the decided value, or -1 when the position is undecided.
int rule(const std::vector<const unsigned char*>& in, std::size_t k)
{
    for (std::size_t l = 0; l < in.size(); ++l)
        for (std::size_t m = l + 1; m < in.size(); ++m)
            if (in[l][k] == in[m][k])
                return in[l][k];
    return -1;
}

[[noreturn]] void fail(const char* what, int count, std::size_t len, std::size_t k, int got, int want)
{
    std::fprintf(stderr, "%s: %d inputs, len %zu, position %zu: got %d, want %d\n", what, count, len, k, got,
                 want);
    std::abort();
}

// zero_undecided: the undecided positions must hold 0.
void check_block(const char* what, int count, std::size_t len, const std::vector<int>& want,
                 std::size_t want_first, const unsigned char* out, std::size_t first, bool zero_undecided)
{
    if (first != want_first) {
        std::fprintf(stderr, "%s: %d inputs, len %zu: first undecided %zu, want %zu\n", what, count, len, first,
                     want_first);
        std::abort();
    }
    for (std::size_t k = 0; k < len; ++k)
        if ((want[k] >= 0 || zero_undecided) && out[k] != std::max(want[k], 0))
            fail(what, count, len, k, out[k], std::max(want[k], 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kHeader)
        return 0;
    const int chosen_count = (data[0] >> 2) & 15;
    const int count = chosen_count != 0 ? chosen_count : (data[0] & 1) ? 4 : 3;
    const bool squeeze = data[0] & 2;
    const std::size_t len = (size - kHeader) / count;

    std::vector<std::unique_ptr<unsigned char[]>> owned;
    std::vector<const unsigned char*> in;
    for (int i = 0; i < count; ++i) {
        const unsigned shift = (data[1 + i % 4] + 17u * static_cast<unsigned>(i / 4)) & 63;
        // Exactly shift + len bytes: the input ends where the allocation ends.
        owned.emplace_back(new unsigned char[shift + len]);
        unsigned char* p = owned.back().get() + shift;
        for (std::size_t k = 0; k < len; ++k) {
            const unsigned char b = data[kHeader + i * len + k];
            p[k] = squeeze ? (b & 3) : b;
        }
        in.push_back(p);
    }
    const unsigned out_shift = data[5] & 63;
    std::unique_ptr<unsigned char[]> out_storage(new unsigned char[out_shift + len]);
    unsigned char* out = out_storage.get() + out_shift;

    std::vector<int> want(len);
    std::size_t want_first = len;
    for (std::size_t k = 0; k < len; ++k) {
        want[k] = rule(in, k);
        if (want[k] < 0 && want_first == len)
            want_first = k;
    }

    for (std::size_t k = 0; k < len; ++k) {
        unsigned char value = 0x5A;
        const bool decided = vote_byte(in.data(), count, k, &value);
        if (decided != (want[k] >= 0))
            fail("vote_byte decided", count, len, k, decided, want[k] >= 0);
        if (decided ? value != want[k] : value != 0x5A)
            fail(decided ? "vote_byte value" : "vote_byte touched an undecided value", count, len, k, value,
                 decided ? want[k] : 0x5A);
    }

    std::memset(out, 0xEE, len);
    check_block("vote_block", count, len, want, want_first, out, vote_block(in.data(), count, len, out),
                count != 3);

    for (const VotePath& path : vote_paths()) {
        if (count == 3) {
            std::memset(out, 0xEE, len);
            const std::size_t first = path.vote3(in[0], in[1], in[2], len, out);
            check_block(path.name, count, len, want, want_first, out, first, false);
        }
        std::memset(out, 0xEE, len);
        const std::size_t first = path.vote_any(in.data(), count, len, out);
        check_block(path.name, count, len, want, want_first, out, first, true);
    }
    return 0;
}
