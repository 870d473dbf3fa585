#include "hash/verify.h"

#include "io/input_file.h"
#include "io/output_file.h"
#include "run/session.h"
#include "text/hash_texts.h"
#include "text/numtext.h"
#include "text/texts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

// No hash file is anywhere near this long; a longer one is not a hash file.
constexpr std::uint64_t kMaxHashFile = 16 << 20;
constexpr std::size_t kChunk = 1 << 20;

// Hashes the rest of input from where the pass left off to its end.
std::optional<HashValue> finish_input_hash(Hasher hash, InputFile& input)
{
    std::vector<unsigned char> buf(kChunk);
    for (;;) {
        const IoResult r = input.read_at(buf.data(), buf.size(), hash.length());
        if (!r.ok())
            return std::nullopt;
        if (r.bytes == 0)
            return hash.digest();
        hash.update(buf.data(), r.bytes);
    }
}

// An input that could not be read after the run, named with its reason.
std::string read_failed(const InputFile& input, int index, const std::vector<std::string>& names)
{
    return texts::with_reason(texts::input_read_failed(index, names[static_cast<std::size_t>(index)]), input.error(),
                              texts::Access::Read);
}

// How a copy or a mending of the output ended.
struct Mended {
    bool ok = false;
    std::string why;  // the failure's message, with its reason
};

// Makes the output a copy of input, hashing what it copies (in every kind of
// others too, their digests left there). The output keeps the vote until the copy
// begins.
Mended copy_input(InputFile& input, int index, const std::vector<std::string>& names, OutputFile& out,
                  const PublishedHash& published, std::vector<Hasher>& others, std::uint64_t* length)
{
    std::vector<unsigned char> buf(kChunk);
    Hasher hash(published.kind);
    for (;;) {
        const IoResult r = input.read_at(buf.data(), buf.size(), hash.length());
        if (!r.ok())
            return {false, read_failed(input, index, names)};
        if (r.bytes == 0)
            break;
        if (out.write_at(buf.data(), r.bytes, hash.length()).bytes != r.bytes)
            return {false, texts::write_failed(out.error())};
        hash.update(buf.data(), r.bytes);
        for (Hasher& h : others)
            h.update(buf.data(), r.bytes);
    }
    *length = hash.length();
    // Another program wrote the input in spite of its lock: the copy is not the file.
    if (!(hash.digest() == published.value))
        return {false, texts::input_changed(index, names[static_cast<std::size_t>(index)])};
    if (!out.resize(hash.length()) || !out.flush())
        return {false, texts::write_failed(out.error())};
    return {true, {}};
}

// Writes the settled stretches into the output: the bytes that matched where they
// were kept, else read again from the input that holds them, as the settling read it.
Mended write_settled(const SettleResult& r, InputFile* inputs, SettleSource& source,
                     const std::vector<std::string>& names, OutputFile& out)
{
    std::vector<unsigned char> buf(kChunk);
    for (std::size_t k = 0; k < r.changed.size(); ++k) {
        const SettledStretch& c = r.changed[k];
        const std::vector<unsigned char>* kept = k < r.bytes.size() && !r.bytes[k].empty() ? &r.bytes[k] : nullptr;
        InputFile& from = inputs[c.inputs.front()];
        for (std::uint64_t at = c.stretch.offset; at < c.stretch.end();) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, c.stretch.end() - at));
            const unsigned char* data = kept ? kept->data() + (at - c.stretch.offset) : buf.data();
            if (!kept && !source.input(c.inputs.front(), at, buf.data(), n))
                return {false, read_failed(from, c.inputs.front(), names)};
            if (out.write_at(data, n, at).bytes != n)
                return {false, texts::write_failed(out.error())};
            at += n;
        }
    }
    if (!out.flush())
        return {false, texts::write_failed(out.error())};
    return {true, {}};
}

// Why an output cannot be written again at an offset, or "" when it can.
std::string cannot_mend(RunSession& session)
{
    if (session.options().output_descriptor >= 0)
        return texts::kOutputIsStdout;
    if (!session.held_output().in_place())
        return texts::kOutputNotInPlace;
    return {};
}

}  // namespace

