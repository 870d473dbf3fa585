#include "published.h"

#include "io/input_file.h"
#include "io/output_file.h"
#include "evidence/report.h"
#include "text/texts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

// No hash file is anywhere near this long; a longer one is not a hash file.
constexpr std::uint64_t kMaxHashFile = 16 << 20;
constexpr std::size_t kChunk = 1 << 20;

std::string input_label(const std::vector<std::string>& names, int i)
{
    return texts::input_label(i, names[static_cast<std::size_t>(i)]);
}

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
std::string cannot_mend(const VerifyRun& run)
{
    if (run.output_is_stdout)
        return "出力ファイルが標準出力のため、書き直せません。";
    if (!run.out.in_place())
        return "出力ファイルがパイプか装置のため、書き直せません。";
    return {};
}

}  // namespace

PublishedFromFile read_published(const std::string& file, const std::vector<std::string>& names)
{
    const std::string unreadable = "ハッシュファイル " + file + " が読み込めません。";
    auto refused = [&](int why) {
        return PublishedFromFile{std::nullopt, texts::with_reason(unreadable, why, texts::Access::Read)};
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
        return {std::nullopt, "ハッシュファイル " + file + " に SHA-256 の行がありません。"};
    case Sha256Pick::Outcome::NoneNamed:
        return {std::nullopt, "ハッシュファイル " + file + " に出力ファイルか入力ファイルの名前の行がありません。"};
    case Sha256Pick::Outcome::Ambiguous:
        break;
    }
    return {std::nullopt, "ハッシュファイル " + file + " に同じ名前で違う SHA-256 の行があります。"};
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

Verified verify_published(RunHashes& hashes, const VerifyRun& run, const Voice& voice)
{
    const HashRequest& request = hashes.request();
    const int count = static_cast<int>(run.inputs.size());
    const bool check = run.output == nullptr;
    Verified v;
    v.facts.published = request.published;

    InputFile* inputs = run.held;
    std::optional<int> matching;
    for (std::size_t i = 0; i < hashes.inputs().size(); ++i) {
        // An input with unreadable bytes has no hash, and is never copied.
        const auto digest =
            hashes.input_absent(i) ? std::nullopt : finish_input_hash(hashes.inputs()[i], inputs[i]);
        v.facts.inputs.push_back(digest);
        if (!digest) {
            voice.error(input_label(run.inputs, static_cast<int>(i)) + " の SHA-256 が計算できません。");
        } else if (*digest == request.published) {
            voice.note(input_label(run.inputs, static_cast<int>(i)) + " は公開されたハッシュと一致します。");
            if (!matching)
                matching = static_cast<int>(i);
        }
    }

    if (!run.complete) {
        voice.error("修復作業が途中で終わったため、SHA-256 は照合しませんでした。");
        return v;
    }
    const std::string matched = check ? "修復すれば、出力ファイルは公開された SHA-256 と一致します。"
                                      : "出力ファイルは公開された SHA-256 と一致しました。";
    const std::string kept = check ? "" : "出力ファイルは多数決の結果のままです。";
    v.facts.output = hashes.output().digest();
    if (*v.facts.output == request.published) {
        v.match = v.facts.match = true;
        voice.result(matched);
        return v;
    }
    // The mismatch is said at once, unless quiet: then only when it stays.
    const std::string mismatch = check ? "多数決の結果の SHA-256 が公開された値と一致しません。"
                                       : "出力ファイルの SHA-256 が公開された値と一致しません。";
    voice.note(mismatch);
    auto stays = [&](const std::string& why) {
        if (voice.quiet)
            voice.error(mismatch);
        if (!why.empty())
            voice.error(why);
        return v;
    };
    // A mending that failed part way leaves the output neither the vote nor the
    // published file: its hash is not known any more.
    auto mending_failed = [&](const std::string& why) {
        v.write_failed = true;
        v.facts.output.reset();
        return stays(why);
    };

    // An input that is the published file is the answer, whatever the vote says.
    if (matching) {
        if (check) {
            v.match = v.facts.match = true;
            voice.result(matched);
            return v;
        }
        if (const std::string why = cannot_mend(run); !why.empty()) {
            v.write_failed = true;
            return stays(why);
        }
        std::uint64_t length = 0;
        const Mended copied = copy_input(inputs[*matching], *matching, run.inputs, run.out, request.published, &length);
        if (!copied.ok)
            return mending_failed(copied.why);
        voice.note("出力ファイルを" + input_label(run.inputs, *matching) + " と同じ内容にしました。");
        v.facts.output = request.published;
        v.facts.copied_input = *matching;
        v.output_length = length;
        v.match = v.facts.match = true;
        voice.result(matched);
        return v;
    }

    // The settling: the last stretches of damage, each the vote's bytes or an input's.
    const std::vector<ByteRange> last = run.damage.last_stretches();
    if (last.empty() || request.max_tries == 0) {
        if (last.empty())
            voice.note("入れ替えを試せる損傷箇所がありません。");
        return stays(kept);
    }
    std::vector<SettleStart> starts;
    for (const ByteRange& s : last)
        if (const Sha256* state = hashes.output().state_at(s.offset))
            starts.push_back({s, *state});
    SettleFacts settle;
    settle.max_tries = request.max_tries;
    settle.stretch_count = run.damage.stretch_count();
    settle.stretches_tried = starts.size();
    voice.note("損傷箇所の入れ替えを試します（" + grouped(settle.stretch_count) + " か所、最大 " +
               grouped(request.max_tries) + " 回）。");
    // The vote's bytes come back from the output as written, where it can be read.
    InputsSource source(inputs, count, run.damage.length(), check ? nullptr : &run.out, &hashes.absent_ranges());
    // On a terminal the tries are counted aloud, a few times a second.
    using Clock = std::chrono::steady_clock;
    Clock::time_point shown{};
    const SettleProgress progress = [&](std::uint64_t tries, std::uint64_t of) {
        if (!voice.progress || Clock::now() - shown < std::chrono::milliseconds(250))
            return;
        shown = Clock::now();
        voice.progress("試行 " + grouped(tries) + " / " + grouped(of));
    };
    SettleResult r = settle_by_hash(starts, settle.stretch_count == starts.size(), request.published, source,
                                    request.max_tries, progress);
    if (voice.progress)
        voice.progress("");
    std::vector<std::vector<unsigned char>> bytes = std::move(r.bytes);
    r.bytes.clear();
    settle.result = r;
    v.settle = settle;

    switch (r.end) {
    case SettleResult::End::Matched:
        break;
    case SettleResult::End::BudgetSpent:
        return stays(grouped(r.tries) + " 回試しましたが、公開された SHA-256 と一致する組み合わせは見つかりませんでした。" + kept);
    case SettleResult::End::AllTried:
        return stays("組み合わせをすべて（" + grouped(r.tries) + " 回）試しましたが、公開された SHA-256 と一致するものはありませんでした。" + kept);
    case SettleResult::End::ReadFailed:
        if (r.input >= 0)
            voice.error(texts::with_reason(
                texts::input_read_failed(r.input, run.inputs[static_cast<std::size_t>(r.input)]), r.error,
                texts::Access::Read));
        return stays("入力ファイルが読み直せないため、入れ替えを中止しました。" + kept);
    }

    voice.note(grouped(r.tries) + " 回目で公開された SHA-256 と一致しました。" + grouped(r.changed.size()) +
               " か所を入力ファイルのバイトにします。");
    for (const SettledStretch& c : r.changed)
        voice.note(texts::stretch_text(c.stretch.offset, c.stretch.length) + ": " +
                   input_label(run.inputs, c.inputs.front()));
    if (!check) {
        if (const std::string why = cannot_mend(run); !why.empty()) {
            v.write_failed = true;
            return stays(why);
        }
        r.bytes = std::move(bytes);
        if (const Mended written = write_settled(r, inputs, source, run.inputs, run.out); !written.ok)
            return mending_failed(written.why);
    }
    v.facts.output = request.published;
    v.match = v.facts.match = true;
    voice.result(matched);
    return v;
}
