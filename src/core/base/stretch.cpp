/*
 * Keeps a set of byte ranges as sorted, non-empty stretches with a gap between neighbours. add and
 * cut preserve that form, and the lookups depend on it for their binary searches.
 */
#include "base/stretch.h"

StretchList::StretchList(std::initializer_list<Stretch> stretches)
{
    for (const Stretch& s : stretches)
        add(s);
}

// A stretch ending exactly at the position is passed over, since its last byte lies before it.
StretchList::const_iterator StretchList::first_ending_after(std::uint64_t at) const
{
    // In file order and apart: their ends are in order too.
    return std::partition_point(list_.begin(), list_.end(), [&](const Stretch& e) { return e.end() <= at; });
}

void StretchList::add(const Stretch& s)
{
    if (s.length == 0)
        return;
    // Ranges arriving in file order are appended without a search. The comparison is strict
    // because a touching stretch must be merged.
    if (list_.empty() || list_.back().end() < s.offset) {
        list_.push_back(s);
        return;
    }
    // The stretches that touch or overlap s lie in [first, last).
    auto first = std::partition_point(list_.begin(), list_.end(), [&](const Stretch& e) { return e.end() < s.offset; });
    auto last = std::partition_point(first, list_.end(), [&](const Stretch& e) { return e.offset <= s.end(); });
    if (first == last) {
        list_.insert(first, s);
        return;
    }
    // With {0,10} and {20,5} in the list, adding {10,10} touches both, and they become {0,25}.
    const std::uint64_t from = std::min(first->offset, s.offset);
    const std::uint64_t to = std::max(std::prev(last)->end(), s.end());
    *first = Stretch{from, to - from};
    list_.erase(first + 1, last);
}

void StretchList::cut(const Stretch& s)
{
    if (s.length == 0)
        return;
    // The stretches with bytes in s lie in [first, last).
    const auto first = list_.begin() + (first_ending_after(s.offset) - list_.cbegin());
    const auto last = std::partition_point(first, list_.end(), [&](const Stretch& e) { return e.offset < s.end(); });
    if (first == last)
        return;
    const Stretch head{first->offset, first->offset < s.offset ? s.offset - first->offset : 0};
    const std::uint64_t back_end = std::prev(last)->end();
    const Stretch tail{s.end(), back_end > s.end() ? back_end - s.end() : 0};
    // A cut inside one stretch leaves two: {3,4} out of {0,10} gives {0,3} and {7,3}, so one slot
    // must be added.
    if (head.length != 0 && tail.length != 0 && last - first == 1) {
        *first = head;
        list_.insert(last, tail);
        return;
    }
    // Here the remains fit in the slots of the stretches they came from, and the rest are erased.
    auto keep = first;
    if (head.length != 0)
        *keep++ = head;
    if (tail.length != 0)
        *keep++ = tail;
    list_.erase(keep, last);
}

bool StretchList::covers(const Stretch& s) const
{
    if (s.length == 0)
        return true;
    // Touching stretches are merged, so a covered range lies within a single one and one look is
    // enough.
    const auto it = first_ending_after(s.offset);
    return it != list_.end() && it->offset <= s.offset && it->end() >= s.end();
}

bool StretchList::meets(const Stretch& s) const
{
    if (s.length == 0)
        return false;
    const auto it = first_ending_after(s.offset);
    return it != list_.end() && it->offset < s.end();
}

StretchList StretchList::within(const Stretch& s) const
{
    StretchList found;
    if (s.length == 0)
        return found;
    for (auto it = first_ending_after(s.offset); it != list_.end() && it->offset < s.end(); ++it) {
        const std::uint64_t from = std::max(it->offset, s.offset);
        // Clipping keeps order and gaps, so add() is not needed: {0,10} and {20,10} within {5,20}
        // give {5,5} and {20,5}.
        found.list_.push_back(Stretch{from, std::min(it->end(), s.end()) - from});
    }
    return found;
}
