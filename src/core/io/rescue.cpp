#include "io/rescue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace {

// Reads past the cache go in requests of this many units: a failed one is then read
// again unit by unit, so a larger request costs more re-reads around each bad unit, and
// a smaller one more failed requests where bad sectors lie close together (every
// request that meets one fails). 32 units are a piece of the run on 4 KiB units.
constexpr std::size_t kUnitsPerRequest = 32;

// Once the budget is spent, the units the vote needs are read again together, in
// requests of up to this many bytes, and one by one only where such a request fails:
// where they lie side by side (the other copies differ over a long stretch) that is
// one request instead of hundreds of small ones.
constexpr std::size_t kNeededRequest = 128 * 1024;


// Counts e into kind, whose last range ended at *last_end.
void note(AbsentBytes& kind, std::uint64_t* last_end, const Stretch& e, std::size_t max_ranges)
{
    const bool joins = kind.range_count != 0 && *last_end == e.offset;
    kind.bytes += e.length;
    if (!joins)
        ++kind.range_count;
    if (joins && kind.ranges.size() == kind.range_count)
        kind.ranges.back().length += e.length;  // the last range is a listed one
    else if (!joins && kind.ranges.size() < max_ranges)
        kind.ranges.push_back(e);
    *last_end = e.end();
}

}  // namespace

RescueReader::RescueReader(InputFile& in, RescueOptions options) : in_(in), options_(std::move(options))
{
    stats_.unit = in_.unit();
    if (options_.block_size == 0)
        options_.block_size = std::max<std::uint64_t>(in_.unit(), 1);
    if (in_.unit() != 0)
        pos_ = in_.position().value_or(0);
}

RescueReader::~RescueReader() = default;

std::size_t RescueReader::read(void* buf, std::size_t len, StretchList* missed, bool* failed)
{
    auto* p = static_cast<unsigned char*>(buf);
    *failed = false;
    std::size_t done = 0;
    while (done < len && !*failed) {
        if (pos_ < direct_until_) {
            const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(len - done, direct_until_ - pos_));
            const std::size_t n = read_past_cache(p + done, part, pos_, missed, failed);
            done += n;
            pos_ += n;
            if (n < part)
                break;  // the end of the input, or a failure
            // The block is done: back to the cache, which the run asked to read ahead.
            if (pos_ == direct_until_ && !in_.seek(pos_)) {
                error_ = in_.error().number();
                *failed = true;
            }
            continue;
        }
        const IoResult r = in_.read(p + done, len - done);
        done += r.bytes;
        pos_ += r.bytes;
        if (r.ok())
            break;
        if (!in_.medium_error(r.error)) {
            error_ = r.error;
            *failed = true;
            break;
        }
        ++stats_.failed_reads;
        if (!stats_.first_error)
            stats_.first_error = pos_;
        // The cache would fail its large pages around the bad sectors again at every
        // piece: the rest of the block is read past it.
        direct_until_ = align_down(pos_, options_.block_size) + options_.block_size;
    }
    return done;
}

std::size_t RescueReader::read_past_cache(unsigned char* buf, std::size_t len, std::uint64_t at,
                                          StretchList* missed, bool* failed)
{
    if (!direct_ready()) {
        *failed = true;
        return 0;
    }
    const std::uint64_t stop = at + len;
    const std::uint64_t size_end = clipped_end(at, len);
    std::uint64_t cur = at;
    // [cur, to) is missed: absent, its bytes 0.
    auto miss = [&](std::uint64_t to) {
        std::memset(buf + (cur - at), 0, to - cur);
        if (missed)
            missed->add(Stretch{cur, to - cur});
        cur = to;
    };
    while (cur < stop) {
        // What the cache holds valid (the run asked for the block ahead, and only the
        // large pages around a bad sector failed) is taken from it: the medium is not
        // asked for it a second time. Only the rest is read past the cache.
        if (const std::uint64_t held = in_.resident(cur, stop - cur); held != 0) {
            const IoResult r = in_.read_at(buf + (cur - at), static_cast<std::size_t>(held), cur);
            cur += r.bytes;
            if (r.ok()) {
                if (r.bytes < held)
                    break;  // the end of the input
                continue;
            }
            if (!in_.medium_error(r.error)) {
                error_ = r.error;
                *failed = true;
                break;
            }
            ++stats_.failed_reads;  // gone from the cache and failed again: read past it below
        }
        if (!budget_left()) {
            // The budget is spent: on a medium this bad every request past the cache
            // costs a failure or more, so none is made here. What the cache does not
            // hold is missed unread; the caller reads again what the vote needs of it,
            // and only that.
            const std::uint64_t miss_end = std::min(stop, size_end);
            if (miss_end <= cur)
                break;
            std::uint64_t next = cur + in_.unheld(cur, miss_end - cur);
            if (next == cur)  // held, but its read failed above: one unit at least
                next = std::min(miss_end, align_down(cur, in_.unit()) + in_.unit());
            miss(next);
            if (cur == miss_end && miss_end < stop)
                break;  // the end of the input
            continue;
        }
        const std::uint64_t want = std::min(stop, align_down(cur, in_.unit()) + kUnitsPerRequest * in_.unit());
        // Reading past the cache after an error is time spent on the failing stretch as
        // much as re-reading units is: the budget counts both.
        const auto start = now();
        const IoResult r = direct_.read(in_, buf + (cur - at), cur, static_cast<std::size_t>(want - cur));
        stats_.seconds += since(start);
        cur += r.bytes;
        if (r.ok()) {
            if (cur < want)
                break;  // the end of the input
            continue;
        }
        if (!in_.medium_error(r.error)) {
            error_ = r.error;
            *failed = true;
            break;
        }
        ++stats_.failed_reads;
        // The request failed as a whole: what it was to bring is missed, up to the end
        // of the input.
        const std::uint64_t miss_end = std::min(want, size_end);
        if (miss_end <= cur)
            break;
        miss(miss_end);
        if (miss_end < want)
            break;
    }
    return static_cast<std::size_t>(cur - at);
}

