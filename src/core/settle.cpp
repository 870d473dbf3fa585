/*
 * Looks for the bytes that give a wanted SHA-256 where the inputs disagree. PassHash hashes the
 * data as it goes by and keeps copies of the hash state at the latest stretch starts.
 * settle_by_hash takes such states, asks Search for the distinct ways each stretch can be, and
 * tries their combinations, hashing each from the first changed stretch to the end of the data.
 * All bytes come through a SettleSource; InputsSource is the one that reads them from the input
 * files and votes again on demand.
 */
#include "settle.h"

#include "files.h"
#include "vote.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

std::size_t stretches_within(std::uint64_t max_tries)
{
    // Try t of the odometer in settle_by_hash first reaches the n-th stretch from the end at t =
    // 2^(n-1) when each stretch has two ways, and later when some have more. So 7 tries reach 3
    // stretches, the 8th reaches a fourth, and 0 tries reach none.
    return static_cast<std::size_t>(std::bit_width(max_tries));
}

// Calls must follow on from each other, since offset only places the stretches and is not checked
// against the bytes hashed so far. The stretches must be in ascending order. Splitting the update
// at a start does not alter the digest: with offset 100, len 50 and a stretch at 120, 20 bytes are
// hashed, the state is copied, then the other 30 follow.
void PassHash::add(const unsigned char* data, std::size_t len, std::uint64_t offset,
                   const std::vector<ByteRange>& stretches)
{
    std::size_t done = 0;
    for (const ByteRange& s : stretches) {
        // Starts already passed were kept with the bytes before; starts beyond these
        // bytes come with later ones.
        if (s.offset < offset + done || s.offset >= offset + len)
            continue;
        const std::size_t upto = static_cast<std::size_t>(s.offset - offset);
        hash_.update(data + done, upto - done);
        done = upto;
        if (keep_ == 0)
            continue;
        // The copy is taken before the stretch's own first byte goes in, so that a search can
        // resume there with other bytes. Only the last keep_ starts stay, the oldest going first.
        starts_.emplace_back(s.offset, hash_);
        if (starts_.size() > keep_)
            starts_.pop_front();
    }
    hash_.update(data + done, len - done);
}

// Null when the start was not kept. The pointer is into starts_, so a later add() that drops that
// entry leaves it dangling; copy the state if it must last.
const Sha256* PassHash::state_at(std::uint64_t offset) const
{
    for (const auto& [at, state] : starts_)
        if (at == offset)
            return &state;
    return nullptr;
}

InputsSource::InputsSource(InputFile* inputs, int count, std::uint64_t length)
    : inputs_(inputs), count_(count), length_(length), scratch_(static_cast<std::size_t>(count))
{
}

bool InputsSource::input(int i, std::uint64_t offset, unsigned char* buf, std::size_t len)
{
    bool error = false;
    // A short read is a failure too: the buffer would otherwise end in bytes that are not the
    // file's.
    return inputs_[i].read_at(buf, len, offset, &error) == len && !error;
}

bool InputsSource::voted(std::uint64_t offset, unsigned char* buf, std::size_t len)
{
    std::vector<const unsigned char*> in;
    for (int i = 0; i < count_; ++i) {
        std::vector<unsigned char>& b = scratch_[static_cast<std::size_t>(i)];
        b.resize(len);
        if (!input(i, offset, b.data(), len))
            return false;
        in.push_back(b.data());
    }
    // vote_block returns how far it got; the bytes from there on are voted singly. One without a
    // majority becomes 0xFF, so the voted bytes are the same at every reading and can be hashed
    // repeatedly.
    for (std::size_t k = vote_block(in.data(), count_, len, buf); k < len; ++k)
        if (!vote_byte(in.data(), count_, k, &buf[k]))
            buf[k] = 0xFF;
    return true;
}

namespace {

constexpr std::size_t kChunk = 1 << 20;  // bytes read and hashed at a time

// A way a stretch can be: the vote's bytes (source -1) or input source's.
struct Way {
    // Also the number handed to hash(), where a negative source selects the vote.
    int source = -1;
    std::vector<int> inputs;  // every input holding these bytes over the stretch
};

// Holds one buffer for the vote and one per input, reused for every stretch. hash() borrows the
// vote's buffer, so it must not be called while ways() is still comparing.
class Search {
public:
    Search(SettleSource& source) : source_(source), buffers_(static_cast<std::size_t>(source.count()) + 1) {}

