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
#include "cli_host.h"
#include "damage_map.h"
#include "files.h"
#include "name_checks.h"
#include "published.h"
#include "repair.h"
#include "report_files.h"
#include "summary.h"
#include "terminal.h"
#include "texts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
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

struct Options {
    std::vector<std::string> inputs;
    std::optional<std::string> output;
    bool ignore_size = false;
    bool overwrite = false;
    bool quiet = false;
    std::optional<Undecided> undecided;  // unset: ask at a terminal, else stop
    std::optional<std::string> report, report_svg;
    std::optional<std::string> sha256, sha256_file;
    bool hash_inputs = false;
    std::optional<std::uint64_t> max_tries;
    bool check = false;
    bool hash() const { return sha256 || sha256_file; }
};

void usage_error(const std::string& text)
{
    error(text);
    error("使い方は trivot-cli --help で表示されます。");
}

void print_help()
{
    std::fputs(
        "使い方: trivot-cli [オプション] 入力1 入力2 入力3 [入力...] -o 出力\n"
        "\n"
        "同じファイルの破損したコピーを三つ以上読み、バイトごとに多数決を取って\n"
        "正しいファイルを出力に作り直します。入力ファイルには書き込みません。\n"
        "入力の一つを \"-\" とすると標準入力から、出力を \"-\" とすると標準出力へ\n"
        "書きます。\n"
        "\n"
        "オプション:\n"
        "  -o, --output=出力     出力ファイル名（-o 出力、-o出力、--output 出力 も可）\n"
        "      --ignore-size     入力ファイルのサイズが違うことを承知している。\n"
        "                        出力は一番短い入力と同じ長さになります。\n"
        "      --overwrite       出力ファイルが存在するが、上書きする。\n"
        "      --undecided=方法  どの二つの入力も一致しないバイトの扱い:\n"
        "                          ask   中止するか尋ねる。Enter か y で中止、n ならそこに\n"
        "                                0xFF を書いて続ける。標準入力が端末のときの既定。\n"
        "                                答えは端末かパイプからだけ読み、読めなければ stop\n"
        "                          stop  中止する。それ以外のときの既定\n"
        "                          ff    中止せず、そこに 0xFF を書いて続ける\n"
        "                        stop と ff では最初の 10 か所だけを 1 行ずつ表示し、\n"
        "                        合計を最後に表示する\n"
        "      --report=ファイル 修復作業のレポートを JSON でファイルに書く\n"
        "      --report-svg=ファイル\n"
        "                        損傷マップを SVG でファイルに書く\n"
        "      --sha256=16進数   公開された SHA-256（64 桁）と出力ファイルを照合する。\n"
        "                        一致しなければ、損傷箇所を入力ファイルのバイトに\n"
        "                        入れ替えて一致する組み合わせを探し、出力ファイルに書く。\n"
        "                        --undecided の既定は ff になる\n"
        "      --sha256-file=ファイル\n"
        "                        sha256sum の出力から公開された SHA-256 を読む（出力か\n"
        "                        入力と同じ名前の行、なければただ一つの行）\n"
        "      --hash-inputs     入力ファイルごとの SHA-256 も計算し、公開された値と\n"
        "                        一致する入力ファイルがあれば、それを出力ファイルにする\n"
        "      --max-tries=N     入れ替えを試す回数の上限（既定 256）\n"
        "      --check           出力ファイルを書かずに、修復できるかどうかと、どの\n"
        "                        入力ファイルのどこが損傷しているかを調べる（-o は不要）\n"
        "  -q, --quiet           エラー以外を表示しない（多数決に失敗した位置は合計だけ）\n"
        "  -h, --help            この説明を表示して終了する\n"
        "      --version         版を表示して終了する\n"
        "      --                以降の引数は \"-\" で始まってもファイル名とする\n"
        "\n"
        "標準エラー出力が端末なら、そこに進み具合を表示します。エラーは\n"
        "\"trivot: \" に続けて標準エラー出力に、失敗の理由があれば次の行に、成功の知らせは\n"
        "標準出力に出ます（出力ファイルが標準出力なら標準エラー出力に）。出力ファイルは\n"
        "装置に書き込み終えてから成功とします。--overwrite がなければ、確認の後に現れた\n"
        "同じ名前のファイルも上書きしません。\n"
        "修復作業の後、入力ファイルごとに多数決と違ったバイトの数を標準エラー出力に\n"
        "表示します。レポートと損傷マップは、修復作業が失敗や中止で終わっても書きます。\n"
        "\n"
        "終了ステータス:\n"
        "  0  修復作業は異常無く終了した。SHA-256 の指定があれば、出力ファイルがそれと\n"
        "     一致した（--check では、修復すればそうなる）\n"
        "  1  修復作業が失敗で終わった（多数決の失敗、中止、読み込みまたは書き込みの\n"
        "     失敗）か、出力ファイルが公開された SHA-256 と一致しないか、レポートが\n"
        "     書けなかった。出力ファイルにはそこまでに書いた内容が残る\n"
        "  2  修復作業をしなかった（使い方の誤り、ハッシュファイルが読めない、\n"
        "     ファイル名の検査で不合格、\n"
        "     --ignore-size か --overwrite が必要、入力ファイルがオープンできない、\n"
        "     出力ファイルが作成できない、メモリ不足）。出力ファイルには触れておらず、\n"
        "     レポートも書かない\n",
        stdout);
}

