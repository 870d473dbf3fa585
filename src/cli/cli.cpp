// trivot-cli: the repair run from a shell. It makes the window's checks on the names,
// takes the confirmation's two acknowledgements as options, and answers the question
// at an undecided byte from the terminal or by a fixed rule.
//
// Exit status:
//   0  the output was rebuilt without trouble;
//   1  the run ended with a failure (undecided bytes, stopped, a read or write
//      error); the output keeps what was written up to then;
//   2  nothing was run: bad usage, a refused name, a missing acknowledgement, an
//      input that could not be opened, an output that could not be created, or no
//      memory for the buffers. The output is untouched.

#include "files.h"
#include "numtext.h"
#include "repair.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#ifndef TRIVOT_PRODUCT_VERSION
#error "TRIVOT_PRODUCT_VERSION is set by the build"
#endif

namespace {

enum Status { kClean = 0, kRunFailed = 1, kNotRun = 2 };

const char* const kDone = "修復作業は異常無く終了しました。";

enum class Undecided { Ask, Stop, FF };

struct Options {
    std::vector<std::string> inputs;
    std::optional<std::string> output;
    bool ignore_size = false;
    bool overwrite = false;
    bool quiet = false;
    std::optional<Undecided> undecided;  // unset: ask at a terminal, else stop
};

void error(const std::string& text)
{
    std::fprintf(stderr, "trivot: %s\n", text.c_str());
}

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
        "\n"
        "オプション:\n"
        "  -o, --output=出力     出力ファイル名（-o 出力、-o出力、--output 出力 も可）\n"
        "      --ignore-size     入力ファイルのサイズが違うことを承知している。\n"
        "                        出力は一番短い入力と同じ長さになります。\n"
        "      --overwrite       出力ファイルが存在するが、上書きする。\n"
        "      --undecided=方法  どの二つの入力も一致しないバイトの扱い:\n"
        "                          ask   中止するか尋ねる。Enter か y で中止、n ならそこに\n"
        "                                0xFF を書いて続ける。標準入力が端末のときの既定\n"
        "                          stop  中止する。それ以外のときの既定\n"
        "                          ff    中止せず、そこに 0xFF を書いて続ける\n"
        "  -q, --quiet           エラー以外を表示しない\n"
        "  -h, --help            この説明を表示して終了する\n"
        "      --version         版を表示して終了する\n"
        "      --                以降の引数は \"-\" で始まってもファイル名とする\n"
        "\n"
        "標準エラー出力が端末なら、そこに進み具合を表示します。エラーは\n"
        "\"trivot: \" に続けて標準エラー出力に、成功の知らせは標準出力に出ます。\n"
        "\n"
        "終了ステータス:\n"
        "  0  修復作業は異常無く終了した\n"
        "  1  修復作業が失敗で終わった（多数決の失敗、中止、読み込みまたは書き込みの\n"
        "     失敗）。出力ファイルにはそこまでに書いた内容が残る\n"
        "  2  修復作業をしなかった（使い方の誤り、ファイル名の検査で不合格、\n"
        "     --ignore-size か --overwrite が必要、入力ファイルがオープンできない、\n"
        "     出力ファイルが作成できない、メモリ不足）。出力ファイルには触れていない\n",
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
        } else {
            usage_error("不明なオプションです: " + arg);
            return kNotRun;
        }
        if (status)
            return status;
    }
    return std::nullopt;
}

// The window refuses an empty field; an empty argument is refused the same way.
std::optional<std::string> missing_name(const Options& o)
{
    const std::size_t count = std::max<std::size_t>(o.inputs.size(), 3);
    for (std::size_t i = 0; i < count; ++i)
        if (i >= o.inputs.size() || o.inputs[i].empty())
            return "入力ファイル名[" + std::to_string(i + 1) + "]が指定されていません。";
    if (!o.output || o.output->empty())
        return "出力ファイル名が指定されていません。";
    return std::nullopt;
}

// The start command's checks in its order, over every pair when there are more than
// three inputs. Two names of one file count as the same name: voting a copy against
// itself would outvote the third.
std::optional<std::string> refused_name(const Options& o)
{
    const auto& in = o.inputs;
    for (std::size_t i = 0; i < in.size(); ++i)
        for (std::size_t j = i + 1; j < in.size(); ++j)
            if (in[i] == in[j] || same_file(in[i], in[j]))
                return "入力ファイルに同じファイル名が指定されています。";
    for (const auto& name : in)
        if (name == *o.output)
            return "入力ファイル名と出力ファイル名が同じです。";
    for (std::size_t i = 0; i < in.size(); ++i)
        if (!file_exists(in[i]))
            return "入力ファイル[" + std::to_string(i + 1) + "] " + in[i] + " がありません。";
    return std::nullopt;
}

