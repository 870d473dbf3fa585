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
//      error, an input that changed during the run, an output no longer at its name,
//      a copy of no known size that ended before the others' sizes), the output does
//      not match the published SHA-256, a report that was asked for could not be
//      written, the standard output could not be written, or a check found copies of
//      different sizes without --ignore-size; the output keeps what was written up to
//      then;
//   2  nothing was run: bad usage (bad hex for --sha256 included), a hash file that
//      cannot be read or names no hash, a refused name (a standard stream that was
//      closed or an output on a terminal named as data, an output that is a link to
//      nothing), a missing acknowledgement, an input that could not be opened, an
//      output that could not be created, or no memory for the buffers. The output is
//      untouched, and no report is written. --help and --version that could not be
//      written end with 2 too.
//   128 + n: ended by the signal n (SIGINT, SIGTERM, SIGHUP) once the reports asked
//      for said the run was cut; a shell sees the program killed by it.

#include "names/checks.h"
#include "cli_host.h"
#include "evidence/damage_map.h"
#include "hash/verify.h"
#include "io/file_names.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "io/standard_streams.h"
#include "name_checks.h"
#include "text/hash_texts.h"
#include "text/cli_texts.h"
#include "options.h"
#include "run/session.h"
#include "report_files.h"
#include "signals.h"
#include "summary.h"
#include "terminal.h"
#include "text/texts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#ifndef TRIVOT_PRODUCT_VERSION
#error "TRIVOT_PRODUCT_VERSION is set by the build"
#endif