// Returns the status to exit with when the arguments already ended the program
// (help, version, bad usage), nothing when the run should go on.
std::optional<int> parse(int argc, char** argv, Options& o)
{
    auto set_output = [&](std::optional<std::string> value) -> std::optional<int> {
        if (!value) {
            usage_error("出力ファイル名が指定されていません。");
            return kNotRun;
        }
        if (o.output) {
            usage_error("出力ファイル名が二つ以上指定されています。");
            return kNotRun;
        }
        o.output = std::move(value);
        return std::nullopt;
    };
    auto set_undecided = [&](std::optional<std::string> value) -> std::optional<int> {
        if (value == "ask")
            o.undecided = Undecided::Ask;
        else if (value == "stop")
            o.undecided = Undecided::Stop;
        else if (value == "ff")
            o.undecided = Undecided::FF;
        else {
            usage_error("--undecided には ask、stop、ff のどれかを指定してください。");
            return kNotRun;
        }
        return std::nullopt;
    };

    auto set_report = [&](std::optional<std::string>& slot, std::optional<std::string> value) -> std::optional<int> {
        if (!value || value->empty()) {
            usage_error("レポートファイル名が指定されていません。");
            return kNotRun;
        }
        if (slot) {
            usage_error("レポートファイル名が二つ以上指定されています。");
            return kNotRun;
        }
        slot = std::move(value);
        return std::nullopt;
    };

    auto set_sha256 = [&](std::optional<std::string>& slot, std::optional<std::string> value) -> std::optional<int> {
        if (o.hash()) {
            usage_error("公開された SHA-256 が二つ以上指定されています。");
            return kNotRun;
        }
        if (&slot == &o.sha256 && (!value || !parse_sha256_hex(*value))) {
            usage_error("--sha256 には 64 桁の16進数を指定してください。");
            return kNotRun;
        }
        if (!value || value->empty()) {
            usage_error("ハッシュファイル名が指定されていません。");
            return kNotRun;
        }
        slot = std::move(value);
        return std::nullopt;
    };
    auto set_max_tries = [&](std::optional<std::string> value) -> std::optional<int> {
        std::uint64_t n = 0;
        const char* end = value ? value->data() + value->size() : nullptr;
        if (!value || value->empty() || std::from_chars(value->data(), end, n).ptr != end) {
            usage_error("--max-tries には 0 以上の整数を指定してください。");
            return kNotRun;
        }
        o.max_tries = n;
        return std::nullopt;
    };

    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 < argc)
                return argv[++i];
            return std::nullopt;
        };
        std::optional<int> status;

        // A lone "-" is a name, as it is to most tools.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            o.inputs.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg[1] != '-') {
            // Short options, possibly bundled: -q, -h, -oFILE, -qo FILE.
            for (std::size_t j = 1; j < arg.size() && !status; ++j) {
                if (arg[j] == 'q') {
                    o.quiet = true;
                } else if (arg[j] == 'h') {
                    print_help();
                    return kClean;
                } else if (arg[j] == 'o') {
                    status = set_output(j + 1 < arg.size() ? arg.substr(j + 1) : next());
                    break;
                } else {
                    usage_error(std::string("不明なオプションです: -") + arg[j]);
                    return kNotRun;
                }
            }
        } else if (arg == "--help") {
            print_help();
            return kClean;
        } else if (arg == "--version") {
            std::puts("trivot-cli " TRIVOT_PRODUCT_VERSION);
            return kClean;
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--ignore-size") {
            o.ignore_size = true;
        } else if (arg == "--overwrite") {
            o.overwrite = true;
        } else if (arg == "--output") {
            status = set_output(next());
        } else if (arg.starts_with("--output=")) {
            status = set_output(arg.substr(9));
        } else if (arg == "--undecided") {
            status = set_undecided(next());
        } else if (arg.starts_with("--undecided=")) {
            status = set_undecided(arg.substr(12));
        } else if (arg == "--report") {
            status = set_report(o.report, next());
        } else if (arg.starts_with("--report=")) {
            status = set_report(o.report, arg.substr(9));
        } else if (arg == "--report-svg") {
            status = set_report(o.report_svg, next());
        } else if (arg.starts_with("--report-svg=")) {
            status = set_report(o.report_svg, arg.substr(13));
        } else if (arg == "--sha256") {
            status = set_sha256(o.sha256, next());
        } else if (arg.starts_with("--sha256=")) {
            status = set_sha256(o.sha256, arg.substr(9));
        } else if (arg == "--sha256-file") {
            status = set_sha256(o.sha256_file, next());
        } else if (arg.starts_with("--sha256-file=")) {
            status = set_sha256(o.sha256_file, arg.substr(14));
        } else if (arg == "--hash-inputs") {
            o.hash_inputs = true;
        } else if (arg == "--max-tries") {
            status = set_max_tries(next());
        } else if (arg.starts_with("--max-tries=")) {
            status = set_max_tries(arg.substr(12));
        } else if (arg == "--check") {
            o.check = true;
        } else {
            usage_error("不明なオプションです: " + arg);
            return kNotRun;
        }
        if (status)
            return status;
    }
    if ((o.hash_inputs || o.max_tries) && !o.hash()) {
        usage_error(std::string(o.hash_inputs ? "--hash-inputs" : "--max-tries") +
                    " には --sha256 か --sha256-file が必要です。");
        return kNotRun;
    }
    if (o.check && o.output) {
        usage_error("--check では出力ファイル名は指定しません。");
        return kNotRun;
    }
    return std::nullopt;
}

