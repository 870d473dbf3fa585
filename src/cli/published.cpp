#include "published.h"

#include "files.h"
#include "report.h"
#include "texts.h"

#include <unistd.h>

#include <algorithm>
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

// The inputs opened again, for what comes after the run: the rest of their hashes,
// the settling, the copy of a matching one. The standard input can be read again
// only where it is a file, at an offset; a pipe's reads will fail.
std::unique_ptr<InputFile[]> reopen(const std::vector<std::string>& names, std::vector<bool>& open)
{
    std::unique_ptr<InputFile[]> files(new InputFile[names.size()]);
    open.assign(names.size(), false);
    for (std::size_t i = 0; i < names.size(); ++i)
        open[i] = names[i] == kStandardStream ? files[i].open_descriptor(STDIN_FILENO) : files[i].open(names[i]);
    return files;
}

// Hashes the rest of input from where the pass left off to its end.
std::optional<Sha256Digest> finish_input_hash(Sha256 hash, InputFile& input)
{
    std::vector<unsigned char> buf(kChunk);
    for (;;) {
        bool error = false;
        const std::size_t n = input.read_at(buf.data(), buf.size(), hash.length(), &error);
        if (error)
            return std::nullopt;
        if (n == 0)
            return hash.digest();
        hash.update(buf.data(), n);
    }
}

// Makes the output a copy of input, hashing what it copies. The output keeps the
// vote until the copy begins.
bool copy_input(InputFile& input, OutputFile& out, const Sha256Digest& published, std::uint64_t* length)
{
    std::vector<unsigned char> buf(kChunk);
    Sha256 hash;
    for (;;) {
        bool error = false;
        const std::size_t n = input.read_at(buf.data(), buf.size(), hash.length(), &error);
        if (error)
            return false;
        if (n == 0)
            break;
        if (out.write_at(buf.data(), n, hash.length()) != n)
            return false;
        hash.update(buf.data(), n);
    }
    *length = hash.length();
    return hash.digest() == published && out.resize(hash.length()) && out.flush();
}

// Writes the settled stretches into the output, each from the input that holds it.
bool write_settled(const std::vector<SettledStretch>& changed, InputFile* inputs, OutputFile& out)
{
    std::vector<unsigned char> buf(kChunk);
    for (const SettledStretch& c : changed) {
        InputFile& from = inputs[c.inputs.front()];
        for (std::uint64_t at = c.stretch.offset; at < c.stretch.end();) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, c.stretch.end() - at));
            bool error = false;
            if (from.read_at(buf.data(), n, at, &error) != n || error || out.write_at(buf.data(), n, at) != n)
                return false;
            at += n;
        }
    }
    return out.flush();
}

}  // namespace

PublishedFromFile read_published(const std::string& file, const std::vector<std::string>& names)
{
    const std::string unreadable = "ハッシュファイル " + file + " が読み込めません。";
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {std::nullopt, unreadable};
    std::string text;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxHashFile)
            return {std::nullopt, unreadable};
    }
    if (in.bad())
        return {std::nullopt, unreadable};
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
      inputs_(request.hash_inputs ? static_cast<std::size_t>(count) : 0)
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

    std::vector<bool> open;
    std::unique_ptr<InputFile[]> inputs = reopen(run.inputs, open);
    std::optional<int> matching;
    for (std::size_t i = 0; i < hashes.inputs().size(); ++i) {
        const auto digest = open[i] ? finish_input_hash(hashes.inputs()[i], inputs[i]) : std::nullopt;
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
    const std::string cannot_mend = "出力ファイルが標準出力のため、書き直せません。";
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

    // An input that is the published file is the answer, whatever the vote says.
    if (matching) {
        if (check) {
            v.match = v.facts.match = true;
            voice.result(matched);
            return v;
        }
        if (run.output_is_stdout) {
            v.write_failed = true;
            return stays(cannot_mend);
        }
        OutputFile out;
        std::uint64_t length = 0;
        if (!out.open_in_place(*run.output, inputs.get(), count) ||
            !copy_input(inputs[*matching], out, request.published, &length) || !out.close()) {
            v.write_failed = true;
            return stays(texts::kWriteFailed);
        }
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
    InputsSource source(inputs.get(), count, run.damage.length());
    if (std::find(open.begin(), open.end(), false) != open.end())
        settle.result.end = SettleResult::End::ReadFailed;
    else
        settle.result = settle_by_hash(starts, settle.stretch_count == starts.size(), request.published, source,
                                       request.max_tries);
    const SettleResult& r = settle.result;
    v.settle = settle;

    switch (r.end) {
    case SettleResult::End::Matched:
        break;
    case SettleResult::End::BudgetSpent:
        return stays(grouped(r.tries) + " 回試しましたが、公開された SHA-256 と一致する組み合わせは見つかりませんでした。" + kept);
    case SettleResult::End::AllTried:
        return stays("組み合わせをすべて（" + grouped(r.tries) + " 回）試しましたが、公開された SHA-256 と一致するものはありませんでした。" + kept);
    case SettleResult::End::ReadFailed:
        return stays("入力ファイルが読み直せないため、入れ替えを中止しました。" + kept);
    }

    voice.note(grouped(r.tries) + " 回目で公開された SHA-256 と一致しました。" + grouped(r.changed.size()) +
               " か所を入力ファイルのバイトにします。");
    for (const SettledStretch& c : r.changed)
        voice.note(texts::stretch_text(c.stretch.offset, c.stretch.length) + ": " +
                   input_label(run.inputs, c.inputs.front()));
    if (!check) {
        if (run.output_is_stdout) {
            v.write_failed = true;
            return stays(cannot_mend);
        }
        OutputFile out;
        if (!out.open_in_place(*run.output, inputs.get(), count) || !write_settled(r.changed, inputs.get(), out) ||
            !out.close()) {
            v.write_failed = true;
            return stays(texts::kWriteFailed);
        }
    }
    v.facts.output = request.published;
    v.match = v.facts.match = true;
    voice.result(matched);
    return v;
}