PublishedFromFile read_published(const std::string& file, const std::vector<std::string>& names,
                                 std::optional<std::uint64_t> input_size, bool any_kind)
{
    auto refused = [&](int why) {
        return PublishedFromFile{std::nullopt,
                                 texts::with_reason(texts::hash_file_unreadable(file), why, texts::Access::Read)};
    };
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return refused(errno);
    std::string text;
    char buf[65536];
    int failure = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = errno;
            break;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kMaxHashFile) {
            // Larger than any list of hashes: the name is wrong, not the list.
            failure = EFBIG;
            break;
        }
    }
    ::close(fd);
    if (failure)
        return refused(failure);
    const HashFile parsed = parse_hash_file(text, file);
    if (parsed.malformed_line != 0)
        return {std::nullopt, texts::hash_file_malformed(file, parsed.malformed_line)};
    const HashPick pick = pick_hash_entry(parsed, names, input_size);
    switch (pick.outcome) {
    case HashPick::Outcome::Found: {
        HashRequest request;
        const HashLine& strongest = pick.hashes.front();
        request.published = {strongest.kind, strongest.value};
        for (std::size_t k = 1; k < pick.hashes.size(); ++k)
            request.others.push_back({pick.hashes[k].kind, pick.hashes[k].value});
        request.source = parsed.dat ? file + " rom " + strongest.name : file + ":" + std::to_string(strongest.line);
        request.signature_unchecked = parsed.signed_message;
        return {request, {}};
    }
    case HashPick::Outcome::NoLines:
        return {std::nullopt, any_kind ? texts::hash_file_without_hashes(file) : texts::hash_file_without_lines(file)};
    case HashPick::Outcome::NoneNamed:
        return {std::nullopt, texts::hash_file_names_none(file)};
    case HashPick::Outcome::Ambiguous:
        break;
    }
    return {std::nullopt, texts::hash_file_ambiguous(file, hash_label(pick.ambiguous))};
}

std::uint64_t settle_budget(const HashRequest& request)
{
    // Among the many outputs a long settling hashes, others share a CRC32 by chance.
    return weak(request.published.kind) ? std::min<std::uint64_t>(request.max_tries, kWeakMaxTries)
                                        : request.max_tries;
}

RunHashes::RunHashes(const HashRequest& request, int count, const DamageCount& damage)
    : request_(request), damage_(damage), output_(stretches_within(settle_budget(request)), request.published.kind),
      inputs_(request.hash_inputs ? static_cast<std::size_t>(count) : 0, Hasher(request.published.kind)),
      absent_(count)
{
    for (const PublishedHash& other : request.others)
        others_.emplace_back(other.kind);
}

void RunHashes::piece_voted(const unsigned char* const* in, int, const unsigned char*, std::size_t len, std::uint64_t)
{
    for (std::size_t i = 0; i < inputs_.size(); ++i)
        inputs_[i].update(in[i], len);
}

void RunHashes::block_voted(const unsigned char*, std::uint64_t, std::size_t)
{
    std::vector<ByteRange> stretches = damage_.last_stretches();
    std::lock_guard lock(mutex_);
    stretches_.push_back(std::move(stretches));
}

void RunHashes::block_written(const unsigned char* data, std::uint64_t offset, std::size_t len)
{
    std::vector<ByteRange> stretches;
    {
        std::lock_guard lock(mutex_);
        stretches = std::move(stretches_.front());
        stretches_.pop_front();
    }
    output_.add(data, len, offset, stretches);
    for (Hasher& other : others_)
        other.update(data, len);
}