    // The distinct ways of stretch s, the vote's first. False when a read failed.
    bool ways(const ByteRange& s, std::vector<Way>& out)
    {
        const int count = source_.count();
        // same[a][b]: ways a and b (0 the vote, i + 1 input i) agree so far.
        std::vector<std::vector<bool>> same(count + 1, std::vector<bool>(count + 1, true));
        for (auto& b : buffers_)
            b.resize(kChunk);
        for (std::uint64_t at = s.offset; at < s.end(); at += kChunk) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, s.end() - at));
            if (!source_.voted(at, buffers_[0].data(), n))
                return false;
            for (int i = 0; i < count; ++i)
                if (!source_.input(i, at, buffers_[i + 1].data(), n))
                    return false;
            // A pair that differed in one chunk stays different, so memcmp runs only for pairs
            // still equal. Both halves of the table are cleared together to keep it symmetric.
            for (int a = 0; a <= count; ++a)
                for (int b = a + 1; b <= count; ++b)
                    if (same[a][b] && std::memcmp(buffers_[a].data(), buffers_[b].data(), n) != 0)
                        same[a][b] = same[b][a] = false;
        }
        out.clear();
        std::vector<bool> taken(count + 1, false);
        // Equality over the whole stretch is transitive, so the first untaken member can stand for
        // its group. If the vote and input 0 hold X while inputs 1 and 2 hold Y, the ways are {-1,
        // {0}} and {1, {1, 2}}. Starting from a = 0 puts the vote at index 0, which settle_by_hash
        // relies on.
        for (int a = 0; a <= count; ++a) {
            if (taken[a])
                continue;
            Way w{a - 1, {}};
            for (int b = a; b <= count; ++b) {
                if (b == a || same[a][b]) {
                    taken[b] = true;
                    if (b > 0)
                        w.inputs.push_back(b - 1);
                }
            }
            out.push_back(std::move(w));
        }
        return true;
    }

    // Hashes [offset, offset + len) of a way into h.
    bool hash(Sha256& h, int way_source, std::uint64_t offset, std::uint64_t len)
    {
        std::vector<unsigned char>& buf = buffers_[0];
        buf.resize(kChunk);
        for (std::uint64_t done = 0; done < len;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, len - done));
            const bool ok = way_source < 0 ? source_.voted(offset + done, buf.data(), n)
                                           : source_.input(way_source, offset + done, buf.data(), n);
            if (!ok)
                return false;
            h.update(buf.data(), n);
            done += n;
            hashed_ += n;
        }
        return true;
    }

    std::uint64_t hashed() const { return hashed_; }

private:
    SettleSource& source_;
    std::vector<std::vector<unsigned char>> buffers_;
    std::uint64_t hashed_ = 0;
};

}  // namespace

// The starts must be in ascending order without overlap, or the unsigned gap between two stretches
// would wrap around. Each start's state must be the hash of the voted bytes before it.
SettleResult settle_by_hash(const std::vector<SettleStart>& starts, bool all_stretches, const Sha256Digest& want,
                            SettleSource& source, std::uint64_t max_tries)
{
    const auto began = std::chrono::steady_clock::now();
    SettleResult result;
    auto finish = [&](SettleResult::End end, const Search& search) {
        result.end = end;
        result.bytes_hashed = search.hashed();
        result.time = std::chrono::steady_clock::now() - began;
        return result;
    };

    Search search(source);
    const std::size_t n = starts.size();
    std::vector<std::vector<Way>> ways(n);
    for (std::size_t j = 0; j < n; ++j)
        if (!search.ways(starts[j].stretch, ways[j]))
            return finish(SettleResult::End::ReadFailed, search);

    // state[j]: the hash at stretch j's start for the ways chosen before it.
    std::vector<Sha256> state;
    for (const SettleStart& s : starts)
        state.push_back(s.state);
    // All zeros is the vote itself, which is never tried here: the first turn comes before the
    // first hash. Two stretches with 2 and 3 ways give 0-1, 0-2, 1-0, 1-1, 1-2, so 5 tries.
    std::vector<std::size_t> digit(n, 0);
    for (;;) {
        // The next combination: the last stretch fastest, as an odometer turns.
        std::size_t j = n;
        while (j > 0 && digit[j - 1] + 1 == ways[j - 1].size())
            digit[--j] = 0;
        // Every digit has turned over. This is checked before the budget, so a last try that uses
        // up the budget still counts as AllTried. When starts leaves some stretches out,
        // combinations remain untried and the end is BudgetSpent.
        if (j == 0)
            return finish(all_stretches ? SettleResult::End::AllTried : SettleResult::End::BudgetSpent, search);
        if (result.tries == max_tries)
            return finish(SettleResult::End::BudgetSpent, search);
        ++digit[--j];
        ++result.tries;

        // Digits before j did not change, so state[j] still holds and nothing earlier needs
        // hashing again. The states after j depend on the new digit and are renewed on the way.
        Sha256 h = state[j];
        for (std::size_t k = j; k < n; ++k) {
            if (k > j)
                state[k] = h;
            const ByteRange& s = starts[k].stretch;
            // Between stretches, and after the last one up to the source's length, the bytes are
            // the vote's.
            const std::uint64_t next = k + 1 < n ? starts[k + 1].stretch.offset : source.length();
            if (!search.hash(h, ways[k][digit[k]].source, s.offset, s.length) ||
                !search.hash(h, -1, s.end(), next - s.end()))
                return finish(SettleResult::End::ReadFailed, search);
        }
        if (h.digest() == want) {
            // Digit 0 is the vote's way, so only stretches that ended up different from the vote
            // are listed.
            for (std::size_t k = 0; k < n; ++k)
                if (digit[k] != 0)
                    result.changed.push_back({starts[k].stretch, ways[k][digit[k]].inputs});
            return finish(SettleResult::End::Matched, search);
        }
    }
}