// The names the window refuses, a report that would be one of the files, and the
// confirmation's acknowledgements; each refusal said. True when the run may go on.
bool names_accepted(const Options& o)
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
    // A check writes nothing: only the inputs are checked, and nothing is acknowledged.
    std::optional<std::string> text = o.check ? refused_input_name(checked) : refused_name(checked, checked_output(*o.output));
    if (!text)
        text = refused_report(reports, o.inputs, o.output);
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
    if (o.sha256) {
        request.published = *parse_sha256_hex(*o.sha256);
        return request;
    }
    std::vector<std::string> names;
    if (o.output)
        names.push_back(*o.output);
    names.insert(names.end(), o.inputs.begin(), o.inputs.end());
    const PublishedFromFile published = read_published(*o.sha256_file, names);
    if (!published.digest) {
        error(published.error);
        return std::nullopt;
    }
    request.published = *published.digest;
    return request;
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
    std::optional<bool> match;  // a published hash's verdict on a run that went to its end
    bool failed_after = false;  // mending the output or writing a report failed
};

// The exit status, as the top of this file documents it.
int exit_status(const Verdict& v)
{
    if (!v.ran)
        return kNotRun;
    if (v.failed_after)
        return kRunFailed;
    if (v.match)
        return *v.match ? kClean : kRunFailed;
    return v.clean ? kClean : kRunFailed;
}

// Results go where the success message goes: nothing else may go to an output that
// is the standard output.
void say_result(const Options& o, bool output_is_stdout, const std::string& text)
{
    if (!o.quiet)
        std::fprintf(output_is_stdout ? stderr : stdout, "%s\n", text.c_str());
}