namespace {

// Compares the output's hash of each of the entry's others, as they came out, with
// the published ones: into the facts, and said where one does not match.
bool others_match(const HashRequest& request, const std::vector<Hasher>& hashes, Verified& v,
                  VerifyObserver& observer, bool check)
{
    bool all = true;
    v.facts.others.clear();
    for (std::size_t k = 0; k < request.others.size(); ++k) {
        const PublishedHash& p = request.others[k];
        HashFacts::Other o{p.kind, p.value, std::nullopt, false};
        if (k < hashes.size())
            o.actual = hashes[k].digest();
        o.matched = o.actual && *o.actual == p.value;
        if (!o.matched) {
            observer.error(texts::hash_mismatch(check, hash_label(p.kind)));
            all = false;
        }
        v.facts.others.push_back(o);
    }
    return all;
}

std::vector<Hasher> fresh_others(const HashRequest& request)
{
    std::vector<Hasher> hs;
    for (const PublishedHash& p : request.others)
        hs.emplace_back(p.kind);
    return hs;
}

// Every stretch where an input lost the vote, as far as the count lists them: where
// copies outvoted another. (Where none agreed, the 0xFF there is the run's own.)
StretchList lost_stretches(const DamageCount& damage)
{
    StretchList all;
    std::vector<Stretch> each;
    for (int i = 0; i < damage.count(); ++i)
        for (const ByteRange& r : damage.ranges(i))
            each.push_back(r);
    std::sort(each.begin(), each.end(), [](const Stretch& a, const Stretch& b) { return a.offset < b.offset; });
    for (const Stretch& e : each)
        all.add(e);
    return all;
}

}  // namespace

