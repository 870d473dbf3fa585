// SPDX-License-Identifier: MIT
// trivot-cli: the repair run from a shell. It makes the window's checks on the names,
// takes the confirmation's two acknowledgements as options, and answers the question
// at an undecided byte from the terminal or by a fixed rule.
//
// After every run it tells, input by input, how many bytes lost the vote, and on
// request writes the run's damage report (JSON) and damage map (SVG). Given a
// published SHA-256 it checks the output against it and lets the hash settle what
// the vote could not. --check does all of it and writes no output.
//
// Exit status:
//   0  the output was rebuilt without trouble, or, given a published SHA-256, it is
//      the published file (a check: a repair would be so);
//   1  the run ended with a failure (undecided bytes, stopped, a read or write
//      error), the output does not match the published SHA-256, or a report that was
//      asked for could not be written; the output keeps what was written up to then;
//   2  nothing was run: bad usage (bad hex for --sha256 included), a hash file that
//      cannot be read or names no hash, a refused name, a missing acknowledgement, an
//      input that could not be opened, an output that could not be created, or no
//      memory for the buffers. The output is untouched, and no report is written.

#include "checks.h"
#include "files.h"
#include "numtext.h"
#include "options.h"
#include "published.h"
#include "repair.h"
#include "damage_map.h"
#include "report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef TRIVOT_PRODUCT_VERSION
#error "TRIVOT_PRODUCT_VERSION is set by the build"
#endif

namespace {

enum Status { kClean = 0, kRunFailed = 1, kNotRun = 2 };

const char* const kDone = "修復作業は異常無く終了しました。";

// Every line gets the prefix, so that a reason on a second line can be found with
// the message it belongs to. A standard error that is gone (a closed pipe) fails
// quietly: the run goes on.
void error(const std::string& text)
{
    std::string lines;
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t nl = std::min(text.find('\n', from), text.size());
        lines += "trivot: " + text.substr(from, nl - from) + "\n";
        from = nl + 1;
    }
    std::fputs(lines.c_str(), stderr);
}

void usage_error(const std::string& text)
{
    error(text);
    error("使い方は trivot-cli --help で表示されます。");
}

// Returns the status to exit with when the arguments already ended the program
// (help, version, bad usage), nothing when the run should go on.
std::optional<int> parse(int argc, char** argv, Options& o)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    Parsed parsed = parse_options(args);
    switch (parsed.request) {
    case Request::Help:
        std::fputs(help_text().c_str(), stdout);
        return kClean;
    case Request::Version:
        std::puts("trivot-cli " TRIVOT_PRODUCT_VERSION);
        return kClean;
    case Request::Refused:
        usage_error(parsed.error);
        return kNotRun;
    case Request::Run:
        break;
    }
    o = std::move(parsed.options);
    return std::nullopt;
}

// The standard streams take part in the checks under names that reach them, so that
// "-" is compared with the other names as the file or pipe behind it.
std::string checked_input(const std::string& name) { return name == kStandardStream ? "/dev/stdin" : name; }
std::string checked_output(const std::string& name) { return name == kStandardStream ? "/dev/stdout" : name; }

// "-o -", "/dev/stdout", "/dev/fd/1", or the file the standard output was sent to:
// the output goes where the caller's redirection points, and nothing else may go there.
bool is_standard_output(const std::string& name)
{
    return name == kStandardStream || same_file(name, "/dev/stdout");
}

// Two names that will be one file: the same text, the same existing file, or the
// same place once the folders on the way are resolved (for a file yet to be made).
bool same_place(const std::string& a, const std::string& b)
{
    if (a == b || same_file(a, b))
        return true;
    std::error_code e1, e2, e3, e4;
    const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a, e1), e2);
    const auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, e3), e4);
    return !e1 && !e2 && !e3 && !e4 && ca == cb;
}

// Whether name could be written as a report, asked without touching anything.
bool report_writable(const std::string& name)
{
    struct stat st;
    if (::stat(name.c_str(), &st) == 0)
        return !S_ISDIR(st.st_mode) && ::access(name.c_str(), W_OK) == 0;
    const std::string folder = std::filesystem::path(name).parent_path().string();
    return ::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
}

