/*
 * Fetches one piece at a time from several inputs and records where each has no bytes to vote
 * with. A piece starts with read() of input 0, which resets the piece's records; the other inputs
 * follow, then reread_piece() settles what the reads missed, and only then do the absences
 * describe what the vote must leave out. The same absences also gather per block, until
 * end_block() uses them to decide skipping and clears them. When stopping at errors no input has a
 * reader, so reads go straight to the streams and no absence is ever recorded.
 */
#include "run/run_reading.h"

#include "vote/vote.h"

#include <algorithm>
#include <cstring>

RunReading::RunReading(int count, InputFile* streams, std::uint64_t block_size, ReadPolicy policy)
    : count_(count), streams_(streams), block_size_(block_size), policy_(policy),
      inputs_(static_cast<std::size_t>(count)), piece_left_out_(static_cast<std::size_t>(count))
{
    if (policy_.stop_at_errors)
        return;
    for (int i = 0; i < count_; ++i)
        inputs_[static_cast<std::size_t>(i)].reader = std::make_unique<RescueReader>(
            streams_[i], RescueOptions{.block_size = block_size_, .reread_seconds = policy_.reread_seconds});
}

RunReading::~RunReading() = default;

std::size_t RunReading::read(int i, unsigned char* dest, std::size_t len, std::uint64_t offset, bool* failed)
{
    Input& in = inputs_[static_cast<std::size_t>(i)];
    // Input 0 opens the piece, so it must be read before the others: clearing later would lose the
    // stretches a skipped input has just recorded. The missed lists are not cleared here, since
    // reread_piece() empties them.
    if (i == 0) {
        for (int j = 0; j < count_; ++j) {
            piece_left_out_[static_cast<std::size_t>(j)].clear();
            inputs_[static_cast<std::size_t>(j)].piece_absent.clear();
        }
        piece_any_absent_ = false;
    }
    *failed = false;
    if (!in.reader) {
        const IoResult r = streams_[i].read(dest, len);
        *failed = !r.ok();
        if (*failed)
            in.error = r.error;
        return r.bytes;
    }
    // A skipped input still moves forward by up to len, so that it stays level with the others.
    if (in.skipped_block) {
        const auto n = static_cast<std::size_t>(in.reader->skip(len, failed));
        if (*failed) {
            in.error = in.reader->error();
            return 0;
        }
        // The zeros only give dest defined content. They do not vote, because the stretch is
        // recorded as absent below.
        std::memset(dest, 0, n);
        if (n != 0)
            add_absent(i, Stretch{offset, n}, Absence::NotRead);
        return n;
    }
    const std::size_t n = in.reader->read(dest, len, &in.missed, failed);
    if (*failed)
        in.error = in.reader->error();
    return n;
}

std::optional<std::uint64_t> RunReading::new_trouble(int i)
{
    Input& in = inputs_[static_cast<std::size_t>(i)];
    // told is set only once there is an error to tell, so asking too early does not use up the one
    // report.
    if (in.told || !in.reader || !in.reader->stats().first_error)
        return std::nullopt;
    in.told = true;
    const RescueStats& s = in.reader->stats();
    return s.first_unreadable ? s.first_unreadable : s.first_error;
}

bool RunReading::missed_any() const
{
    return std::any_of(inputs_.begin(), inputs_.end(), [](const Input& in) { return !in.missed.empty(); });
}

bool RunReading::needed(int i, const unsigned char* const* dest, std::uint64_t piece_offset, std::uint64_t offset,
                        std::uint64_t length) const
{
    // Input i's byte can change the vote unless at least two other inputs are there and
    // all agree (with three inputs: the other two agree). Inputs read again after i
    // count as absent where they missed.
    //
    // Mostly every other input is there over the whole unit or absent from all of it,
    // and the unit is compared whole; byte by byte only where an absence ends in it.
    const Stretch unit{offset, length};
    const std::uint64_t end = unit.end();
    // dest holds the piece from its start, so file offsets are turned into indexes: a unit at 9000
    // in a piece at 8192 starts at index 808.
    const auto k0 = static_cast<std::size_t>(offset - piece_offset);
    int first = -1;
    int present_whole = 0;
    bool mixed = false;
    for (int j = 0; j < count_ && !mixed; ++j) {
        if (j == i)
            continue;
        const auto uj = static_cast<std::size_t>(j);
        const StretchList& absent = piece_left_out_[uj];
        const StretchList& missed = inputs_[uj].missed;
        // Inputs before i have had their re-reads, and what they still lack is in piece_left_out_.
        // Those after i have not, so their missed lists count too.
        const bool later = j > i;
        if (absent.covers(unit) || (later && missed.covers(unit)))
            continue;  // absent over the whole unit
        if (absent.meets(unit) || (later && missed.meets(unit))) {
            mixed = true;
            continue;
        }
        ++present_whole;
        // Comparing each copy with the first one present is enough: copies equal to it are equal
        // to each other.
        if (first < 0)
            first = j;
        else if (std::memcmp(dest[first] + k0, dest[j] + k0, static_cast<std::size_t>(length)) != 0)
            return true;  // two copies there differ in the unit, whatever the others
    }
    if (!mixed)
        return present_whole < 2;
    for (std::uint64_t at = offset; at < end; ++at) {
        const std::size_t k = static_cast<std::size_t>(at - piece_offset);
        int present = 0;
        unsigned char value = 0;
        for (int j = 0; j < count_; ++j) {
            const auto uj = static_cast<std::size_t>(j);
            const Stretch byte{at, 1};
            if (j == i || piece_left_out_[uj].covers(byte) || (j > i && inputs_[uj].missed.covers(byte)))
                continue;
            // The first input present at this byte sets the value, and the later ones are held
            // against it.
            if (present++ == 0)
                value = dest[j][k];
            else if (dest[j][k] != value)
                return true;
        }
        if (present < 2)
            return true;
    }
    return false;
}

