#include "hash/settle.h"

#include "io/input_file.h"
#include "io/output_file.h"
#include "run/repair.h"
#include "vote/vote.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

std::size_t stretches_within(std::uint64_t max_tries)
{
    return static_cast<std::size_t>(std::bit_width(max_tries));
}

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
        starts_.emplace_back(s.offset, hash_);
        if (starts_.size() > keep_)
            starts_.pop_front();
    }
    hash_.update(data + done, len - done);
}

const Hasher* PassHash::state_at(std::uint64_t offset) const
{
    for (const auto& [at, state] : starts_)
        if (at == offset)
            return &state;
    return nullptr;
}

InputsSource::InputsSource(InputFile* inputs, int count, std::uint64_t length, OutputFile* written,
                           const AbsentRanges* absent)
    : inputs_(inputs), count_(count), length_(length), written_(written && written->in_place() ? written : nullptr),
      absent_(absent), scratch_(static_cast<std::size_t>(count))
{
}

namespace {

constexpr std::size_t kChunk = 1 << 20;  // bytes read and hashed at a time

}  // namespace

bool InputsSource::input(int i, std::uint64_t offset, unsigned char* buf, std::size_t len)
{
    // The run read the rest of a block past the cache after a medium error in it; the
    // same block is read so here.
    const std::uint64_t block = align_down(offset, kBlockSize);
    if (absent_ && inputs_[i].direct_align() != 0 &&
        absent_->of(i).meets({block, align_up(offset + len, kBlockSize) - block}))
        return read_past_cache(i, offset, buf, len);
    const IoResult r = inputs_[i].read_at(buf, len, offset);
    if (r.bytes == len && r.ok())
        return true;
    failed_input_ = i;
    failed_error_ = r.error;  // 0: it ended early
    return false;
}

bool InputsSource::read_past_cache(int i, std::uint64_t offset, unsigned char* buf, std::size_t len)
{
    InputFile& in = inputs_[i];
    std::size_t memory_align = kDirectMemoryAlign;
    for (int j = 0; j < count_; ++j)
        memory_align = std::max(memory_align, inputs_[j].direct_memory_align());
    if (!direct_.reserve(std::max(memory_align, kChunk), memory_align)) {
        failed_input_ = i;
        failed_error_ = ENOMEM;
        return false;
    }
    const std::uint64_t align = in.direct_align();
    const std::uint64_t end = offset + len;
    std::memset(buf, 0, len);
    const StretchList gaps = absent_->of(i).within({offset, len});
    std::vector<Stretch> skip(gaps.begin(), gaps.end());
    skip.push_back({end, 0});
    std::uint64_t at = offset;
    for (const Stretch& gap_end : skip) {
        // [at, gap_end.offset) is present: read it, a request at a time.
        while (at < gap_end.offset) {
            const std::uint64_t to =
                std::min(gap_end.offset, align_down(at, align) + std::max<std::uint64_t>(kChunk, align));
            const IoResult r = direct_.read(in, buf + (at - offset), at, static_cast<std::size_t>(to - at));
            if (!r.ok() || r.bytes == 0) {
                failed_input_ = i;
                failed_error_ = r.error;  // 0: it ended early
                return false;
            }
            at += r.bytes;
        }
        at = std::max(at, gap_end.end());
    }
    return true;
}

bool InputsSource::voted(std::uint64_t offset, unsigned char* buf, std::size_t len)
{
    if (written_) {
        if (written_->read_back(buf, len, offset).bytes == len)
            return true;
        written_ = nullptr;  // the output cannot be read back: the inputs are voted again
    }
    std::vector<const unsigned char*> in;
    for (int i = 0; i < count_; ++i) {
        std::vector<unsigned char>& b = scratch_[static_cast<std::size_t>(i)];
        b.resize(len);
        if (!input(i, offset, b.data(), len))
            return false;
        in.push_back(b.data());
    }
    for (std::size_t k = vote_block(in.data(), count_, len, buf); k < len; ++k)
        if (!vote_byte(in.data(), count_, k, &buf[k]))
            buf[k] = 0xFF;
    if (absent_)
        vote_without_absent(in.data(), offset, len, buf);
    return true;
}