// The reports are our own files: they may replace an earlier report without asking,
// but never be one of the inputs, the output or each other.
std::optional<std::string> refused_report(const Options& o)
{
    std::vector<const std::string*> reports;
    for (const auto* r : {&o.report, &o.report_svg})
        if (*r)
            reports.push_back(&**r);
    for (const std::string* r : reports) {
        for (const auto& in : o.inputs)
            if (same_place(*r, checked_input(in)))
                return "レポートファイル名と入力ファイル名が同じです。";
        if (o.output && same_place(*r, checked_output(*o.output)))
            return "レポートファイル名と出力ファイル名が同じです。";
    }
    if (reports.size() == 2 && same_place(*reports[0], *reports[1]))
        return "--report と --report-svg に同じファイル名が指定されています。";
    for (const std::string* r : reports)
        if (!report_writable(*r))
            return "レポートファイル " + *r + " が作成できません。";
    return std::nullopt;
}

// The confirmation's two acknowledgements. Reports every one that is missing.
bool acknowledged(const Options& o)
{
    // A check writes nothing: there is nothing to acknowledge.
    if (o.check)
        return true;
    bool ok = true;
    std::vector<std::string> names;
    for (const auto& name : o.inputs)
        names.push_back(checked_input(name));
    const std::int64_t first = file_size(names[0]);
    const bool sizes_differ = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return file_size(name) != first;
    });
    if (sizes_differ && !o.ignore_size) {
        error("入力ファイルのサイズが違います。承知の上なら --ignore-size を指定してください。");
        const std::vector<std::string> sizes = size_texts(names);
        for (std::size_t i = 0; i < names.size(); ++i)
            std::fprintf(stderr, "  %s  %s\n", sizes[i].c_str(), o.inputs[i].c_str());
        ok = false;
    }
    // The standard output is where the caller sent it, replacing or appending as the
    // caller chose: there is nothing of ours to spare.
    if (!is_standard_output(*o.output) && file_exists(*o.output) && !o.overwrite) {
        error("出力ファイル " + *o.output + " が存在します。上書きするなら --overwrite を指定してください。");
        ok = false;
    }
    return ok;
}

// At most this many undecided positions get a line of their own under a fixed rule;
// a copy of noise would otherwise write a line per byte into the log.
constexpr std::uint64_t kListedPositions = 10;

// An answer line longer than this is read to its end and taken as no answer.
constexpr std::size_t kAnswerLength = 64;

// Speaks for the run on the terminal: progress on standard error, messages as
// "trivot: " lines, the undecided-byte question answered by the chosen rule.
class CliHost : public RunHost {
public:
    // damage, when given, counts every piece of the run; hashes, when given, hashes
    // the output and the inputs (and needs damage).
    CliHost(Undecided mode, bool can_ask, bool quiet, bool show_progress, DamageCount* damage, RunHashes* hashes)
        : mode_(mode), can_ask_(can_ask), quiet_(quiet), show_progress_(show_progress), damage_(damage),
          hashes_(hashes)
    {
    }

    int message_box(const std::string& text, unsigned flags) override
    {
        clear_progress();
        if (flags & MB_YESNO) {
            const int answer = ask(text);
            if (answer != IDNO && damage_)
                stop_values_ = damage_->pending_values(offset_);
            return answer;
        }
        error(text);
        return IDOK;
    }
    void set_progress(const std::string& text) override { progress_ = text; }
    void set_total(const std::string& text) override { total_ = text; }
    void update() override { draw_progress(); }
    void process_messages() override { draw_progress(); }
    void undecided_at(std::uint64_t offset) override { offset_ = offset; }
    void piece_voted(const unsigned char* const* in, int, const unsigned char* out, std::size_t len,
                     std::uint64_t offset) override
    {
        if (damage_)
            damage_->piece(in, out, len, offset);
        if (hashes_)
            hashes_->piece(in, len);
    }
    void block_written(const unsigned char* data, std::uint64_t offset, std::size_t len) override
    {
        if (damage_)
            damage_->commit();
        if (hashes_)
            hashes_->block(data, len, offset, *damage_);
    }