Verified verify_published(RunSession& session, RunHashes& hashes, const DamageCount& damage,
                          VerifyObserver& observer)
{
    const HashRequest& request = hashes.request();
    const PublishedHash& published = request.published;
    const std::string label = hash_label(published.kind);
    const std::vector<std::string>& names = session.names();
    const int count = session.count();
    const bool check = session.options().no_output;
    OutputFile& out = session.held_output();
    auto name = [&](int i) -> const std::string& { return names[static_cast<std::size_t>(i)]; };
    Verified v;
    v.facts.kind = published.kind;
    v.facts.published = published.value;
    v.facts.source = request.source;
    for (const PublishedHash& p : request.others)
        v.facts.others.push_back({p.kind, p.value, std::nullopt, false});
    // A match of a hash from a signed file is a match of the hash, nothing more.
    if (request.signature_unchecked)
        observer.note(texts::kSignatureUnchecked);

    InputFile* inputs = session.held_inputs();
    std::optional<int> matching;
    for (std::size_t i = 0; i < hashes.inputs().size(); ++i) {
        const int index = static_cast<int>(i);
        // An input with unreadable bytes has no hash, and is never copied.
        const auto digest =
            hashes.input_absent(i) ? std::nullopt : finish_input_hash(hashes.inputs()[i], inputs[i]);
        v.facts.inputs.push_back(digest);
        if (!digest) {
            observer.error(texts::input_unhashable(index, name(index), label));
        } else if (*digest == published.value) {
            observer.note(texts::input_matches(index, name(index)));
            if (!matching)
                matching = index;
        }
    }

    if (session.outcome().end != RunEnd::Complete) {
        observer.error(texts::not_compared(label));
        return v;
    }
    v.compared = true;
    const std::string matched = texts::hash_matched(check, label);
    const std::string kept = texts::vote_kept(check);
    // The match, with the weak hash's warning before it.
    auto say_matched = [&] {
        if (weak(published.kind))
            observer.note(texts::kWeakMatch);
        observer.matched(matched);
        return v;
    };
    v.facts.output = hashes.output().digest();
    if (*v.facts.output == published.value) {
        // The strongest matches; the entry's others must too, or the entry is not this file.
        if (!others_match(request, hashes.output_others(), v, observer, check)) {
            observer.mismatch_stays(texts::hash_mismatch(check, label));
            return v;
        }
        v.match = v.facts.match = true;
        return say_matched();
    }
    // The mismatch is said at once, and again when it stays.
    const std::string mismatch = texts::hash_mismatch(check, label);
    observer.note(mismatch);
    auto stays = [&](const std::string& why) {
        observer.mismatch_stays(mismatch);
        if (!why.empty())
            observer.error(why);
        return v;
    };
    // The output could not be made the published file.
    auto not_mended = [&](const std::string& why) {
        v.write_failed = true;
        v.mend_failure = why;
        return stays(why);
    };
    // A mending that failed part way leaves the output neither the vote nor the
    // published file: its hash is not known any more.
    auto mending_failed = [&](const std::string& why) {
        v.facts.output.reset();
        return not_mended(why);
    };

    // An input that is the published file is the answer, whatever the vote says.
    if (matching) {
        if (check) {
            v.match = v.facts.match = true;
            return say_matched();
        }
        if (const std::string why = cannot_mend(session); !why.empty())
            return not_mended(why);
        std::uint64_t length = 0;
        std::vector<Hasher> others = fresh_others(request);
        const Mended copied = copy_input(inputs[*matching], *matching, names, out, published, others, &length);
        if (!copied.ok)
            return mending_failed(copied.why);
        observer.note(texts::output_copied(*matching, name(*matching)));
        v.facts.output = published.value;
        v.facts.copied_input = *matching;
        v.output_length = length;
        if (!others_match(request, others, v, observer, check))
            return v;
        v.match = v.facts.match = true;
        return say_matched();
    }

    // The settling: the last stretches of damage, each the vote's bytes or an input's.
    const std::uint64_t budget = settle_budget(request);
    const std::vector<ByteRange> last = damage.last_stretches();
    if (last.empty() || budget == 0) {
        if (last.empty())
            observer.note(texts::kNothingToSettle);
        return stays(kept);
    }
    std::vector<SettleStart> starts;
    for (const ByteRange& s : last)
        if (const Hasher* state = hashes.output().state_at(s.offset))
            starts.push_back({s, *state});
    SettleFacts settle;
    settle.max_tries = budget;
    settle.stretch_count = damage.stretch_count();
    settle.stretches_tried = starts.size();
    observer.note(texts::settle_begins(settle.stretch_count, budget));
    // The vote's bytes come back from the output as written, where it can be read.
    InputsSource source(inputs, count, damage.length(), check ? nullptr : &out, &hashes.absent_ranges());
    const SettleProgress progress = [&](std::uint64_t tries, std::uint64_t of) { observer.settling(tries, of); };
    // First the one try for zero-filled chunks, then the combinations.
    SettleResult r = settle_constant_fill(lost_stretches(damage), published.kind, published.value, source,
                                          starts.empty() ? std::nullopt : std::optional<Stretch>(starts.back().stretch),
                                          progress);
    if (r.end == SettleResult::End::AllTried) {
        const SettleResult first = r;
        r = settle_by_hash(starts, settle.stretch_count == starts.size(), published.value, source,
                           budget - first.tries, progress);
        r.tries += first.tries;
        r.bytes_hashed += first.bytes_hashed;
        r.time += first.time;
    }
    observer.settled();
    std::vector<std::vector<unsigned char>> bytes = std::move(r.bytes);
    r.bytes.clear();
    settle.result = r;
    v.settle = settle;

    switch (r.end) {
    case SettleResult::End::Matched:
        break;
    case SettleResult::End::BudgetSpent:
        return stays(texts::settle_budget_spent(r.tries, check, label));
    case SettleResult::End::AllTried:
        return stays(texts::settle_all_tried(r.tries, check, label));
    case SettleResult::End::ReadFailed:
        if (r.input >= 0)
            observer.error(texts::with_reason(texts::input_read_failed(r.input, name(r.input)), r.error,
                                              texts::Access::Read));
        return stays(texts::settle_read_failed(check));
    }

    observer.note(texts::settle_matched(r.tries, r.changed.size(), label));
    for (const SettledStretch& c : r.changed)
        observer.note(texts::settled_stretch(c.stretch.offset, c.stretch.length, c.inputs.front(),
                                             name(c.inputs.front())));
    // The entry's other hashes, of the output as it is to be.
    std::vector<Hasher> others = fresh_others(request);
    if (!others.empty() && !hash_changed(others, source, r.changed, bytes))
        return stays(texts::settle_read_failed(check));
    if (!others_match(request, others, v, observer, check))
        return stays(kept);
    if (!check) {
        if (const std::string why = cannot_mend(session); !why.empty())
            return not_mended(why);
        r.bytes = std::move(bytes);
        if (const Mended written = write_settled(r, inputs, source, names, out); !written.ok)
            return mending_failed(written.why);
    }
    v.facts.output = published.value;
    v.match = v.facts.match = true;
    return say_matched();
}
