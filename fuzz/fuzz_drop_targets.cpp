// SPDX-License-Identifier: MIT
// drop_targets, where the names of a drop go, over any sequence of drops onto the
// window: before each drop the user may have emptied some input fields. Each answer is
// checked against a plain reference of the rule and the properties any answer must
// have; the fields it fills then hold names for the next drop.
//
// Each input byte is one drop: bits 0-2 empty the fields 1-3 first, bits 3-5 give the
// number of names (0 to 7), bit 6 makes it a drop of a huge number of names instead.

#include "window/drop.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// The rule as a user reads it: the fields in the order they are wanted, and the
// first choice whose fields are all empty, else the last choice.
std::optional<std::vector<int>> reference(std::size_t count, const std::array<bool, 3>& empty)
{
    if (count > 3)
        return std::nullopt;
    static const std::vector<std::vector<std::vector<int>>> choices = {
        {{}},
        {{0}, {1}, {2}, {0}},
        {{1, 2}, {0, 2}, {0, 1}},
        {{0, 1, 2}}};
    const auto& wanted = choices[count];
    for (const std::vector<int>& fields : wanted) {
        bool all_empty = true;
        for (int f : fields)
            all_empty = all_empty && empty[f];
        if (all_empty)
            return fields;
    }
    return wanted.back();
}

std::string shown(const std::optional<std::vector<int>>& targets)
{
    if (!targets)
        return "refused";
    std::string s = "{";
    for (int t : *targets)
        s += std::to_string(t) + ",";
    return s + "}";
}

[[noreturn]] void fail(const char* what, std::size_t count, const std::array<bool, 3>& empty,
                       const std::optional<std::vector<int>>& got)
{
    std::fprintf(stderr, "drop_targets: %s\n  names: %zu, empty fields: %d%d%d\n  got: %s\n  want: %s\n", what,
                 count, empty[0], empty[1], empty[2], shown(got).c_str(), shown(reference(count, empty)).c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::array<bool, 3> empty = {true, true, true};  // a new window
    for (std::size_t k = 0; k < size; ++k) {
        const unsigned b = data[k];
        for (int f = 0; f < 3; ++f)
            if (b & (1u << f))
                empty[f] = true;
        const std::size_t count = (b & 0x40) ? SIZE_MAX - ((b >> 3) & 7) : (b >> 3) & 7;
        const std::optional<std::vector<int>> got = drop_targets(count, empty);

        if (got != reference(count, empty))
            fail("differs from the rule", count, empty, got);
        // Whatever the rule: a drop of more than three names changes nothing; any other
        // gives every name its own input field, in the order of the fields.
        if ((count > 3) != !got)
            fail(count > 3 ? "took more than three names" : "refused three names or fewer", count, empty, got);
        if (!got)
            continue;
        if (got->size() != count)
            fail("not one field per name", count, empty, got);
        for (std::size_t i = 0; i < got->size(); ++i) {
            if ((*got)[i] < 0 || (*got)[i] > 2)
                fail("not an input field", count, empty, got);
            if (i > 0 && (*got)[i] <= (*got)[i - 1])
                fail("names out of the fields' order, or two in one field", count, empty, got);
        }
        // A single name never replaces one while a field is empty.
        if (count == 1 && !empty[(*got)[0]] && (empty[0] || empty[1] || empty[2]))
            fail("one name replaced another beside an empty field", count, empty, got);
        for (int f : *got)
            empty[f] = false;
    }
    return 0;
}