// The confirmation's two acknowledgements. Reports every one that is missing.
bool acknowledged(const Options& o)
{
    bool ok = true;
    const std::uint64_t first = exact_file_size(o.inputs[0]);
    const bool sizes_differ = std::any_of(o.inputs.begin(), o.inputs.end(), [&](const std::string& name) {
        return exact_file_size(name) != first;
    });
    if (sizes_differ && !o.ignore_size) {
        error("入力ファイルのサイズが違います。承知の上なら --ignore-size を指定してください。");
        for (const auto& name : o.inputs)
            std::fprintf(stderr, "  %s  %s\n", size_text(name).c_str(), name.c_str());
        ok = false;
    }
    if (file_exists(*o.output) && !o.overwrite) {
        error("出力ファイル " + *o.output + " が存在します。上書きするなら --overwrite を指定してください。");
        ok = false;
    }
    return ok;
}

// Speaks for the run on the terminal: progress on standard error, messages as
// "trivot: " lines, the undecided-byte question answered by the chosen rule.
class CliHost : public RunHost {
public:
    CliHost(Undecided mode, bool show_progress) : mode_(mode), show_progress_(show_progress) {}

    int message_box(const std::string& text, unsigned flags) override
    {
        clear_progress();
        if (flags & MB_YESNO)
            return ask(text);
        error(text);
        return IDOK;
    }
    void set_progress(const std::string& text) override { progress_ = text; }
    void set_total(const std::string& text) override
    {
        total_ = text;
        merging_ = true;
    }
    void update() override { draw_progress(); }
    void process_messages() override { draw_progress(); }
    void undecided_at(std::uint64_t offset) override { offset_ = offset; }

    // The run sets the total only once every file is open and the buffers are there:
    // a failure before that (an input or the output that could not be opened, no
    // memory) left the output untouched.
    bool output_touched() const { return merging_; }
    void finish() { clear_progress(); }

private:
    int ask(const std::string& question)
    {
        char where[64];
        std::snprintf(where, sizeof where, "オフセット %" PRIu64 " (0x%" PRIx64 "): ", offset_, offset_);
        const std::string prompt = std::string("trivot: ") + where + question;
        switch (mode_) {
        case Undecided::Stop:
            std::fprintf(stderr, "%s y (--undecided=stop)\n", prompt.c_str());
            return IDYES;
        case Undecided::FF:
            std::fprintf(stderr, "%s n (--undecided=ff)\n", prompt.c_str());
            return IDNO;
        case Undecided::Ask:
            break;
        }
        // Yes, stopping, is the default button in the window: Enter and the end of
        // the input choose it here too.
        for (;;) {
            std::fprintf(stderr, "%s [Y/n] ", prompt.c_str());
            std::string line;
            const bool read = static_cast<bool>(std::getline(std::cin, line));
            if (!read) {
                std::fputc('\n', stderr);
                return IDYES;
            }
            // A terminal has echoed the answer; one from a pipe is shown so that the
            // log reads as a dialogue.
            if (!isatty(STDIN_FILENO))
                std::fprintf(stderr, "%s\n", line.c_str());
            line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; }),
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
    const bool show_progress_;
    bool progress_shown_ = false;
    bool merging_ = false;
    std::string progress_, total_;
    std::uint64_t offset_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (auto status = parse(argc, argv, o))
        return *status;
    if (auto text = missing_name(o)) {
        usage_error(*text);
        return kNotRun;
    }
    if (auto text = refused_name(o)) {
        error(*text);
        return kNotRun;
    }
    if (!acknowledged(o))
        return kNotRun;

    const Undecided mode = o.undecided.value_or(isatty(STDIN_FILENO) ? Undecided::Ask : Undecided::Stop);
    CliHost host(mode, !o.quiet && isatty(STDERR_FILENO));
    const bool clean = RepairFiles(host, *o.output, static_cast<int>(o.inputs.size()), o.inputs.data());
    host.finish();
    if (!clean)
        return host.output_touched() ? kRunFailed : kNotRun;
    if (!o.quiet)
        std::puts(kDone);
    return kClean;
}