    // What every input held where the run was stopped, when it is known.
    const std::optional<std::vector<unsigned char>>& stop_values() const { return stop_values_; }
    // How many undecided positions were met, when some had no line of their own.
    std::uint64_t total_if_unlisted() const { return met_ > listed_ ? met_ : 0; }
    void finish() { clear_progress(); }

private:
    int ask(const std::string& question)
    {
        ++met_;
        char where[64];
        std::snprintf(where, sizeof where, "オフセット %" PRIu64 " (0x%" PRIx64 "): ", offset_, offset_);
        const std::string prompt = std::string("trivot: ") + where + question;
        if (mode_ == Undecided::Count)
            return IDNO;
        if (mode_ == Undecided::Ask && can_ask_) {
            ++listed_;
            return ask_stdin(prompt);
        }
        // A fixed rule answers, and so does the default, Yes, when there is nobody to
        // ask: reading a file or a copy's data as answers would decide by chance.
        const bool stop = mode_ != Undecided::FF;
        // A stop ends the run: its line is its error message and shows even under -q.
        if (stop || (!quiet_ && met_ <= kListedPositions)) {
            ++listed_;
            const char* rule = mode_ == Undecided::FF     ? "n (--undecided=ff)"
                               : mode_ == Undecided::Stop ? "y (--undecided=stop)"
                                                          : "y (標準入力から答えを読めません)";
            std::fprintf(stderr, "%s %s\n", prompt.c_str(), rule);
        }
        return stop ? IDYES : IDNO;
    }

    // Yes, stopping, is the default button in the window: Enter and the end of the
    // input choose it here too.
    int ask_stdin(const std::string& prompt)
    {
        for (;;) {
            std::fprintf(stderr, "%s [Y/n] ", prompt.c_str());
            std::fflush(stderr);
            std::string line;
            bool too_long = false;
            char c;
            ssize_t n;
            while ((n = ::read(STDIN_FILENO, &c, 1)) == 1 || (n < 0 && errno == EINTR)) {
                if (n != 1)
                    continue;
                if (c == '\n')
                    break;
                if (line.size() < kAnswerLength)
                    line += c;
                else
                    too_long = true;
            }
            if (n == 0 && line.empty()) {
                std::fputc('\n', stderr);
                return IDYES;
            }
            if (n < 0)
                return IDYES;
            // A terminal has echoed the answer; one from a pipe is shown so that the
            // log reads as a dialogue.
            if (!isatty(STDIN_FILENO))
                std::fprintf(stderr, "%s\n", line.c_str());
            if (too_long)
                continue;
            line.erase(std::remove_if(line.begin(), line.end(), [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; }),
                       line.end());
            if (line.empty() || line == "y" || line == "Y" || line == "yes")
                return IDYES;
            if (line == "n" || line == "N" || line == "no")
                return IDNO;
        }
    }

    void draw_progress()
    {
        if (!show_progress_)
            return;
        const std::string text = progress_ + total_;
        std::fprintf(stderr, "\r\x1b[K%s", text.c_str());
        progress_shown_ = !text.empty();
    }
    void clear_progress()
    {
        if (progress_shown_)
            std::fputs("\r\x1b[K", stderr);
        progress_shown_ = false;
    }

    const Undecided mode_;
    const bool can_ask_;
    const bool quiet_;
    const bool show_progress_;
    bool progress_shown_ = false;
    std::string progress_, total_;
    std::uint64_t offset_ = 0;
    std::uint64_t met_ = 0, listed_ = 0;
    DamageCount* const damage_;
    RunHashes* const hashes_;
    std::optional<std::vector<unsigned char>> stop_values_;
};

// The summary after a run: for each input, the bytes on which it lost the vote, then
// the positions no two inputs settled, when there were any.
// A check also says where: the first ranges of each, then how many more.
void print_summary(const Options& o, const DamageCount& damage)
{
    constexpr std::size_t kShown = 10;
    auto where = [&](const std::vector<ByteRange>& ranges, std::uint64_t total) {
        if (!o.check)
            return;
        for (std::size_t n = 0; n < ranges.size() && n < kShown; ++n)
            error("  オフセット " + grouped(ranges[n].offset) + " から " + grouped(ranges[n].length) + " バイト");
        if (total > kShown)
            error("  ほか " + grouped(total - kShown) + " か所");
    };
    for (int i = 0; i < damage.count(); ++i) {
        error("入力ファイル[" + std::to_string(i + 1) + "] " + o.inputs[static_cast<std::size_t>(i)] + ": " +
              grouped(damage.lost(i)) + " バイト不一致");
        where(damage.ranges(i), damage.range_count(i));
    }
    if (damage.undecided() > 0) {
        error("多数決に失敗したバイト: " + grouped(damage.undecided()));
        where(damage.undecided_ranges(), damage.undecided_range_count());
    }
}