void InputsSource::vote_without_absent(const unsigned char* const* in, std::uint64_t offset, std::size_t len,
                                       unsigned char* buf) const
{
    vote_present(in, count_, len, offset, absent_->all(), 0xFF, buf);
}

namespace {

// A way a stretch can be: the vote's bytes (source -1) or input source's.
struct Way {
    int source = -1;
    std::vector<int> inputs;         // every input holding these bytes over the stretch
    std::vector<unsigned char> kept;  // the bytes, when they fitted in memory
    bool constant = false;           // all 0x00 or all 0xFF: what a broken cache hands back
};

// Whether len bytes at p are all 0x00 or all 0xFF, given what came before them.
bool still_constant(bool so_far, const unsigned char* p, std::size_t len, unsigned char& value, bool first)
{
    if (!so_far || len == 0)
        return so_far;
    if (first) {
        value = p[0];
        if (value != 0x00 && value != 0xFF)
            return false;
    }
    for (std::size_t k = 0; k < len; ++k)
        if (p[k] != value)
            return false;
    return true;
}

class Search {
public:
    Search(SettleSource& source, const SettleProgress& progress)
        : source_(source), progress_(progress), buffers_(static_cast<std::size_t>(source.count()) + 1)
    {
    }

    // The distinct ways of stretch s, the vote's first, each with its bytes while the
    // memory for them lasts. False when a read failed.
    bool ways(const ByteRange& s, std::vector<Way>& out)
    {
        const int count = source_.count();
        // An input left out of the vote somewhere in the stretch has no bytes of its
        // own to offer there: it is neither read nor a way.
        std::vector<bool> absent(count + 1, false);
        for (int i = 0; i < count; ++i)
            absent[i + 1] = source_.absent(i, s.offset, s.length);
        // same[a][b]: ways a and b (0 the vote, i + 1 input i) agree so far.
        std::vector<std::vector<bool>> same(count + 1, std::vector<bool>(count + 1, true));
        // Every candidate is kept while it is read; only the distinct ways stay.
        const bool keep = s.length * static_cast<std::uint64_t>(count + 1) <= memory_left_;
        std::vector<std::vector<unsigned char>> kept(keep ? count + 1 : 0);
        std::vector<char> constant(count + 1, 1);
        std::vector<unsigned char> value(count + 1, 0);
        for (auto& b : buffers_)
            b.resize(kChunk);
        for (std::uint64_t at = s.offset; at < s.end(); at += kChunk) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, s.end() - at));
            if (!source_.voted(at, buffers_[0].data(), n))
                return failed(source_.failed_input());
            for (int i = 0; i < count; ++i)
                if (!absent[i + 1] && !source_.input(i, at, buffers_[i + 1].data(), n))
                    return failed(i);
            for (int a = 0; a <= count; ++a)
                for (int b = a + 1; b <= count; ++b)
                    if (same[a][b] && !absent[a] && !absent[b] && std::memcmp(buffers_[a].data(), buffers_[b].data(), n) != 0)
                        same[a][b] = same[b][a] = false;
            for (int a = 0; a <= count; ++a)
                if (!absent[a])
                    constant[a] = still_constant(constant[a], buffers_[a].data(), n, value[a], at == s.offset);
            for (std::size_t a = 0; a < kept.size(); ++a)
                kept[a].insert(kept[a].end(), buffers_[a].begin(), buffers_[a].begin() + n);
        }
        out.clear();
        std::vector<bool> taken(count + 1, false);
        for (int a = 0; a <= count; ++a) {
            if (taken[a] || absent[a])
                continue;
            Way w{a - 1, {}, {}, constant[a] != 0};
            for (int b = a; b <= count; ++b) {
                if (b == a || (same[a][b] && !absent[b])) {
                    taken[b] = true;
                    if (b > 0)
                        w.inputs.push_back(b - 1);
                }
            }
            if (keep) {
                w.kept = std::move(kept[static_cast<std::size_t>(a)]);
                memory_left_ -= w.kept.size();
            }
            out.push_back(std::move(w));
        }
        // After the vote's own, the bytes that are something before the bytes that are
        // all one value: a broken cache hands back constant chunks, rarely the file.
        std::stable_partition(out.begin() + 1, out.end(), [](const Way& w) { return !w.constant; });
        return true;
    }

    // Hashes [offset, offset + len) of way into h: its bytes kept, or read again.
    bool hash(Hasher& h, const Way& way, std::uint64_t offset, std::uint64_t len)
    {
        if (!way.kept.empty() || len == 0) {
            h.update(way.kept.data(), static_cast<std::size_t>(len));
            hashed_ += len;
            return true;
        }
        return hash(h, way.source, offset, len);
    }

    // Hashes [offset, offset + len) of the vote (way_source -1) or an input into h.
    bool hash(Hasher& h, int way_source, std::uint64_t offset, std::uint64_t len)
    {
        return hash(std::span<Hasher>(&h, 1), way_source, offset, len);
    }
    // The same into several hashes at once.
    bool hash(std::span<Hasher> hs, int way_source, std::uint64_t offset, std::uint64_t len)
    {
        std::vector<unsigned char>& buf = buffers_[0];
        buf.resize(kChunk);
        for (std::uint64_t done = 0; done < len;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, len - done));
            if (way_source < 0 ? !source_.voted(offset + done, buf.data(), n)
                               : !source_.input(way_source, offset + done, buf.data(), n))
                return failed(way_source < 0 ? source_.failed_input() : way_source);
            for (Hasher& h : hs)
                h.update(buf.data(), n);
            done += n;
            hashed_ += n;
            tell();
        }
        return true;
    }
    // Bytes [offset, offset + len) of the vote (way_source -1) or an input, into out.
    bool read(int way_source, std::uint64_t offset, std::size_t len, unsigned char* out)
    {
        if (way_source < 0 ? !source_.voted(offset, out, len) : !source_.input(way_source, offset, out, len))
            return failed(way_source < 0 ? source_.failed_input() : way_source);
        return true;
    }

    // Tells the progress, at each try and each chunk of one.
    void tell()
    {
        if (progress_)
            progress_(tries_, of_);
    }
    void begin_try(std::uint64_t tries, std::uint64_t of)
    {
        tries_ = tries;
        of_ = of;
        tell();
    }

    std::uint64_t hashed() const { return hashed_; }
    void add_hashed(std::uint64_t n) { hashed_ += n; }
    int failed_input() const { return failed_input_; }

