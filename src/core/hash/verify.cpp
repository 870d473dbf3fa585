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
std::optional<Sha256Digest> finish_input_hash(Sha256 hash, InputFile& input)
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

// Makes the output a copy of input, hashing what it copies. The output keeps the
// vote until the copy begins.
Mended copy_input(InputFile& input, int index, const std::vector<std::string>& names, OutputFile& out,
                  const Sha256Digest& published, std::uint64_t* length)
{
    std::vector<unsigned char> buf(kChunk);
    Sha256 hash;
    for (;;) {
        const IoResult r = input.read_at(buf.data(), buf.size(), hash.length());
        if (!r.ok())
            return {false, read_failed(input, index, names)};
        if (r.bytes == 0)
            break;
        if (out.write_at(buf.data(), r.bytes, hash.length()).bytes != r.bytes)
            return {false, texts::write_failed(out.error())};
        hash.update(buf.data(), r.bytes);
    }
    *length = hash.length();
    // Another program wrote the input in spite of its lock: the copy is not the file.
    if (hash.digest() != published)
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

PublishedFromFile read_published(const std::string& file, const std::vector<std::string>& names)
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
    const Sha256Pick pick = pick_sha256(parse_sha256_lines(text), names);
    switch (pick.outcome) {
    case Sha256Pick::Outcome::Found:
        return {pick.digest, {}};
    case Sha256Pick::Outcome::NoLines:
        return {std::nullopt, texts::hash_file_without_lines(file)};
    case Sha256Pick::Outcome::NoneNamed:
        return {std::nullopt, texts::hash_file_names_none(file)};
    case Sha256Pick::Outcome::Ambiguous:
        break;
    }
    return {std::nullopt, texts::hash_file_ambiguous(file)};
}

RunHashes::RunHashes(const HashRequest& request, int count, const DamageCount& damage)
    : request_(request), damage_(damage), output_(stretches_within(request.max_tries)),
      inputs_(request.hash_inputs ? static_cast<std::size_t>(count) : 0), absent_(count)
{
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
}

Verified verify_published(RunSession& session, RunHashes& hashes, const DamageCount& damage,
                          VerifyObserver& observer)
{
    const HashRequest& request = hashes.request();
    const std::vector<std::string>& names = session.names();
    const int count = session.count();
    const bool check = session.options().no_output;
    OutputFile& out = session.held_output();
    auto name = [&](int i) -> const std::string& { return names[static_cast<std::size_t>(i)]; };
    Verified v;
    v.facts.published = request.published;

    InputFile* inputs = session.held_inputs();
    std::optional<int> matching;
    for (std::size_t i = 0; i < hashes.inputs().size(); ++i) {
        const int index = static_cast<int>(i);
        // An input with unreadable bytes has no hash, and is never copied.
        const auto digest =
            hashes.input_absent(i) ? std::nullopt : finish_input_hash(hashes.inputs()[i], inputs[i]);
        v.facts.inputs.push_back(digest);
        if (!digest) {
            observer.error(texts::input_unhashable(index, name(index)));
        } else if (*digest == request.published) {
            observer.note(texts::input_matches(index, name(index)));
            if (!matching)
                matching = index;
        }
    }

    if (session.outcome().end != RunEnd::Complete) {
        observer.error(texts::kNotCompared);
        return v;
    }
    v.compared = true;
    const std::string matched = texts::hash_matched(check);
    const std::string kept = texts::vote_kept(check);
    v.facts.output = hashes.output().digest();
    if (*v.facts.output == request.published) {
        v.match = v.facts.match = true;
        observer.matched(matched);
        return v;
    }
    // The mismatch is said at once, and again when it stays.
    const std::string mismatch = texts::hash_mismatch(check);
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
            observer.matched(matched);
            return v;
        }
        if (const std::string why = cannot_mend(session); !why.empty())
            return not_mended(why);
        std::uint64_t length = 0;
        const Mended copied = copy_input(inputs[*matching], *matching, names, out, request.published, &length);
        if (!copied.ok)
            return mending_failed(copied.why);
        observer.note(texts::output_copied(*matching, name(*matching)));
        v.facts.output = request.published;
        v.facts.copied_input = *matching;
        v.output_length = length;
        v.match = v.facts.match = true;
        observer.matched(matched);
        return v;
    }

    // The settling: the last stretches of damage, each the vote's bytes or an input's.
    const std::vector<ByteRange> last = damage.last_stretches();
    if (last.empty() || request.max_tries == 0) {
        if (last.empty())
            observer.note(texts::kNothingToSettle);
        return stays(kept);
    }
    std::vector<SettleStart> starts;
    for (const ByteRange& s : last)
        if (const Sha256* state = hashes.output().state_at(s.offset))
            starts.push_back({s, *state});
    SettleFacts settle;
    settle.max_tries = request.max_tries;
    settle.stretch_count = damage.stretch_count();
    settle.stretches_tried = starts.size();
    observer.note(texts::settle_begins(settle.stretch_count, request.max_tries));
    // The vote's bytes come back from the output as written, where it can be read.
    InputsSource source(inputs, count, damage.length(), check ? nullptr : &out, &hashes.absent_ranges());
    SettleResult r = settle_by_hash(starts, settle.stretch_count == starts.size(), request.published, source,
                                    request.max_tries,
                                    [&](std::uint64_t tries, std::uint64_t of) { observer.settling(tries, of); });
    observer.settled();
    std::vector<std::vector<unsigned char>> bytes = std::move(r.bytes);
    r.bytes.clear();
    settle.result = r;
    v.settle = settle;

    switch (r.end) {
    case SettleResult::End::Matched:
        break;
    case SettleResult::End::BudgetSpent:
        return stays(texts::settle_budget_spent(r.tries, check));
    case SettleResult::End::AllTried:
        return stays(texts::settle_all_tried(r.tries, check));
    case SettleResult::End::ReadFailed:
        if (r.input >= 0)
            observer.error(texts::with_reason(texts::input_read_failed(r.input, name(r.input)), r.error,
                                              texts::Access::Read));
        return stays(texts::settle_read_failed(check));
    }

    observer.note(texts::settle_matched(r.tries, r.changed.size()));
    for (const SettledStretch& c : r.changed)
        observer.note(texts::settled_stretch(c.stretch.offset, c.stretch.length, c.inputs.front(),
                                             name(c.inputs.front())));
    if (!check) {
        if (const std::string why = cannot_mend(session); !why.empty())
            return not_mended(why);
        r.bytes = std::move(bytes);
        if (const Mended written = write_settled(r, inputs, source, names, out); !written.ok)
            return mending_failed(written.why);
    }
    v.facts.output = request.published;
    v.match = v.facts.match = true;
    observer.matched(matched);
    return v;
}