bool same_inode(const struct stat& a, const std::string& name)
{
    struct stat b;
    return ::stat(name.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes text into the report file name. The file is opened without truncating it
// and truncated only once it is known to be none of the inputs nor the output, so a
// name that became one of them (a link made during the run) loses nothing. Returns
// the message of a failure.
std::optional<std::string> write_report(const std::string& name, const std::string& text, const Options& o)
{
    const std::string cannot_create = "レポートファイル " + name + " が作成できません。";
    // O_NONBLOCK: a FIFO nobody reads is refused at once instead of waiting.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0)
        return texts::with_reason(cannot_create, errno, texts::Access::Write);
    struct stat st;
    std::optional<std::string> refused;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
        refused = cannot_create;
    for (const auto& in : o.inputs)
        if (!refused && same_inode(st, checked_input(in)))
            refused = "レポートファイル名と入力ファイル名が同じです。";
    if (!refused && o.output && same_inode(st, checked_output(*o.output)))
        refused = "レポートファイル名と出力ファイル名が同じです。";
    if (!refused && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)
        refused = texts::with_reason(cannot_create, errno, texts::Access::Write);
    if (refused) {
        ::close(fd);
        return refused;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int failure = 0;
    for (std::size_t done = 0; !failure && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        failure = n > 0 ? 0 : n < 0 ? errno : EIO;
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    if (!failure && S_ISREG(st.st_mode) && ::fdatasync(fd) != 0)
        failure = errno;
    if (::close(fd) != 0 && !failure)
        failure = errno;
    if (failure)
        return texts::with_reason("レポートファイル " + name + " への書き込みに失敗しました。", failure,
                                  texts::Access::Write);
    return std::nullopt;
}

// What the report says of how the run ended, from the run's own account.
RunFacts facts_of(const RunOutcome& outcome, const Options& o, const CliHost& host)
{
    using texts::Access;
    RunFacts facts;
    switch (outcome.end) {
    case RunEnd::Stopped:
        facts.end = ReportEnd::Stopped;
        facts.stop_offset = outcome.stop_offset;
        facts.stop_values = host.stop_values();
        facts.message = texts::kNoMajority;
        break;
    case RunEnd::ReadError:
        facts.end = ReportEnd::ReadError;
        facts.failed_input = outcome.input;
        facts.message = texts::with_reason(texts::input_read_failed(o.inputs[static_cast<std::size_t>(outcome.input)]),
                                           outcome.error, Access::Read);
        break;
    case RunEnd::WriteError:
        facts.end = ReportEnd::WriteError;
        facts.message = texts::with_reason(texts::kWriteFailed, outcome.error, Access::Write);
        break;
    default:
        facts.end = ReportEnd::ShortestCopy;
        break;
    }
    return facts;
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything is opened: a closed standard stream must not be taken by a copy
    // or the output.
    open_standard_descriptors();
    // A reader that goes away (a pipe closed early) makes writes fail with EPIPE,
    // which the run reports, instead of ending the program without a word.
    std::signal(SIGPIPE, SIG_IGN);

    Options o;
    if (auto status = parse(argc, argv, o))
        return *status;
    // The window refuses an empty field; an empty argument is refused the same way.
    if (auto text = o.check ? missing_input_name(o.inputs) : missing_name(o.inputs, o.output.value_or(""))) {
        usage_error(*text);
        return kNotRun;
    }
    std::vector<std::string> checked;
    for (const auto& name : o.inputs)
        checked.push_back(checked_input(name));
    // A check writes nothing: only the inputs are checked.
    if (auto text = o.check ? refused_input_name(checked) : refused_name(checked, checked_output(*o.output))) {
        error(*text);
        return kNotRun;
    }
    if (auto text = refused_report(o)) {
        error(*text);
        return kNotRun;
    }
    if (!acknowledged(o))
        return kNotRun;

    const int count = static_cast<int>(o.inputs.size());
    std::optional<RunHashes> hashes;
    if (o.hash()) {
        HashRequest request;
        request.hash_inputs = o.hash_inputs;
        request.max_tries = o.max_tries.value_or(256);
        if (o.sha256) {
            request.published = *parse_sha256_hex(*o.sha256);
        } else {
            std::vector<std::string> names;
            if (o.output)
                names.push_back(*o.output);
            names.insert(names.end(), o.inputs.begin(), o.inputs.end());
            const PublishedFromFile published = read_published(*o.sha256_file, names);
            if (!published.digest) {
                error(published.error);
                return kNotRun;
            }
            request.published = *published.digest;
        }
        hashes.emplace(request, count);
    }

    std::vector<ReportInput> report_inputs;
    for (std::size_t i = 0; i < o.inputs.size(); ++i)
        report_inputs.push_back({o.inputs[i], measured_size(checked[i])});

    // Nothing is counted when nobody will read the counts: the run keeps its full speed.
    std::unique_ptr<DamageCount> damage;
    if (!o.quiet || o.report || o.report_svg || o.check || hashes) {
        damage = std::make_unique<DamageCount>(count);
        if (hashes)
            damage->keep_last_stretches(stretches_within(hashes->request().max_tries));
    }

    // Answers come only from a person at a terminal or a program at the other end of a
    // pipe; a file or /dev/null on standard input holds none, and a copy read from
    // standard input is data, not answers.
    const bool stdin_is_data = std::find(o.inputs.begin(), o.inputs.end(), kStandardStream) != o.inputs.end();
    struct stat in_st;
    const bool stdin_answers = !stdin_is_data && ::fstat(STDIN_FILENO, &in_st) == 0 &&
                               (isatty(STDIN_FILENO) || S_ISFIFO(in_st.st_mode));
    // With a published hash an undecided byte is no reason to stop: the hash tells
    // whether the bytes written there, or one input's, are right. A check goes on and
    // counts them.
    const Undecided mode =
        o.check  ? Undecided::Count
        : hashes ? o.undecided.value_or(Undecided::FF)
                 : o.undecided.value_or(stdin_answers && isatty(STDIN_FILENO) ? Undecided::Ask : Undecided::Stop);

    const bool output_is_stdout = !o.check && is_standard_output(*o.output);

    CliHost host(mode, stdin_answers, o.quiet, !o.quiet && isatty(STDERR_FILENO), damage.get(),
                 hashes ? &*hashes : nullptr);
    RunOptions options;
    options.exclusive = !o.overwrite;
    options.standard_input = true;
    options.output_descriptor = output_is_stdout ? STDOUT_FILENO : -1;
    options.no_output = o.check;
    const RunOutcome outcome = RepairFiles(host, o.output.value_or(""), count, o.inputs.data(), options);
    host.finish();
    if (!outcome.ran())
        return kNotRun;
    int status = outcome.clean() ? kClean : kRunFailed;

    if (const std::uint64_t total = host.total_if_unlisted())
        error("多数決に失敗した位置: 合計 " + grouped(total) + " か所");

    if (damage) {
        damage->finish();
        if (!o.quiet)
            print_summary(o, *damage);
        RunFacts facts = facts_of(outcome, o, host);
        facts.program = "trivot-cli " TRIVOT_PRODUCT_VERSION;
        facts.inputs = report_inputs;
        facts.output = o.output.value_or("");
        facts.check = o.check;
        facts.output_length = outcome.output_length;
        facts.clean = outcome.clean();
        // Results go where the success message goes.
        auto say_result = [&](const std::string& text) {
            if (!o.quiet)
                std::fprintf(output_is_stdout ? stderr : stdout, "%s\n", text.c_str());
        };
        if (hashes) {
            const Voice voice{
                error,
                [&](const std::string& text) {
                    if (!o.quiet)
                        error(text);
                },
                say_result,
                o.quiet,
            };
            const VerifyRun run{o.inputs, o.check ? nullptr : &*o.output, output_is_stdout,
                                outcome.end == RunEnd::Complete, *damage};
            const Verified verified = verify_published(*hashes, run, voice);
            facts.hash = verified.facts;
            facts.settle = verified.settle;
            if (verified.output_length)
                facts.output_length = verified.output_length;
            // The published hash has the last word on a run that went to its end.
            if (run.complete)
                status = verified.match ? kClean : kRunFailed;
            if (verified.write_failed)
                status = kRunFailed;
        } else if (o.check && outcome.end == RunEnd::Complete && !outcome.clean()) {
            error("どの二つの入力ファイルも一致しないバイトがあるため、異常無く修復することはできません。");
        }
        // The map first, so that the report can tell the status a failed map made.
        if (o.report_svg) {
            if (auto failed = write_report(*o.report_svg, damage_map_svg(facts, *damage), o)) {
                error(*failed);
                status = kRunFailed;
            }
        }
        if (o.report) {
            facts.exit_status = status;
            if (auto failed = write_report(*o.report, report_json(facts, *damage), o)) {
                error(*failed);
                status = kRunFailed;
            }
        }
    }
    // When the output is the standard output, nothing else may go there. With a
    // published hash, its verdict has said it for a check.
    if (status == kClean && !o.quiet && !(o.check && hashes))
        std::fprintf(output_is_stdout ? stderr : stdout, "%s\n", o.check ? "多数決で異常無く修復できます。" : kDone);
    return status;
}