private:
    bool failed(int input)
    {
        failed_input_ = input;
        return false;
    }

    SettleSource& source_;
    const SettleProgress& progress_;
    std::vector<std::vector<unsigned char>> buffers_;
    std::uint64_t memory_left_ = kSettleMemory;
    std::uint64_t hashed_ = 0;
    std::uint64_t tries_ = 0, of_ = 0;
    int failed_input_ = -1;
};

// How many tries the ways allow (every combination but the vote's own), at most max.
std::uint64_t tries_possible(const std::vector<std::vector<Way>>& ways, std::uint64_t max)
{
    std::uint64_t combinations = 1;
    for (const auto& w : ways) {
        if (combinations > UINT64_MAX / w.size())
            return max;
        combinations *= w.size();
    }
    return std::min(max, combinations - 1);
}

// The result's end, counts and time, as settle_by_hash gives them.
SettleResult ended(SettleResult result, SettleResult::End end, const Search& search, SettleSource& source,
                   std::chrono::steady_clock::time_point began)
{
    result.end = end;
    result.bytes_hashed = search.hashed();
    result.time = std::chrono::steady_clock::now() - began;
    if (end == SettleResult::End::ReadFailed) {
        result.input = search.failed_input();
        result.error = source.failed_error();
    }
    return result;
}

}  // namespace

