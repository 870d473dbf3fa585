// SPDX-License-Identifier: MIT
// Stretches of bytes: what a read missed, where an input is absent, a range of damage.
// One interval type and one list of them, so that every concern cuts, joins and covers
// byte stretches the same way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <vector>

// File offsets [offset, offset + length).
struct Stretch {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // offset + length <= 2^64 - 1: the end is an offset too
    std::uint64_t end() const { return offset + length; }
    bool operator==(const Stretch&) const = default;
};

// Stretches in file order and apart: none is empty, and each ends before the next
// begins (stretches that touch or overlap are one).
class StretchList {
public:
    using const_iterator = std::vector<Stretch>::const_iterator;
    using iterator = const_iterator;

    StretchList() = default;
    // The list of the given stretches, in any order, each added.
    StretchList(std::initializer_list<Stretch> stretches);

    // Adds s, joined with every stretch it overlaps or touches; an empty s adds
    // nothing. Constant time when s begins at or after the end of the last stretch,
    // as when stretches are found in file order.
    void add(const Stretch& s);
    // Removes the bytes of s; a stretch that holds s with bytes on both sides becomes two.
    void cut(const Stretch& s);
    // Clears the list; its memory is kept for the next stretches.
    void clear() { list_.clear(); }

    // Whether every byte of s is in the list (an empty s is).
    bool covers(const Stretch& s) const;
    // Whether any byte of s is in the list (an empty s is not).
    bool meets(const Stretch& s) const;
    // The list's parts that meet s, cut to it.
    StretchList within(const Stretch& s) const;
    // The first stretch that ends after at: the one holding at, else the first after it.
    const_iterator first_ending_after(std::uint64_t at) const;

    bool empty() const { return list_.empty(); }
    std::size_t size() const { return list_.size(); }
    const_iterator begin() const { return list_.begin(); }
    const_iterator end() const { return list_.end(); }
    bool operator==(const StretchList&) const = default;

private:
    std::vector<Stretch> list_;
};

// Calls f(part, in) for each part of s in order, s split wherever one of the lists
// begins or ends a stretch inside it: in[i] tells whether lists[i] holds the whole
// part (otherwise it holds none of it). in has room for lists.size() flags. Costs no
// allocation.
template <typename F>
void split_by(std::span<const StretchList> lists, const Stretch& s, bool* in, F&& f)
{
    for (std::uint64_t at = s.offset; at < s.end();) {
        std::uint64_t next = s.end();
        for (std::size_t i = 0; i < lists.size(); ++i) {
            const auto it = lists[i].first_ending_after(at);
            in[i] = it != lists[i].end() && it->offset <= at;
            if (it != lists[i].end())
                next = std::min(next, in[i] ? it->end() : it->offset);
        }
        f(Stretch{at, next - at}, static_cast<const bool*>(in));
        at = next;
    }
}