// After a run that took place, with its damage counted: the summary, the published
// hash's verdict and the report files, each adding to the verdict.
void account_for_run(const Options& o, const RunOutcome& outcome, std::vector<ReportInput> report_inputs,
                     DamageCount& damage, RunHashes* hashes, bool output_is_stdout, Verdict& verdict)
{
    damage.finish();
    if (!o.quiet)
        print_summary(o.inputs, damage, o.check);
    RunFacts facts = report_facts(outcome, std::move(report_inputs), o.output, o.check);
    if (hashes) {
        const Voice voice{error, [&](const std::string& text) { if (!o.quiet) error(text); },
                          [&](const std::string& text) { say_result(o, output_is_stdout, text); }, o.quiet};
        const VerifyRun run{o.inputs, o.check ? nullptr : &*o.output, output_is_stdout,
                            outcome.end == RunEnd::Complete, damage};
        const Verified verified = verify_published(*hashes, run, voice);
        facts.hash = verified.facts;
        facts.settle = verified.settle;
        if (verified.output_length)
            facts.output_length = verified.output_length;
        // The published hash has the last word on a run that went to its end.
        if (run.complete)
            verdict.match = verified.match;
        verdict.failed_after = verified.write_failed;
    } else if (o.check && outcome.end == RunEnd::Complete && !outcome.clean()) {
        error("どの二つの入力ファイルも一致しないバイトがあるため、異常無く修復することはできません。");
    }
    // The map first, so that the report can tell the status a failed map made.
    auto write = [&](const std::optional<std::string>& name, auto render) {
        if (!name)
            return;
        if (auto failed = write_report(*name, render(), o.inputs, o.output)) {
            error(*failed);
            verdict.failed_after = true;
        }
    };
    write(o.report_svg, [&] { return damage_map_svg(facts, damage); });
    write(o.report, [&] {
        facts.exit_status = exit_status(verdict);
        return report_json(facts, damage);
    });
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
    if (!names_accepted(o))
        return kNotRun;
    std::optional<HashRequest> request;
    if (o.hash() && !(request = published_request(o)))
        return kNotRun;

    const int count = static_cast<int>(o.inputs.size());
    std::vector<ReportInput> report_inputs;
    for (const auto& name : o.inputs)
        report_inputs.push_back({name, measured_size(checked_input(name))});
    RunOptions options;
    options.exclusive = !o.overwrite;
    options.standard_input = true;
    const bool output_is_stdout = !o.check && is_standard_output(*o.output);
    options.output_descriptor = output_is_stdout ? STDOUT_FILENO : -1;
    options.no_output = o.check;
    // Nothing is counted when nobody will read the counts: the run keeps its full speed.
    std::optional<DamageCount> damage;
    std::optional<RunHashes> hashes;
    if (!o.quiet || o.report || o.report_svg || o.check || request) {
        damage.emplace(count);
        options.observers.push_back(&*damage);
    }
    if (request) {
        damage->keep_last_stretches(stretches_within(request->max_tries));
        hashes.emplace(*request, count, *damage);
        options.observers.push_back(&*hashes);
    }

    bool stdin_answers = false;
    const Undecided rule = undecided_rule(o, request.has_value(), stdin_answers);
    CliHost host(rule, stdin_answers, o.quiet, !o.quiet && isatty(STDERR_FILENO));
    const RunOutcome outcome = RepairFiles(host, o.output.value_or(""), count, o.inputs.data(), options);
    host.finish();
    Verdict verdict;
    verdict.ran = outcome.ran();
    verdict.clean = outcome.clean();
    if (!verdict.ran)
        return exit_status(verdict);
    if (const std::uint64_t total = host.total_if_unlisted())
        error("多数決に失敗した位置: 合計 " + grouped(total) + " か所");

    if (damage)
        account_for_run(o, outcome, report_inputs, *damage, hashes ? &*hashes : nullptr, output_is_stdout, verdict);
    const int status = exit_status(verdict);
    // With a published hash, its verdict has said it for a check.
    if (status == kClean && !(o.check && hashes))
        say_result(o, output_is_stdout, o.check ? "多数決で異常無く修復できます。" : texts::kDone);
    return status;
}