SettleResult settle_by_hash(const std::vector<SettleStart>& starts, bool all_stretches, const HashValue& want,
                            SettleSource& source, std::uint64_t max_tries, const SettleProgress& progress)
{
    const auto began = std::chrono::steady_clock::now();
    SettleResult result;
    auto finish = [&](SettleResult::End end, const Search& search) {
        return result = ended(std::move(result), end, search, source, began);
    };

    Search search(source, progress);
    const std::size_t n = starts.size();
    std::vector<std::vector<Way>> ways(n);
    for (std::size_t j = 0; j < n; ++j)
        if (!search.ways(starts[j].stretch, ways[j]))
            return finish(SettleResult::End::ReadFailed, search);
    const std::uint64_t of = tries_possible(ways, max_tries);

    // state[j]: the hash at stretch j's start for the ways chosen before it.
    std::vector<Hasher> state;
    for (const SettleStart& s : starts)
        state.push_back(s.state);
    // A CRC32 of parts combines without their bytes: each way and each stretch of the
    // vote between the stretches is hashed once, and a try only combines them.
    const bool combine = n > 0 && state.front().appends();
    std::vector<std::vector<Hasher>> way_parts(combine ? n : 0);
    std::vector<Hasher> vote_parts;
    for (std::size_t k = 0; k < way_parts.size(); ++k) {
        const ByteRange& s = starts[k].stretch;
        const std::uint64_t next = k + 1 < n ? starts[k + 1].stretch.offset : source.length();
        for (const Way& way : ways[k]) {
            way_parts[k].emplace_back(state.front().kind());
            if (!search.hash(way_parts[k].back(), way, s.offset, s.length))
                return finish(SettleResult::End::ReadFailed, search);
        }
        vote_parts.emplace_back(state.front().kind());
        if (!search.hash(vote_parts.back(), -1, s.end(), next - s.end()))
            return finish(SettleResult::End::ReadFailed, search);
    }
    std::vector<std::size_t> digit(n, 0);
    for (;;) {
        // The next combination: the last stretch fastest, as an odometer turns.
        std::size_t j = n;
        while (j > 0 && digit[j - 1] + 1 == ways[j - 1].size())
            digit[--j] = 0;
        if (j == 0)
            return finish(all_stretches ? SettleResult::End::AllTried : SettleResult::End::BudgetSpent, search);
        if (result.tries == max_tries)
            return finish(SettleResult::End::BudgetSpent, search);
        ++digit[--j];
        ++result.tries;
        search.begin_try(result.tries, of);

        Hasher h = state[j];
        for (std::size_t k = j; k < n; ++k) {
            if (k > j)
                state[k] = h;
            if (combine) {
                h.append(way_parts[k][digit[k]]);
                h.append(vote_parts[k]);
                continue;
            }
            const ByteRange& s = starts[k].stretch;
            const std::uint64_t next = k + 1 < n ? starts[k + 1].stretch.offset : source.length();
            if (!search.hash(h, ways[k][digit[k]], s.offset, s.length) || !search.hash(h, -1, s.end(), next - s.end()))
                return finish(SettleResult::End::ReadFailed, search);
        }
        if (h.digest() == want) {
            for (std::size_t k = 0; k < n; ++k) {
                if (digit[k] == 0)
                    continue;
                Way& way = ways[k][digit[k]];
                result.changed.push_back({starts[k].stretch, way.inputs});
                result.bytes.push_back(std::move(way.kept));
            }
            return finish(SettleResult::End::Matched, search);
        }
    }
}