bool RunReading::reread_piece(unsigned char* const* dest, std::uint64_t offset, std::size_t len, int* failed_input)
{
    (void)len;
    // The order matters. If inputs 0 and 1 of three missed the same unit, input 0 is needed
    // because only input 2 is there; once input 0 has it and agrees with input 2, input 1 is no
    // longer needed.
    for (int i = 0; i < count_; ++i) {
        Input& in = inputs_[static_cast<std::size_t>(i)];
        if (in.missed.empty())
            continue;
        const NeededBytes need = [&, i](std::uint64_t at, std::uint64_t n) {
            return needed(i, dest, offset, at, n);
        };
        bool failed = false;
        const RescueReader::Absent absent = in.reader->reread(dest[i], offset, in.missed, need, &failed);
        in.missed.clear();
        if (failed) {
            in.error = in.reader->error();
            *failed_input = i;
            return false;
        }
        std::vector<AbsentStretch> found;
        for (const Stretch& s : absent.unreadable)
            found.push_back({s, Absence::Unreadable});
        for (const Stretch& s : absent.not_read)
            found.push_back({s, Absence::NotRead});
        // add_absent() joins a stretch only to the last one told, so the two lists must be merged
        // into file order first.
        std::sort(found.begin(), found.end(),
                  [](const AbsentStretch& a, const AbsentStretch& b) { return a.stretch.offset < b.stretch.offset; });
        for (const AbsentStretch& a : found)
            add_absent(i, a.stretch, a.kind);
    }
    return true;
}

void RunReading::add_absent(int i, const Stretch& s, Absence kind)
{
    Input& in = inputs_[static_cast<std::size_t>(i)];
    std::vector<AbsentStretch>& told = in.piece_absent;
    // With 4096 bytes at 8192 told last, 4096 more of the same kind at 12288 make it 8192 long;
    // another kind starts its own entry.
    if (!told.empty() && told.back().kind == kind && told.back().stretch.end() == s.offset)
        told.back().stretch.length += s.length;
    else
        told.push_back({s, kind});
    piece_left_out_[static_cast<std::size_t>(i)].add(s);
    in.block_absent.add(s);
    // A plain sum, which end_block() compares with the block's length, so no stretch may be added
    // twice.
    in.block_absent_bytes += s.length;
    piece_any_absent_ = block_any_absent_ = true;
}

bool RunReading::vote_absent(const unsigned char* const* in, std::size_t len, std::uint64_t offset,
                             unsigned char* out) const
{
    return vote_present(in, count_, len, offset, piece_left_out_, 0, out);
}

// Asks the block's record, since the piece's is gone once the next piece begins. It must be called
// before end_block().
bool RunReading::absent_at(std::uint64_t offset, bool* present) const
{
    bool any = false;
    for (int i = 0; i < count_; ++i) {
        present[i] = !inputs_[static_cast<std::size_t>(i)].block_absent.covers(Stretch{offset, 1});
        // No early exit, as present has to be filled for every input.
        any |= !present[i];
    }
    return any;
}

void RunReading::end_block(std::uint64_t len)
{
    for (Input& in : inputs_) {
        if (!in.reader)
            continue;
        // A skipped block is absent throughout and would pass for another dead one, so it leaves
        // the counts alone.
        if (!in.skipped_block) {
            // A block without one readable unit: the input is given up for the next 1,
            // 2, 4, ... blocks; one that reads again starts the count over.
            if (len != 0 && in.block_absent_bytes >= len) {
                // The first dead block gives skip_left 1 and next_skip 2; if the block read after
                // that skip is dead too, two are skipped and next_skip becomes 4.
                in.skip_left = in.next_skip;
                in.next_skip *= 2;
            } else {
                in.next_skip = 1;
            }
        }
        // failed_reads is a running total, so its growth since the last block tells whether this
        // one met errors.
        const std::uint64_t failed = in.reader->stats().failed_reads;
        in.troubled = failed != in.failed_before;
        in.failed_before = failed;
        // Taken before the decrement: afterwards skip_left counts only the blocks to skip beyond
        // the coming one, which is what read_ahead() tests.
        in.skipped_block = in.skip_left > 0;
        if (in.skipped_block)
            --in.skip_left;
        in.block_absent.clear();
        in.block_absent_bytes = 0;
    }
    block_any_absent_ = false;
}

bool RunReading::read_ahead(int i) const
{
    const Input& in = inputs_[static_cast<std::size_t>(i)];
    return in.skip_left == 0 && !(in.reader && in.troubled && in.reader->frugal());
}

int RunReading::error(int i) const { return inputs_[static_cast<std::size_t>(i)].error; }

std::vector<RescueStats> RunReading::stats() const
{
    std::vector<RescueStats> all;
    for (int i = 0; i < count_; ++i) {
        const Input& in = inputs_[static_cast<std::size_t>(i)];
        // An input without a reader has no counts to give, so only its unit is filled in.
        RescueStats plain;
        plain.unit = streams_[i].unit();
        all.push_back(in.reader ? in.reader->stats() : plain);
    }
    return all;
}