RescueReader::Absent RescueReader::reread(void* buf, std::uint64_t buf_offset, const StretchList& missed,
                                          const NeededBytes& needed, bool* failed)
{
    auto* p = static_cast<unsigned char*>(buf);
    *failed = false;
    Absent absent;
    const std::uint64_t unit = in_.unit();
    if (unit == 0 || !direct_ready()) {
        *failed = true;
        if (unit == 0)
            error_ = ESPIPE;
        return absent;
    }
    auto unit_at = [&](std::uint64_t at, const Stretch& e) {
        return Stretch{at, std::min(e.end(), align_down(at, unit) + unit) - at};
    };
    auto not_read = [&](const Stretch& part) {
        std::memset(p + (part.offset - buf_offset), 0, part.length);
        absent.not_read.add(part);
        note(stats_.not_read, &not_read_end_, part, options_.max_ranges);
    };
    auto one_by_one = [&](const Stretch& run, const Stretch& e) {
        for (std::uint64_t at = run.offset; at < run.end() && !*failed;) {
            const Stretch part = unit_at(at, e);
            if (!reread_unit(p + (at - buf_offset), part, failed) && !*failed) {
                if (!stats_.first_unreadable)
                    stats_.first_unreadable = part.offset;
                absent.unreadable.add(part);
                note(stats_.unreadable, &unreadable_end_, part, options_.max_ranges);
            }
            at = part.end();
        }
    };
    const std::size_t align = in_.direct_align();
    for (const Stretch& e : missed) {
        for (std::uint64_t at = e.offset; at < e.end() && !*failed;) {
            const Stretch part = unit_at(at, e);
            if (budget_left()) {
                one_by_one(part, e);
                at = part.end();
                continue;
            }
            if (!(needed && needed(part.offset, part.length))) {
                not_read(part);
                at = part.end();
                continue;
            }
            // The units the vote needs right after it are read with it; the first one
            // it does not need ends the run, and is not read.
            Stretch run = part;
            std::optional<Stretch> unneeded;
            while (run.end() < e.end()) {
                const Stretch next = unit_at(run.end(), e);
                if (align_up(next.end(), align) - align_down(run.offset, align) > kNeededRequest)
                    break;
                if (!needed(next.offset, next.length)) {
                    unneeded = next;
                    break;
                }
                run.length += next.length;
            }
            if ((run.length == part.length || !reread_unit(p + (run.offset - buf_offset), run, failed)) &&
                !*failed)
                one_by_one(run, e);
            at = run.end();
            if (unneeded && !*failed) {
                not_read(*unneeded);
                at = unneeded->end();
            }
        }
    }
    return absent;
}

bool RescueReader::reread_unit(unsigned char* dest, const Stretch& part, bool* failed)
{
    const auto start = now();
    const IoResult r = direct_.read(in_, dest, part.offset, static_cast<std::size_t>(part.length));
    const double took = since(start);
    stats_.seconds += took;
    if (!r.ok() && !in_.medium_error(r.error)) {
        error_ = r.error;
        *failed = true;
        return false;
    }
    if (!r.ok()) {
        ++stats_.failed_reads;
        stats_.failed_seconds += took;
    }
    // A unit the input no longer reaches (it was cut short since it was opened) is as
    // unreadable as a failed one; of units read together, one by one tells which.
    if (!r.ok() || r.bytes < part.length) {
        std::memset(dest, 0, part.length);
        return false;
    }
    return true;
}

std::uint64_t RescueReader::skip(std::uint64_t len, bool* failed)
{
    *failed = false;
    const std::uint64_t end = clipped_end(pos_, len);
    if (!in_.seek(end)) {
        error_ = in_.error().number();
        *failed = true;
        return 0;
    }
    const std::uint64_t skipped = end - pos_;
    if (skipped != 0)
        note(stats_.not_read, &not_read_end_, Stretch{pos_, skipped}, options_.max_ranges);
    pos_ = end;
    return skipped;
}

bool RescueReader::budget_left() const { return stats_.seconds < options_.reread_seconds; }

bool RescueReader::direct_ready()
{
    const std::size_t align = in_.direct_memory_align();
    // A request rounded out to the alignment on both sides fits.
    if (direct_.reserve(align_up(std::max(kUnitsPerRequest * in_.unit(), kNeededRequest), align), align))
        return true;
    error_ = ENOMEM;
    return false;
}

std::uint64_t RescueReader::clipped_end(std::uint64_t at, std::uint64_t len) const
{
    const std::uint64_t size = in_.size().value_or(std::numeric_limits<std::uint64_t>::max());
    return std::max(at, std::min(size, at + len));
}

std::chrono::steady_clock::time_point RescueReader::now() const
{
    return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

double RescueReader::since(std::chrono::steady_clock::time_point start) const
{
    return std::chrono::duration<double>(now() - start).count();
}