namespace {

// Hashes the vote's output from offset from to the end with each of changed's
// stretches (sorted, from on) taken from bytes or its first input.
bool hash_from(Search& search, std::span<Hasher> hashes, SettleSource& source, std::uint64_t from,
               const std::vector<SettledStretch>& changed, const std::vector<std::vector<unsigned char>>& bytes)
{
    std::uint64_t at = from;
    for (std::size_t k = 0; k < changed.size(); ++k) {
        const ByteRange& s = changed[k].stretch;
        if (!search.hash(hashes, -1, at, s.offset - at))
            return false;
        if (k < bytes.size() && bytes[k].size() == s.length) {
            for (Hasher& h : hashes)
                h.update(bytes[k].data(), bytes[k].size());
            search.add_hashed(s.length);
        } else if (!search.hash(hashes, changed[k].inputs.front(), s.offset, s.length)) {
            return false;
        }
        at = s.end();
    }
    return search.hash(hashes, -1, at, source.length() - at);
}

}  // namespace

bool hash_changed(std::vector<Hasher>& hashes, SettleSource& source, const std::vector<SettledStretch>& changed,
                  const std::vector<std::vector<unsigned char>>& bytes)
{
    const SettleProgress untold;  // the search keeps a reference to it
    Search search(source, untold);
    return hash_from(search, hashes, source, 0, changed, bytes);
}

SettleResult settle_constant_fill(const StretchList& stretches, HashKind kind, const HashValue& want,
                                  SettleSource& source, std::optional<Stretch> first, const SettleProgress& progress)
{
    const auto began = std::chrono::steady_clock::now();
    Search search(source, progress);
    SettleResult result;
    const int count = source.count();
    std::vector<std::vector<unsigned char>> bytes;
    std::uint64_t memory_left = kSettleMemory;
    std::vector<unsigned char> vote, input;
    for (const Stretch& s : stretches) {
        if (s.offset >= source.length())
            break;
        const std::uint64_t length = std::min(s.length, source.length() - s.offset);
        // Constant stretches are a few sectors; one much longer is not a chunk a cache
        // lost, and is left to the combinations.
        if (length > memory_left)
            continue;
        const std::size_t n = static_cast<std::size_t>(length);
        vote.resize(n);
        if (!search.read(-1, s.offset, n, vote.data()))
            return ended(result, SettleResult::End::ReadFailed, search, source, began);
        unsigned char value = 0;
        if (!still_constant(true, vote.data(), n, value, true))
            continue;
        // The first input with bytes of its own there, and every input that has the same.
        std::vector<unsigned char> taken;
        std::vector<int> holders;
        for (int i = 0; i < count; ++i) {
            if (source.absent(i, s.offset, length))
                continue;
            input.resize(n);
            if (!search.read(i, s.offset, n, input.data()))
                return ended(result, SettleResult::End::ReadFailed, search, source, began);
            unsigned char v = 0;
            if (holders.empty() && !still_constant(true, input.data(), n, v, true)) {
                taken = input;
                holders.push_back(i);
            } else if (!holders.empty() && input == taken) {
                holders.push_back(i);
            }
        }
        if (holders.empty())
            continue;
        result.changed.push_back({{{s.offset, length}, length}, holders});
        memory_left -= length;
        bytes.push_back(std::move(taken));
    }
    const bool theirs = result.changed.size() == 1 && first &&
                        result.changed.front().stretch.offset < first->end() &&
                        first->offset < result.changed.front().stretch.end();
    if (result.changed.empty() || theirs) {
        result.changed.clear();
        return ended(result, SettleResult::End::AllTried, search, source, began);
    }
    result.tries = 1;
    search.begin_try(1, 1);
    std::vector<Hasher> h{Hasher(kind)};
    if (!hash_from(search, h, source, 0, result.changed, bytes))
        return ended(result, SettleResult::End::ReadFailed, search, source, began);
    if (!(h.front().digest() == want)) {
        result.changed.clear();
        return ended(result, SettleResult::End::AllTried, search, source, began);
    }
    result.bytes = std::move(bytes);
    return ended(result, SettleResult::End::Matched, search, source, began);
}