namespace {

enum Status { kClean = 0, kRunFailed = 1, kNotRun = 2 };


void usage_error(const std::string& text)
{
    error(text);
    error(texts::kSeeHelp);
}

// Returns the status to exit with when the arguments already ended the program
// (help, version, bad usage), nothing when the run should go on.
std::optional<int> parse(int argc, char** argv, const ClosedStreams& closed, Options& o)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    Parsed parsed = parse_options(args);
    // What was asked for would go to the /dev/null put on a closed standard output.
    if ((parsed.request == Request::Help || parsed.request == Request::Version) && closed.output) {
        error(texts::with_reason(texts::kStdoutUnwritable, EBADF, texts::Access::Write));
        return kNotRun;
    }
    switch (parsed.request) {
    case Request::Help:
        say(stdout, help_text());
        return kClean;
    case Request::Version:
        say(stdout, "trivot-cli " TRIVOT_PRODUCT_VERSION "\n");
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

// The names the window refuses, a report that would be one of the files, and the
// confirmation's acknowledgements; each refusal said. True when the run may go on.
bool names_accepted(const Options& o, const ClosedStreams& closed)
{
    // The window refuses an empty field; an empty argument is refused the same way.
    if (auto text = o.check ? missing_input_name(o.inputs) : missing_name(o.inputs, o.output.value_or(""))) {
        usage_error(*text);
        return false;
    }
    std::vector<std::string> checked;
    for (const auto& name : o.inputs)
        checked.push_back(checked_input(name));
    std::vector<std::string> reports;
    for (const auto* r : {&o.report, &o.report_svg})
        if (*r)
            reports.push_back(**r);
    if (auto text = refused_stream(o.inputs, o.check ? std::nullopt : o.output, reports, closed)) {
        error(*text);
        return false;
    }
    // A check writes nothing: only the inputs are checked, and nothing is acknowledged.
    std::optional<std::string> text = o.check ? refused_input_name(checked) : refused_name(checked, checked_output(*o.output));
    if (!text)
        text = refused_report(reports, o.inputs, o.output, o.sha256_file);
    if (text)
        error(*text);
    return !text && (o.check || acknowledged(o.inputs, *o.output, o.ignore_size, o.overwrite));
}

// The published hash and what to do with it; none, its refusal said, when the hash
// file names none.
std::optional<HashRequest> published_request(const Options& o)
{
    HashRequest request;
    request.hash_inputs = o.hash_inputs;
    request.max_tries = o.max_tries.value_or(256);
    if (o.sha256 || o.hash_text) {
        request.published = parse_hash_argument(o.sha256 ? "sha256:" + *o.sha256 : *o.hash_text).hash;
        return request;
    }
    std::vector<std::string> names;
    if (o.output)
        names.push_back(*o.output);
    names.insert(names.end(), o.inputs.begin(), o.inputs.end());
    // A DAT that names none of the files may still have one rom of input 1's size.
    std::optional<std::uint64_t> size;
    struct stat st;
    if (!o.inputs.empty() && o.inputs.front() != kStandardStream && ::stat(o.inputs.front().c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
        size = static_cast<std::uint64_t>(st.st_size);
    PublishedFromFile published = read_published(*o.sha256_file, names, size, o.hash_file_any);
    if (!published.request) {
        error(published.error);
        return std::nullopt;
    }
    published.request->hash_inputs = request.hash_inputs;
    published.request->max_tries = request.max_tries;
    return published.request;
}

// What is done at an undecided byte. Answers come only from a person at a terminal
// or a program at the other end of a pipe; a file or /dev/null on standard input
// holds none, and a copy read from standard input is data, not answers.
Undecided undecided_rule(const Options& o, bool hashed, bool& stdin_answers)
{
    const bool stdin_is_data = std::find(o.inputs.begin(), o.inputs.end(), kStandardStream) != o.inputs.end();
    struct stat in_st;
    stdin_answers = !stdin_is_data && ::fstat(STDIN_FILENO, &in_st) == 0 &&
                    (isatty(STDIN_FILENO) || S_ISFIFO(in_st.st_mode));
    // With a published hash an undecided byte is no reason to stop: the hash tells
    // whether the bytes written there, or one input's, are right. A check goes on and
    // counts them.
    return o.check  ? Undecided::Count
           : hashed ? o.undecided.value_or(Undecided::FF)
                    : o.undecided.value_or(stdin_answers && isatty(STDIN_FILENO) ? Undecided::Ask : Undecided::Stop);
}

// Everything that decides the exit status.
struct Verdict {
    bool ran = false;           // the output was opened: a run took place
    bool clean = false;         // the run's own account
    bool held_changed = false;  // an input changed during the run, or the output left its name
    std::optional<bool> match;  // a published hash's verdict on a run that went to its end
    bool failed_after = false;  // mending the output or writing the map failed
    bool sizes_refused = false; // a check of copies whose sizes differ, without --ignore-size
    bool stream_short = false;  // a copy of no known size ended before the others' sizes
    int signal = 0;             // the signal that cut the program
};

// The exit status, as the top of this file documents it.
int exit_status(const Verdict& v)
{
    if (!v.ran)
        return kNotRun;
    // As a shell tells a program the signal killed.
    if (v.signal)
        return 128 + v.signal;
    // Not even a matching hash makes good a copy that changed as it was read, or an
    // output the user will not find at its name.
    if (v.failed_after || v.held_changed || v.sizes_refused || v.stream_short)
        return kRunFailed;
    if (v.match)
        return *v.match ? kClean : kRunFailed;
    return v.clean ? kClean : kRunFailed;
}

// Results go where the success message goes: nothing else may go to a standard output
// that carries the output or a report.
void say_result(const Options& o, bool stdout_taken, const std::string& text)
{
    if (!o.quiet)
        say(stdout_taken ? stderr : stdout, text + "\n");
}

bool report_on_stdout(const Options& o)
{
    return (o.report && is_standard_output(*o.report)) || (o.report_svg && is_standard_output(*o.report_svg));
}

// The verification heard at the terminal: errors always, notes unless quiet, the match
// where the success message goes, and the settling's tries counted aloud a few times a
// second where the progress shows.
class TerminalVerify : public VerifyObserver {
public:
    TerminalVerify(const Options& o, bool stdout_taken, CliHost& host) : o_(o), stdout_taken_(stdout_taken), host_(host)
    {
    }
    void error(const std::string& text) override { ::error(text); }
    void note(const std::string& text) override
    {
        if (!o_.quiet)
            ::error(text);
    }
    void matched(const std::string& text) override { say_result(o_, stdout_taken_, text); }
    // Quiet, the mismatch is said only when it stays.
    void mismatch_stays(const std::string& mismatch) override
    {
        if (o_.quiet)
            ::error(mismatch);
    }
    void settling(std::uint64_t tries, std::uint64_t of) override
    {
        if (Clock::now() - shown_ < std::chrono::milliseconds(250))
            return;
        shown_ = Clock::now();
        host_.set_progress(texts::settle_tries(tries, of));
        host_.update();
    }
    void settled() override
    {
        host_.set_progress("");
        host_.update();
        host_.finish();
    }

private:
    using Clock = std::chrono::steady_clock;
    const Options& o_;
    const bool stdout_taken_;
    CliHost& host_;
    Clock::time_point shown_{};
};

// The run's options as the arguments give them; the observers are added by the caller.
RunOptions run_options(const Options& o, bool output_is_stdout)
{
    RunOptions options;
    options.exclusive = !o.overwrite;
    options.standard_input = true;
    options.output_descriptor = output_is_stdout ? STDOUT_FILENO : -1;
    options.no_output = o.check;
    options.reading.stop_at_errors = o.stop_at_read_errors;
    options.reading.reread_seconds = o.reread_seconds.value_or(30);
    return options;
}

// How the vote ended where the run's own messages did not say it: a signal that cut it,
// and the undecided positions that had no line of their own.
void say_vote_end(const RunOutcome& voted, const CliHost& host)
{
    if (voted.end == RunEnd::Interrupted)
        error(texts::interrupted_by(signal_name(caught_signal())));
    if (const std::uint64_t total = host.total_if_unlisted(voted.undecided))
        error(texts::undecided_total(total));
}

// After the vote, with the run's files still held: the summary of its damage and the
// published hash's verdict, which mends the output through the files the session holds.
std::optional<Verified> account_for_run(const Options& o, RunSession& session, DamageCount& damage,
                                        RunHashes* hashes, bool stdout_taken, CliHost& host)
{
    const RunOutcome& outcome = session.outcome();
    damage.finish();
    if (!o.quiet)
        print_summary(o.inputs, damage, o.check);
    print_absent(o.inputs, outcome.reading);
    if (!hashes) {
        if (o.check && outcome.end == RunEnd::Complete && !outcome.clean())
            error(texts::kCheckUndecided);
        return std::nullopt;
    }
    // A run cut by a signal is not verified: the hashes of the inputs' rest would keep
    // the program from ending.
    if (caught_signal())
        return std::nullopt;
    TerminalVerify observer(o, stdout_taken, host);
    return verify_published(session, *hashes, damage, observer);
}

// What decides the exit status of a run that took place, once it has let go of its files.
Verdict run_verdict(const RunOutcome& outcome, const std::optional<Verified>& verified, bool sizes_refused)
{
    Verdict verdict;
    verdict.ran = outcome.ran();
    verdict.clean = outcome.clean();
    verdict.held_changed = !outcome.changed_inputs.empty() || outcome.output_gone;
    verdict.sizes_refused = sizes_refused;
    if (verified) {
        // The published hash has the last word on a run that went to its end.
        if (outcome.end == RunEnd::Complete)
            verdict.match = verified->match;
        verdict.failed_after = verified->write_failed;
    }
    // A signal during the verification cuts the program as one during the run does.
    verdict.signal = caught_signal();
    return verdict;
}

// The files a report must not be: those the session held, and the hash file.
TakenFiles taken_files(const Options& o, const RunSession& session)
{
    TakenFiles taken;
    for (int i = 0; i < session.count(); ++i)
        if (const auto id = session.named_input(i))
            taken.inputs.push_back(*id);
    taken.output = session.named_output();
    taken.hash_file = o.sha256_file;
    return taken;
}

// The facts the report files tell, once the run has let go of its files.
RunFacts run_facts(const Options& o, const RunOutcome& outcome, std::vector<ReportInput> report_inputs,
                   const std::optional<Verified>& verified, const Verdict& verdict)
{
    RunFacts facts = report_facts(outcome, std::move(report_inputs), o.output, o.check);
    if (verified) {
        facts.hash = verified->facts;
        facts.settle = verified->settle;
        if (verified->output_length)
            facts.output_length = verified->output_length;
    }
    // A signal cuts the program: the reports say so.
    if (verdict.signal) {
        facts.outcome.end = RunEnd::Interrupted;
        facts.signal = signal_name(verdict.signal);
    }
    facts.clean = facts.clean && !verdict.sizes_refused && !verdict.stream_short && !verdict.signal;
    // A copy of no known size that ended before the others ended early as a file cut
    // short did: the report says which, as it does for those.
    if (verdict.stream_short)
        for (std::size_t i = 0; i < facts.inputs.size(); ++i)
            if (!facts.inputs[i].size)
                facts.outcome.ended_early.push_back(static_cast<int>(i));
    return facts;
}

// Writes one report file; false, its failure said, when it could not be written.
bool report_written(const std::string& name, const std::string& text, const TakenFiles& taken)
{
    if (auto failed = write_report(name, text, taken)) {
        error(*failed);
        return false;
    }
    return true;
}

// A copy of no known size (a pipe, a character device) that ended before the shortest
// of the copies whose size was known (inputs: the sizes as the run opened them): the
// output has only its length. --ignore-size cannot have agreed to that, as no size
// could be compared before the run: each such copy is said with the lengths, and the
// run is not clean. True when one was.
bool stream_ended_short(const std::vector<ReportInput>& inputs, const RunOutcome& outcome)
{
    if (outcome.end != RunEnd::Complete)
        return false;
    std::optional<std::uint64_t> known;
    for (const ReportInput& in : inputs)
        if (in.size)
            known = std::min(known.value_or(*in.size), *in.size);
    if (!known || outcome.output_length >= *known)
        return false;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (!inputs[i].size)
            error(texts::stream_ended_short(static_cast<int>(i), inputs[i].name, outcome.output_length, *known));
    return true;
}

// Returns status once what was written to the standard output is out: a failed write
// there (a full disk, /dev/full) is said, as coreutils' close_stdout does, and fails
// the run (1) or the help and version asked for (2).
int with_stdout_closed(int status, bool asked_only)
{
    // An earlier write's reason stands when the flush has nothing left to fail on.
    int why = stdout_write_error();
    bool failed = std::ferror(stdout);
    if (std::fflush(stdout) != 0) {
        failed = true;
        why = errno;
    }
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        why = errno;
    }
    if (!failed)
        return status;
    error(texts::with_reason(texts::kStdoutUnwritable, why, texts::Access::Write));
    return asked_only ? kNotRun : std::max<int>(status, kRunFailed);
}

int run_program(int argc, char** argv, bool& asked_only);

}  // namespace

int main(int argc, char** argv)
{
    bool asked_only = false;
    const int status = run_program(argc, argv, asked_only);
    return with_stdout_closed(status, asked_only);
}

namespace {

int run_program(int argc, char** argv, bool& asked_only)
{
    // Before anything is opened: a closed standard stream must not be taken by a copy
    // or the output.
    const ClosedStreams closed = open_standard_descriptors();
    use_locale();
    // A reader that goes away (a pipe closed early) makes writes fail with EPIPE,
    // which the run reports, instead of ending the program without a word.
    std::signal(SIGPIPE, SIG_IGN);
    // A write past the file size limit (ulimit -f) then fails with EFBIG, which the run
    // reports with its reason and a report, instead of the signal ending the program.
    std::signal(SIGXFSZ, SIG_IGN);

    // Parse and check.
    Options o;
    if (auto status = parse(argc, argv, closed, o)) {
        asked_only = true;
        return *status;
    }
    if (!names_accepted(o, closed))
        return kNotRun;
    std::optional<HashRequest> request;
    if (o.hash() && !(request = published_request(o)))
        return kNotRun;

    const int count = static_cast<int>(o.inputs.size());
    const bool output_is_stdout = !o.check && is_standard_output(*o.output);
    const bool stdout_taken = output_is_stdout || report_on_stdout(o);
    RunOptions options = run_options(o, output_is_stdout);
    // Nothing is counted when nobody will read the counts: the run keeps its full speed.
    std::optional<DamageCount> damage;
    std::optional<RunHashes> hashes;
    if (!o.quiet || o.report || o.report_svg || o.check || request) {
        damage.emplace(count);
        options.observers.push_back(&*damage);
    }
    if (request) {
        damage->keep_last_stretches(stretches_within(settle_budget(*request)));
        hashes.emplace(*request, count, *damage);
        options.observers.push_back(&*hashes);
    }

    // Differing sizes are the repair's refusal and a check's verdict.
    const bool sizes_refused = o.check && !check_sizes(o.inputs, o.ignore_size, o.quiet);

    bool stdin_answers = false;
    const Undecided rule = undecided_rule(o, request.has_value(), stdin_answers);
    CliHost host(rule, stdin_answers, o.quiet, !o.quiet && isatty(STDERR_FILENO));
    host.set_inputs(o.inputs);
    // From here a signal cuts the run between two pieces and the reports say so; before,
    // nothing was written and the default action ends the program.
    catch_interruptions();

    // Open.
    RunSession session(host, o.output.value_or(""), count, o.inputs.data(), std::move(options));
    if (!session.open().ran()) {
        host.finish();
        if (const int signal = caught_signal())
            end_by_signal(signal);
        return kNotRun;
    }
    // The sizes as the run opened the inputs: no name is looked up again.
    std::vector<ReportInput> report_inputs;
    for (int i = 0; i < count; ++i)
        report_inputs.push_back({o.inputs[static_cast<std::size_t>(i)], session.input(i).size()});

    // Vote, verify, close.
    const RunOutcome& voted = session.vote();
    host.finish();
    say_vote_end(voted, host);
    const std::optional<Verified> verified =
        damage ? account_for_run(o, session, *damage, hashes ? &*hashes : nullptr, stdout_taken, host)
               : std::nullopt;
    const RunOutcome& outcome = session.close();
    host.finish();
    const bool stream_short = stream_ended_short(report_inputs, outcome);

    // Report: the map first, so that the report can tell the status a failed map made.
    Verdict verdict = run_verdict(outcome, verified, sizes_refused);
    verdict.stream_short = stream_short;
    std::optional<RunFacts> facts;
    const TakenFiles taken = taken_files(o, session);
    if (damage) {
        facts = run_facts(o, outcome, std::move(report_inputs), verified, verdict);
        if (o.report_svg && !report_written(*o.report_svg, damage_map_svg(*facts, *damage), taken))
            verdict.failed_after = true;
    } else {
        print_absent(o.inputs, outcome.reading);
    }
    // The one exit status, which the report tells.
    const int status = exit_status(verdict);
    bool report_failed = false;
    if (damage && o.report) {
        facts->exit_status = status;
        report_failed = !report_written(*o.report, report_json(*facts, *damage), taken);
    }
    if (const int signal = caught_signal())
        end_by_signal(signal);
    // A report that could not be written tells no status, and fails the run.
    if (report_failed)
        return kRunFailed;
    // With a published hash, its verdict has said it for a check.
    if (status == kClean && !(o.check && hashes))
        say_result(o, stdout_taken, o.check ? texts::kCheckClean : texts::kDone);
    return status;
}

}  // namespace
