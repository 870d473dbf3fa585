// SPDX-License-Identifier: MIT
// trivot-cli given hostile names and special files, run as a shell would run it: for
// each case, what it prints, its exit status, what the output holds and that the
// inputs are byte for byte as they were. No case may hang: every run has a deadline
// after which it is killed and the case fails. Each case also goes into the
// robustness table (docs/robustness.md, tools/robustness.sh).

#include "describe.h"
#include "loopdev.h"
#include "mounts.h"
#include "row.h"

#include "child.h"
#include "run/repair.h"
#include "text/cli_texts.h"
#include "text/unicode.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using texts::Access;

const std::string kDone = "修復作業は異常無く終了しました。\n";
// The hint that follows every usage error.
const std::string kUsageHint = "trivot-cli --help";
using Strings = std::vector<std::string>;
using Labels = std::vector<std::pair<std::string, std::string>>;

using Outcome = ChildResult;
using Launch = ChildOptions;

// The build folder may sit where an ordinary user cannot reach (a clone under /root,
// mode 700), so runs as another user start a copy in a scratch folder of its own.
class ReachableCli {
public:
    ReachableCli()
    {
        ::chmod(dir_.path().c_str(), 0755);
        fs::copy_file(TRIVOT_CLI, path_);
        ::chmod(path_.c_str(), 0755);
    }
    const std::string& path() const { return path_; }

private:
    ScratchDir dir_;
    std::string path_ = dir_.file("trivot-cli");
};

const std::string& reachable_cli()
{
    static const ReachableCli copy;
    return copy.path();
}

// Runs trivot-cli in cwd with standard input from /dev/null (no terminal, so an
// undecided byte stops the run) and collects both output streams until it exits. No
// run may hang: one still going at its deadline (a minute unless the case says) is
// killed, and the case fails.
Outcome run_cli(const std::string& cwd, const Strings& args, Launch l)
{
    if (l.stdin_file.empty())
        l.stdin_file = "/dev/null";
    if (!l.deadline)
        l.deadline = std::chrono::seconds(60);
    return run_child(l.as_user ? reachable_cli() : std::string(TRIVOT_CLI), args, cwd, l);
}

// What the user saw, for the table: standard error then standard output, line by
// line, with the names replaced by their labels and the progress drawing reduced to
// its last state.
std::string seen(const Outcome& r, const Labels& labels)
{
    Strings lines;
    auto add = [&](std::string stream) {
        // Names first: a name may hold a newline of its own.
        for (const auto& [name, label] : labels) {
            if (name.empty())
                continue;
            for (std::size_t at = stream.find(name); at != std::string::npos; at = stream.find(name, at + label.size()))
                stream.replace(at, name.size(), label);
        }
        std::size_t start = 0;
        while (start < stream.size()) {
            std::size_t end = stream.find('\n', start);
            if (end == std::string::npos)
                end = stream.size();
            std::string line = stream.substr(start, end - start);
            // A redrawn progress line keeps only its last drawing.
            const std::size_t cr = line.rfind('\r');
            if (cr != std::string::npos)
                line = line.substr(cr + 1);
            for (const char* clear : {"\x1b[K"}) {
                for (std::size_t at = line.find(clear); at != std::string::npos; at = line.find(clear))
                    line.erase(at, std::strlen(clear));
            }
            if (!line.empty())
                lines.push_back(line);
            start = end + 1;
        }
    };
    add(r.err);
    add(r.out);
    std::string all;
    for (const auto& line : lines)
        all += (all.empty() ? "" : " / ") + line;
    return all.empty() ? "nothing" : all;
}

// The message that ended a run comes first; the run's summary may follow it.
// A message as trivot-cli shows it: every line after "trivot: ".
std::string shown(const std::string& text)
{
    std::string lines;
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t nl = std::min(text.find('\n', from), text.size());
        lines += "trivot: " + text.substr(from, nl - from) + "\n";
        from = nl + 1;
    }
    return lines;
}

std::string first_line(const std::string& text)
{
    return text.substr(0, text.find('\n') + 1);
}

std::string status_text(const Outcome& r)
{
    if (r.hung)
        return "HUNG (killed at the deadline)";
    if (r.signal)
        return std::string("ended by SIG") + ::sigabbrev_np(r.signal);
    return "exit " + std::to_string(r.status);
}

// A scratch folder the child can also enter when it runs as another user.
class RobustnessCli : public testing::Test {
protected:
    ScratchDir dir;
    const Bytes original = random_bytes(300 * 1024 + 7, 71);
    std::vector<Bytes> copies;
    Strings inputs;  // names as passed, relative to dir
    std::string output = "out";

    void SetUp() override
    {
        ::chmod(dir.path().c_str(), 0755);
        copies.assign(3, original);
        for (int i = 0; i < 3; ++i)
            damage(copies[i], 1000 * (i + 1) + 100000 * i, 0x11);
        inputs = {"in1", "in2", "in3"};
    }

    std::string at(const std::string& name) const { return name.starts_with('/') ? name : dir.path() + "/" + name; }

    // Writes the copies under the current input names, making any folders a name needs.
    void write_inputs()
    {
        for (int i = 0; i < 3; ++i) {
            fs::create_directories(fs::path(at(inputs[i])).parent_path());
            write_file(at(inputs[i]), copies[i]);
        }
    }

    Outcome run(const Strings& args, const Launch& l = {}) { return run_cli(dir.path(), args, l); }

    // The usual command: options, then "--", then the inputs; -o before it.
    Strings command(Strings options = {}) const
    {
        Strings a = std::move(options);
        a.insert(a.end(), {"-o", output, "--"});
        a.insert(a.end(), inputs.begin(), inputs.end());
        return a;
    }

    Strings input_paths() const
    {
        Strings p;
        for (const auto& i : inputs)
            p.push_back(at(i));
        return p;
    }

    void describe(Row& row, const Outcome& r, const Labels& labels, const std::optional<Bytes>& before = std::nullopt)
    {
        row.set("Shown", seen(r, labels));
        row.set("Result", status_text(r));
        row.set("Output holds", output_holds(at(output), original, before));
        row.set("Inputs", inputs_state(input_paths(), copies));
    }

    void expect_clean(const Outcome& r)
    {
        EXPECT_FALSE(r.hung);
        // Standard error may carry the run's summary; a clean run says so on standard output.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kDone);
        EXPECT_EQ(read_file(at(output)), original);
        EXPECT_EQ(inputs_state(input_paths(), copies), "byte for byte unchanged");
    }
};

// ---- Names ----------------------------------------------------------------------

struct NameCase {
    const char* id;
    const char* label;  // how the table shows the name
    std::string name;
};

std::string long_relative_path(std::size_t total)
{
    // Folders of 200 characters (NAME_MAX is 255), then a file name making up the rest.
    std::string p;
    while (total - p.size() > 250)
        p += std::string(199, 'd') + "/";
    return p + std::string(total - p.size(), 'f');
}

const NameCase kNames[] = {
    {"spaces", "‹a name with spaces›", " copy 2 of the file .bin"},
    {"japanese", "‹Japanese name›", "破損したコピー２（ダウンロード）.zip"},
    {"leading_dash", "‹-name›", "-copy2"},
    {"newline", "‹name with a newline›", "copy\n2"},
    {"shell_characters", "‹name with shell characters›", "$(echo x); `x` 'q' \"dq\" * ? [a] | & > <"},
    {"backslash_and_colon", "‹name with \\ and :›", "C:\\dl\\copy2.zip"},
    {"not_utf8", "‹Shift_JIS name (not UTF-8)›", "\x94\x6a\x91\xb9.zip"},
    {"long_4000", "‹4,000-character path›", long_relative_path(4000)},
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.id; }

class RobustnessCliName : public RobustnessCli, public testing::WithParamInterface<NameCase> {};

TEST_P(RobustnessCliName, AsAnInput)
{
    const NameCase& c = GetParam();
    inputs[1] = c.name;
    write_inputs();
    Row row("Names on the command line", std::string(c.label) + " as input 2 (after \"--\")");
    const Outcome r = run(command());
    describe(row, r, {{c.name, c.label}});
    expect_clean(r);
}

TEST_P(RobustnessCliName, AsTheOutput)
{
    const NameCase& c = GetParam();
    write_inputs();
    output = c.name;
    fs::create_directories(fs::path(at(output)).parent_path());
    Row row("Names on the command line", std::string(c.label) + " as the output");
    const Outcome r = run(command());
    describe(row, r, {{c.name, c.label}});
    expect_clean(r);
}

INSTANTIATE_TEST_SUITE_P(Names, RobustnessCliName, testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.id); });

TEST_F(RobustnessCli, LeadingDashWithoutDoubleDashIsAnUnknownOption)
{
    inputs[1] = "-copy2";
    write_inputs();
    Row row("Names on the command line", "‹-name› as input 2 without \"--\"");
    const Outcome r = run({"in1", "-copy2", "in3", "-o", output});
    describe(row, r, {});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("trivot: 不明なオプションです: -c\n")) << r.err;
    EXPECT_NE(r.err.find(kUsageHint), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(at(output)));
    EXPECT_EQ(inputs_state(input_paths(), copies), "byte for byte unchanged");
}

TEST_F(RobustnessCli, EmptyNameIsAMissingName)
{
    write_inputs();
    Row row("Names on the command line", "an empty name \"\" as input 2");
    const Outcome r = run({"in1", "", "in3", "-o", output});
    describe(row, r, {});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("trivot: 入力ファイル名[2]が指定されていません。\n")) << r.err;
    EXPECT_NE(r.err.find(kUsageHint), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(at(output)));
}

// Names the file system cannot hold: one component longer than NAME_MAX, or a whole
// path longer than PATH_MAX. As an input it cannot exist; as the output it cannot be
// created; nothing is written anywhere.
struct TooLong {
    const char* id;
    const char* label;
    std::string name;
};

const TooLong kTooLong[] = {
    {"component_past_name_max", "‹name of NAME_MAX + 1 characters›", std::string(NAME_MAX + 1, 'n')},
    {"path_past_path_max", "‹path of PATH_MAX + 100 characters›", long_relative_path(PATH_MAX + 100)},
};

void PrintTo(const TooLong& c, std::ostream* os) { *os << c.id; }

class RobustnessCliTooLong : public RobustnessCli, public testing::WithParamInterface<TooLong> {};

TEST_P(RobustnessCliTooLong, AsAnInputIsMissing)
{
    const TooLong& c = GetParam();
    write_inputs();
    inputs[1] = c.name;
    Row row("Names on the command line", std::string(c.label) + " as input 2");
    const Outcome r = run(command());
    describe(row, r, {{c.name, c.label}});
    row.set("Inputs", inputs_state({at("in1"), at("in3")}, {copies[0], copies[2]}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, shown(texts::with_reason("入力ファイル[2] " + c.name + " がありません。", ENAMETOOLONG, Access::Reach)));
    EXPECT_FALSE(fs::exists(at(output)));
}

TEST_P(RobustnessCliTooLong, AsTheOutputCannotBeCreated)
{
    const TooLong& c = GetParam();
    write_inputs();
    output = c.name;
    Row row("Names on the command line", std::string(c.label) + " as the output");
    const Outcome r = run(command());
    describe(row, r, {{c.name, c.label}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, shown(texts::with_reason(texts::output_create_failed(c.name), ENAMETOOLONG, Access::Write)));
    EXPECT_EQ(inputs_state(input_paths(), copies), "byte for byte unchanged");
}

INSTANTIATE_TEST_SUITE_P(Names, RobustnessCliTooLong, testing::ValuesIn(kTooLong),
                         [](const auto& info) { return std::string(info.param.id); });

// An output that is one of the inputs under another name: refused as that input by
// the name checks, before anything is opened, with or without --overwrite.
struct AliasCase {
    const char* id;
    const char* label;
    void (*make)(const std::string& dir);  // makes "alias" (or uses a spelling) for in2
    const char* output;
};

const AliasCase kAliases[] = {
    {"other_spelling", "‹./in2›, input 2 spelt otherwise", [](const std::string&) {}, "./in2"},
    {"symbolic_link", "‹alias›, a symbolic link to input 2",
     [](const std::string& d) { fs::create_symlink("in2", d + "/alias"); }, "alias"},
    {"hard_link", "‹alias›, a hard link to input 2",
     [](const std::string& d) { fs::create_hard_link(d + "/in2", d + "/alias"); }, "alias"},
};

void PrintTo(const AliasCase& c, std::ostream* os) { *os << c.id; }

class RobustnessCliAlias : public RobustnessCli, public testing::WithParamInterface<AliasCase> {};

TEST_P(RobustnessCliAlias, AsTheOutputIsRefusedAsAnInput)
{
    const AliasCase& c = GetParam();
    write_inputs();
    c.make(dir.path());
    output = c.output;
    for (const bool overwrite : {false, true}) {
        Row row("Names on the command line",
                std::string(c.label) + " as the output" + (overwrite ? " (--overwrite)" : ""));
        const Outcome r = run(command(overwrite ? Strings{"--overwrite"} : Strings{}));
        describe(row, r, {{c.output, c.label}});
        row.set("Output holds", "input 2, as it was");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "trivot: 入力ファイル名と出力ファイル名が同じです。\n");
        EXPECT_EQ(inputs_state(input_paths(), copies), "byte for byte unchanged");
    }
}

INSTANTIATE_TEST_SUITE_P(Names, RobustnessCliAlias, testing::ValuesIn(kAliases),
                         [](const auto& info) { return std::string(info.param.id); });

// ---- Special files --------------------------------------------------------------

const char* const kSpecial = "Special files on the command line";

TEST_F(RobustnessCli, FolderAsAnInputCannotBeOpened)
{
    write_inputs();
    fs::create_directory(at("folder"));
    inputs[1] = "folder";
    Row row(kSpecial, "a folder as input 2 (--ignore-size: it shows as 0 bytes)");
    const Outcome r = run(command({"--ignore-size"}));
    describe(row, r, {{"folder", "‹folder›"}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, shown(texts::with_reason(texts::input_open_failed("folder"), EISDIR, Access::Read)));
    EXPECT_FALSE(fs::exists(at(output)));
}

TEST_F(RobustnessCli, FolderAsTheOutputCannotBeCreated)
{
    write_inputs();
    fs::create_directory(at("folder"));
    write_file(at("folder/inside"), Bytes{1, 2, 3});
    output = "folder";
    {
        Row row(kSpecial, "a folder as the output, without --overwrite");
        const Outcome r = run(command());
        describe(row, r, {{"folder", "‹folder›"}});
        row.set("Output holds", "the folder as it was");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "trivot: 出力ファイル folder が存在します。上書きするなら --overwrite を指定してください。\n");
    }
    Row row(kSpecial, "a folder as the output, with --overwrite");
    const Outcome r = run(command({"--overwrite"}));
    describe(row, r, {{"folder", "‹folder›"}});
    row.set("Output holds", fs::is_directory(at("folder")) && read_file(at("folder/inside")) == Bytes{1, 2, 3}
                                ? "the folder as it was"
                                : "the folder CHANGED");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, shown(texts::with_reason(texts::output_create_failed("folder"), EISDIR, Access::Write)));
    EXPECT_EQ(read_file(at("folder/inside")), (Bytes{1, 2, 3}));
}

TEST_F(RobustnessCli, FifoWithoutWriterReadsAsEmpty)
{
    write_inputs();
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
    inputs[1] = "fifo";
    Row row(kSpecial, "a FIFO nobody writes to as input 2 (--ignore-size)");
    const Outcome r = run(command({"--ignore-size"}), {.deadline = std::chrono::seconds(20)});
    // Not describe(): opening the FIFO to look at it would wait for a writer.
    row.set("Shown", seen(r, {{"fifo", "‹fifo›"}}));
    row.set("Result", status_text(r));
    row.set("Output holds", output_holds(at(output), original));
    row.set("Inputs", inputs_state({at("in1"), at("in3")}, {copies[0], copies[2]}));
    // No writer is the end of the file at once: an empty copy, so an empty output,
    // which is not the files' length: said, and not clean.
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(shown(texts::stream_ended_short(1, "fifo", 0, original.size()))), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(at(output)) && read_file(at(output)).empty());
    EXPECT_EQ(inputs_state({at("in1"), at("in3")}, {copies[0], copies[2]}), "byte for byte unchanged");
}

TEST_F(RobustnessCli, FifoFedByAnotherProcessIsReadToItsEnd)
{
    write_inputs();
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
    inputs[1] = "fifo";
    // The writer blocks in open() until trivot-cli opens the FIFO for reading.
    const pid_t writer = ::fork();
    if (writer == 0) {
        const int fd = ::open(at("fifo").c_str(), O_WRONLY);
        std::size_t done = 0;
        while (fd >= 0 && done < copies[1].size()) {
            const ssize_t n = ::write(fd, copies[1].data() + done, std::min<std::size_t>(65536, copies[1].size() - done));
            if (n <= 0)
                ::_exit(1);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(fd >= 0 ? 0 : 1);
    }
    Row row(kSpecial, "a FIFO another process writes input 2 into (--ignore-size)");
    const Outcome r = run(command({"--ignore-size"}), {.deadline = std::chrono::seconds(20)});
    int ws = 0;
    if (r.hung)
        ::kill(writer, SIGKILL);
    ::waitpid(writer, &ws, 0);
    row.set("Shown", seen(r, {{"fifo", "‹fifo›"}}));
    row.set("Result", status_text(r));
    row.set("Output holds", output_holds(at(output), original));
    row.set("Inputs", inputs_state({at("in1"), at("in3")}, {copies[0], copies[2]}));
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(at(output)), original);
}

TEST_F(RobustnessCli, FifoAsTheOutputWithoutReaderIsRefusedAtOnce)
{
    write_inputs();
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
    output = "fifo";
    Row row(kSpecial, "a FIFO nobody reads as the output (--overwrite)");
    const Outcome r = run(command({"--overwrite"}), {.deadline = std::chrono::seconds(20)});
    row.set("Shown", seen(r, {{"fifo", "‹fifo›"}}));
    row.set("Result", status_text(r));
    row.set("Output holds", "nothing was written into it");
    row.set("Inputs", inputs_state(input_paths(), copies));
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, shown(texts::with_reason(texts::output_create_failed("fifo"), ENXIO, Access::Write)));
}

TEST_F(RobustnessCli, ZeroDeviceEndsWithTheShortestCopy)
{
    // Inputs 1 and 2 intact: where the zero device disagrees they still make a majority.
    copies = {original, original};
    inputs = {"in1", "in2", "/dev/zero"};
    write_file(at("in1"), original);
    write_file(at("in2"), original);
    Row row(kSpecial, "/dev/zero as input 3 (--ignore-size: it shows as 0 bytes)");
    const Outcome r = run(command({"--ignore-size"}), {.deadline = std::chrono::seconds(30)});
    row.set("Shown", seen(r, {}));
    row.set("Result", status_text(r));
    row.set("Output holds", output_holds(at(output), original));
    row.set("Inputs", inputs_state({at("in1"), at("in2")}, copies));
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(at(output)), original) << "as long as the shorter files, voted by them";
}

TEST_F(RobustnessCli, EndlessDevicesShowProgressAndStopOnCtrlC)
{
    // Three names of the zero device that are not the same file (the command line
    // refuses two names of one file): nothing ends the copies, so only the user can.
    for (const char* name : {"zero1", "zero2", "zero3"})
        ASSERT_EQ(::mknod(at(name).c_str(), S_IFCHR | 0644, ::makedev(1, 5)), 0);
    inputs = {"zero1", "zero2", "zero3"};
    Row row(kSpecial, "three zero devices (endless) with progress on a terminal; Ctrl-C once 40 MB show");
    const Outcome r = run(command(), {.stderr_tty = true,
                                      .deadline = std::chrono::seconds(60),
                                      .interrupt_when = [](const std::string& err) {
                                          return err.find("    40MB/0MB") != std::string::npos;
                                      }});
    const Bytes written = read_file(at(output));
    // The progress line is redrawn in place; the table lists its drawings.
    Strings drawings;
    for (std::size_t at = r.err.find("\r\x1b[K"); at != std::string::npos;) {
        const std::size_t next = r.err.find("\r\x1b[K", at + 1);
        const std::string text = r.err.substr(at + 4, next == std::string::npos ? std::string::npos : next - at - 4);
        if (!text.empty())
            drawings.push_back(text);
        // The figures after the interrupt was sent depend on timing; they are left out.
        if (text.find("    40MB/0MB") != std::string::npos)
            break;
        at = next;
    }
    row.set("Shown", "progress redrawn after every block: " +
                         (drawings.size() < 3 ? std::to_string(drawings.size()) + " drawings"
                                              : "\"" + drawings[0] + "\", \"" + drawings[1] + "\" … \"" +
                                                    drawings.back() + "\" (" + std::to_string(drawings.size()) +
                                                    " drawings until then)"));
    row.set("Result", status_text(r));
    const bool zeros = std::all_of(written.begin(), written.end(), [](unsigned char b) { return b == 0; });
    row.set("Output holds", std::string(zeros ? "zeros" : "NOT only zeros") +
                                ", as far as written before the interrupt (at least " +
                                bytes_text(written.size() >= 5 * kBlockSize ? 5 * kBlockSize : written.size()) + ")");
    row.set("Inputs", "devices: nothing to change");
    EXPECT_FALSE(r.hung) << "the progress never reached 40 MB: " << r.err;
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_NE(r.err.find("開始/0MB"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("     8MB/0MB"), std::string::npos) << "progress after every block";
    EXPECT_GE(written.size(), 4 * kBlockSize);
}

TEST_F(RobustnessCli, NullDeviceAsAnInputGivesAnEmptyOutput)
{
    write_inputs();
    inputs[0] = "/dev/null";
    copies.erase(copies.begin());
    Row row(kSpecial, "/dev/null as input 1 (--ignore-size)");
    const Outcome r = run(command({"--ignore-size"}));
    row.set("Shown", seen(r, {}));
    row.set("Result", status_text(r));
    row.set("Output holds", output_holds(at(output), original));
    row.set("Inputs", inputs_state({at("in2"), at("in3")}, copies));
    // A device of no known size that ends at once is no copy of the files: said, and
    // not clean.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(shown(texts::stream_ended_short(0, "/dev/null", 0, original.size()))), std::string::npos)
        << r.err;
    EXPECT_TRUE(read_file(at(output)).empty());
}

TEST_F(RobustnessCli, FullDeviceAsTheOutputIsAWriteFailure)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    write_inputs();
    output = "/dev/full";
    Row row(kSpecial, "/dev/full as the output (--overwrite)");
    const Outcome r = run(command({"--overwrite"}));
    describe(row, r, {});
    row.set("Output holds", "nothing (every write fails)");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(first_line(r.err), std::string("trivot: ") + texts::kWriteFailed + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(inputs_state(input_paths(), copies), "byte for byte unchanged");
}

// Permissions do not stop root, so these run trivot-cli as the unprivileged user
// "nobody" (65534), for real.
constexpr uid_t kNobody = 65534;

TEST_F(RobustnessCli, UnreadableInputForReal)
{
    write_inputs();
    write_file(at(output), Bytes(50, 0x33));
    ::chmod(at("in2").c_str(), 0);
    ::chmod(at(output).c_str(), 0666);
    Row row(kSpecial, "input 2 with no read permission (mode 000), run as an ordinary user (--overwrite)");
    const Outcome r = run(command({"--overwrite"}), {.as_user = kNobody});
    describe(row, r, {{"in2", "in2"}}, Bytes(50, 0x33));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, shown(texts::with_reason(texts::input_open_failed("in2"), EACCES, Access::Read)));
    EXPECT_EQ(read_file(at(output)), Bytes(50, 0x33)) << "the existing output is not touched";
}

TEST_F(RobustnessCli, OutputInAFolderWithoutWritePermissionForReal)
{
    write_inputs();
    fs::create_directory(at("locked"));
    ::chmod(at("locked").c_str(), 0555);
    output = "locked/out";
    Row row(kSpecial, "output in a folder without write permission, run as an ordinary user");
    const Outcome r = run(command(), {.as_user = kNobody});
    describe(row, r, {});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, shown(texts::with_reason(texts::output_create_failed("locked/out"), EACCES, Access::Write)));
    EXPECT_FALSE(fs::exists(at(output)));
}

TEST_F(RobustnessCli, OutputOnAReadOnlyMount)
{
    write_inputs();
    fs::create_directory(at("ro"));
    PrivateTmpfs mount(at("ro"), "size=1m");
    if (!mount.ok())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.why_not();
    output = "ro/out";
    write_file(at(output), Bytes(50, 0x44));
    ASSERT_TRUE(mount.remount_read_only());
    Row row(kSpecial, "existing output on a read-only mount, as root (--overwrite)");
    const Outcome r = run(command({"--overwrite"}));
    describe(row, r, {}, Bytes(50, 0x44));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, shown(texts::with_reason(texts::output_create_failed("ro/out"), EROFS, Access::Write)));
    EXPECT_EQ(read_file(at(output)), Bytes(50, 0x44));
}

TEST_F(RobustnessCli, FullFileSystemForReal)
{
    write_inputs();
    fs::create_directory(at("small"));
    PrivateTmpfs mount(at("small"), "size=64k");
    if (!mount.ok())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.why_not();
    output = "small/out";
    Row row(kSpecial, "output on a file system with 64 KiB free");
    const Outcome r = run(command());
    describe(row, r, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(first_line(r.err), std::string("trivot: ") + texts::kWriteFailed + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(inputs_state(input_paths(), copies), "byte for byte unchanged");
}

// ---- Standard streams and races ------------------------------------------------

const char* const kStreams = "Standard streams and races on the command line";

TEST_F(RobustnessCli, ClosedStandardOutput)
{
    write_inputs();
    Row row(kStreams, "started with standard output closed");
    Launch l;
    l.close_stdout = true;
    const Outcome r = run(command(), l);
    describe(row, r, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(at(output)), original) << "the success text is not in the output";
}

TEST_F(RobustnessCli, ClosedStandardInputWithQuestions)
{
    // Inputs 1 and 2 disagree at one position and input 3 as well: undecided.
    copies[1][1000] ^= 0x22;
    copies[2][1000] ^= 0x33;
    write_inputs();
    Row row(kStreams, "started with standard input closed, --undecided=ask, an undecided byte");
    Launch l;
    l.close_stdin = true;
    const Outcome r = run(command({"--undecided=ask"}), l);
    describe(row, r, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("y (標準入力から答えを読めません)"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(at(output)).empty()) << "stopped in the first block";
    EXPECT_EQ(inputs_state(input_paths(), copies), "byte for byte unchanged");
}

TEST_F(RobustnessCli, OutputToTheStandardOutputRedirectedToAFile)
{
    write_inputs();
    output = "/dev/stdout";
    Row row(kStreams, "-o /dev/stdout, standard output sent to a file");
    Launch l;
    l.stdout_file = "captured";
    const Outcome r = run(command(), l);
    row.set("Shown", seen(r, {}));
    row.set("Result", status_text(r));
    row.set("Output holds", output_holds(at("captured"), original));
    row.set("Inputs", inputs_state(input_paths(), copies));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(at("captured")), original);
    EXPECT_NE(r.err.find(kDone), std::string::npos) << "the success text goes to standard error";
}

TEST_F(RobustnessCli, OutputPipeWhoseReaderHasGone)
{
    write_inputs();
    output = "-";
    Row row(kStreams, "-o -, the reading end of the pipe closed before the run");
    Launch l;
    l.stdout_gone = true;
    const Outcome r = run(command({"--report=r.json"}), l);
    row.set("Shown", seen(r, {}));
    row.set("Result", status_text(r));
    row.set("Output holds", "nothing: the pipe is gone");
    row.set("Inputs", inputs_state(input_paths(), copies));
    EXPECT_EQ(r.signal, 0) << "not killed by SIGPIPE";
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(shown(texts::with_reason(texts::kWriteFailed, EPIPE, Access::Write)))) << r.err;
    EXPECT_TRUE(fs::exists(at("r.json"))) << "the report of a write failure is written";
}

// A standard stream that cannot carry what it was named for: a closed one (the
// /dev/null the program puts there must not swallow the output or read as an empty
// copy), a terminal for the output, a full one. Nothing is run where it is refused;
// a full one fails what was asked once it is found full.
struct StreamCase {
    const char* id;
    const char* row;
    Strings options;            // before the usual command
    std::string output;         // "-o"
    std::string input1;         // input 1's name: "-" for the standard input
    Launch launch;
    int status;
    std::string message;        // what standard error says (every line after "trivot: ")
    bool output_written;        // the output file holds the repair; else there is none
    bool whole_command = false; // options are the whole command (--help, --version)
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.id; }

const StreamCase kStreamCases[] = {
    {"closed_stdout_as_the_output", "-o -, started with standard output closed", {}, "-", "in1",
     Launch{.close_stdout = true}, 2, texts::with_reason(texts::kStdoutClosedOutput, EBADF, Access::Write), false},
    {"closed_stdout_as_the_report", "--report -, started with standard output closed", {"--report=-"}, "out", "in1",
     Launch{.close_stdout = true}, 2, texts::with_reason(texts::kStdoutClosedReport, EBADF, Access::Write), false},
    {"closed_stdout_as_the_map", "--report-svg /dev/stdout, started with standard output closed",
     {"--report-svg=/dev/stdout"}, "out", "in1", Launch{.close_stdout = true}, 2,
     texts::with_reason(texts::kStdoutClosedReport, EBADF, Access::Write), false},
    {"closed_stdin_as_a_copy", "input 1 -, started with standard input closed", {"--ignore-size"}, "out", "-",
     Launch{.close_stdin = true}, 2, texts::with_reason(texts::kStdinClosedInput, EBADF, Access::Read), false},
    {"output_on_a_terminal", "-o -, standard output a terminal", {}, "-", "in1", Launch{.stdout_tty = true}, 2,
     texts::kOutputOnTerminal, false},
    {"full_stdout_after_a_run", "standard output /dev/full (the success text cannot be written)", {}, "out", "in1",
     Launch{.stdout_file = "/dev/full"}, 1, texts::with_reason(texts::kStdoutUnwritable, ENOSPC, Access::Write),
     true},
    {"full_stdout_for_help", "--help, standard output /dev/full", {"--help"}, "out", "in1",
     Launch{.stdout_file = "/dev/full"}, 2, texts::with_reason(texts::kStdoutUnwritable, ENOSPC, Access::Write),
     false, true},
    {"full_stdout_for_version", "--version, standard output /dev/full", {"--version"}, "out", "in1",
     Launch{.stdout_file = "/dev/full"}, 2, texts::with_reason(texts::kStdoutUnwritable, ENOSPC, Access::Write),
     false, true},
    {"closed_stdout_for_help", "--help, started with standard output closed", {"--help"}, "out", "in1",
     Launch{.close_stdout = true}, 2, texts::with_reason(texts::kStdoutUnwritable, EBADF, Access::Write), false,
     true},
};

class RobustnessCliStream : public RobustnessCli, public testing::WithParamInterface<StreamCase> {};

TEST_P(RobustnessCliStream, IsRefusedOrFailsWithItsReason)
{
    const StreamCase& c = GetParam();
    if (c.launch.stdout_file == "/dev/full" && !fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    inputs[0] = c.input1;
    write_inputs();
    output = c.output;
    Row row(kStreams, c.row);
    const Outcome r = run(c.whole_command ? c.options : command(c.options), c.launch);
    describe(row, r, {});
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(shown(c.message)), std::string::npos) << r.err;
    if (c.output_written)
        EXPECT_EQ(read_file(at(output)), original);
    else
        EXPECT_FALSE(fs::exists(at(output))) << "nothing was run";
    // Not a megabyte of binary on the terminal, nor the report.
    EXPECT_LT(r.out.size(), 1000u);
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(read_file(at(inputs[static_cast<std::size_t>(i)])), copies[static_cast<std::size_t>(i)]);
}

INSTANTIATE_TEST_SUITE_P(Streams, RobustnessCliStream, testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.id); });

// A copy from a pipe has no size to compare before the run, so --ignore-size is
// needed whatever its length and cannot have agreed to a short one: a pipe that ends
// before the files' length is said with the lengths, and the run is not clean.
struct PipeCase {
    const char* id;
    const char* row;
    std::size_t fed;  // bytes of copy 1 fed through the pipe
    int status;
    bool said;        // the short pipe is said
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.id; }

const PipeCase kPipeCases[] = {
    {"ends_at_half", "input 1 a pipe that ends at half the files' length, --ignore-size", 150 * 1024, 1, true},
    {"ends_one_byte_short", "input 1 a pipe that ends one byte short of the files' length, --ignore-size",
     300 * 1024 + 6, 1, true},
    {"as_long_as_the_files", "input 1 a pipe as long as the files, --ignore-size", 300 * 1024 + 7, 0, false},
};

class RobustnessCliPipe : public RobustnessCli, public testing::WithParamInterface<PipeCase> {};

TEST_P(RobustnessCliPipe, EndingBeforeTheFilesIsNotClean)
{
    const PipeCase& c = GetParam();
    write_inputs();
    inputs[0] = "-";
    Row row(kStreams, c.row);
    Launch l;
    l.stdin_text.assign(reinterpret_cast<const char*>(copies[0].data()), c.fed);
    l.deadline = std::chrono::seconds(60);
    // Fed through the pipe: run() would give the standard input from /dev/null.
    const Outcome r = run_child(TRIVOT_CLI, command({"--ignore-size", "--report=r.json"}), dir.path(), l);
    describe(row, r, {});
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string said = shown(texts::stream_ended_short(0, "-", c.fed, original.size()));
    EXPECT_EQ(r.err.find(said) != std::string::npos, c.said) << r.err;
    EXPECT_EQ(r.out.find(kDone) != std::string::npos, !c.said) << "no success text for a short copy";
    EXPECT_EQ(read_file(at(output)),
              Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(std::min(c.fed, original.size()))));
    const std::string report = read_text(at("r.json"));
    EXPECT_NE(report.find(c.said ? "\"clean\": false" : "\"clean\": true"), std::string::npos) << report;
    // Read on its own, the report names the copy that ended early.
    const std::size_t pipe = report.find("\"name\": \"-\"");
    ASSERT_NE(pipe, std::string::npos) << report;
    const std::string key = "\"ended_early\": ";
    const std::size_t ended = report.find(key, pipe);
    ASSERT_NE(ended, std::string::npos) << report;
    const std::string value = c.said ? "true" : "false";
    EXPECT_EQ(report.substr(ended + key.size(), value.size()), value) << report;
}

INSTANTIATE_TEST_SUITE_P(Streams, RobustnessCliPipe, testing::ValuesIn(kPipeCases),
                         [](const auto& info) { return std::string(info.param.id); });

// A name's escape sequences would retitle, clear and recolour the terminal: there they
// show as symbols, in every line that names the file; to a pipe or a log the bytes stay.
enum class Named { Input1, ExistingOutput, MissingInput3 };

struct ControlNameCase {
    const char* id;
    const char* row;
    Named named;
    bool tty;  // standard error a terminal
    int status;
};

void PrintTo(const ControlNameCase& c, std::ostream* os) { *os << c.id; }

const ControlNameCase kControlNames[] = {
    {"summary", "input 1 named with escape sequences, standard error a terminal: the summary", Named::Input1, true, 0},
    {"output_exists", "an existing output named with escape sequences, standard error a terminal",
     Named::ExistingOutput, true, 2},
    {"missing_input", "a missing input named with escape sequences, standard error a terminal",
     Named::MissingInput3, true, 2},
    {"to_a_pipe", "input 1 named with escape sequences, standard error a pipe: the bytes as they are", Named::Input1,
     false, 0},
};

class RobustnessCliControlName : public RobustnessCli, public testing::WithParamInterface<ControlNameCase> {};

TEST_P(RobustnessCliControlName, ShowsAsSymbolsOnATerminal)
{
    const ControlNameCase& c = GetParam();
    const std::string evil = "evil\x1b]0;PWNED\a\x1b[2J\x1b[31m";
    std::string named = evil;
    if (c.named == Named::Input1)
        inputs[0] = evil;
    write_inputs();
    if (c.named == Named::ExistingOutput) {
        output = evil;
        write_file(at(output), Bytes(10, 1));
    }
    if (c.named == Named::MissingInput3)
        named = inputs[2] = "gone-" + evil;
    Row row(kStreams, c.row);
    Launch l;
    l.stderr_tty = c.tty;
    const Outcome r = run(command(), l);
    // A terminal ends its lines with "\r\n"; the progress drawing's own controls are
    // then the only ones there.
    std::string lines = r.err;
    for (std::size_t at = lines.find("\r\n"); at != std::string::npos; at = lines.find("\r\n"))
        lines.erase(at, 1);
    std::string err = lines;
    for (std::size_t at = err.find("\r\x1b[K"); at != std::string::npos; at = err.find("\r\x1b[K"))
        err.erase(at, 4);
    const std::size_t kept = c.named == Named::MissingInput3 ? 2 : 3;
    Strings kept_inputs = input_paths();
    kept_inputs.resize(kept);
    const std::vector<Bytes> kept_copies(copies.begin(), copies.begin() + kept);
    row.set("Shown", seen({.out = r.out, .err = lines}, {{evil, "‹evil›"}, {control_pictures(evil), "‹evil as symbols›"}}));
    row.set("Result", status_text(r));
    row.set("Output holds", output_holds(at(output), original));
    row.set("Inputs", inputs_state(kept_inputs, kept_copies));
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.tty) {
        EXPECT_EQ(err.find_first_of("\x1b\a"), std::string::npos) << err;
        EXPECT_NE(err.find(control_pictures(named)), std::string::npos) << err;
    } else {
        EXPECT_NE(err.find(named), std::string::npos) << err;
    }
    EXPECT_EQ(inputs_state(kept_inputs, kept_copies), "byte for byte unchanged");
}

INSTANTIATE_TEST_SUITE_P(Names, RobustnessCliControlName, testing::ValuesIn(kControlNames),
                         [](const auto& info) { return std::string(info.param.id); });

// A symbolic link to nothing as the output: written through, it would make the file
// wherever it points (a stick's mount point without the stick: the root file system).
struct DanglingCase {
    const char* id;
    const char* row;
    bool folder_there;  // the link's folder exists, its file does not
};

void PrintTo(const DanglingCase& c, std::ostream* os) { *os << c.id; }

const DanglingCase kDangling[] = {
    {"into_a_missing_folder", "-o a symbolic link into a folder that is not there, --overwrite", false},
    {"to_a_missing_file", "-o a symbolic link to a file that is not there, --overwrite", true},
};

class RobustnessCliDangling : public RobustnessCli, public testing::WithParamInterface<DanglingCase> {};

TEST_P(RobustnessCliDangling, AsTheOutputIsRefused)
{
    const DanglingCase& c = GetParam();
    write_inputs();
    if (c.folder_there)
        fs::create_directory(at("elsewhere"));
    output = "fixed.iso";
    ASSERT_EQ(::symlink("elsewhere/fixed.iso", at(output).c_str()), 0);
    Row row(kSpecial, c.row);
    const Outcome r = run(command({"--overwrite"}));
    describe(row, r, {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, shown(texts::output_dangling_link("fixed.iso")));
    EXPECT_FALSE(fs::exists(at("elsewhere/fixed.iso"))) << "nothing written through the link";
    EXPECT_TRUE(fs::is_symlink(at(output))) << "the link is left as it was";
    EXPECT_EQ(inputs_state(input_paths(), copies), "byte for byte unchanged");
}

INSTANTIATE_TEST_SUITE_P(Names, RobustnessCliDangling, testing::ValuesIn(kDangling),
                         [](const auto& info) { return std::string(info.param.id); });

// ---- Block devices ----------------------------------------------------------------

// Makes a sparse file of size bytes at path.
void sparse(const std::string& path, off_t size)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

TEST_F(RobustnessCli, BlockDevicesAsInputsAndOutputWithTheirTrueSizes)
{
    // Copies whose length is a whole number of sectors, as a device's is.
    const Bytes image = random_bytes(1 << 20, 72);
    copies.assign(3, image);
    for (int i = 0; i < 3; ++i)
        damage(copies[i], 4096 * (i + 1), 0x11);
    write_inputs();
    write_file(at("target"), Bytes(1 << 20, 0));
    std::vector<std::unique_ptr<LoopDevice>> devices;
    for (const char* backing : {"in1", "in2", "in3", "target"}) {
        devices.push_back(std::make_unique<LoopDevice>(at(backing)));
        if (!devices.back()->ok())
            GTEST_SKIP() << "no loop device here: " << devices.back()->why_not();
    }
    inputs = {devices[0]->path(), devices[1]->path(), devices[2]->path()};
    output = devices[3]->path();
    const Labels labels{{inputs[0], "‹device 1›"}, {inputs[1], "‹device 2›"}, {inputs[2], "‹device 3›"},
                        {output, "‹device 4›"}};

    Row row(kSpecial, "block devices (loop, 1 MiB) as the three inputs and the output (--overwrite)");
    const Outcome r = run(command({"--overwrite", "--report=r.json"}));
    row.set("Shown", seen(r, labels));
    row.set("Result", status_text(r));
    row.set("Output holds", output_holds(at("target"), image));
    row.set("Inputs", inputs_state({at("in1"), at("in2"), at("in3")}, copies));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(at("target")), image);
    const Bytes report = read_file(at("r.json"));
    EXPECT_NE(std::string(report.begin(), report.end()).find(R"("size": 1048576)"), std::string::npos)
        << "the device's size";

    // A device of another size is noticed, and shown with its size.
    sparse(at("big"), off_t(5) << 30);
    LoopDevice big(at("big"));
    ASSERT_TRUE(big.ok()) << big.why_not();
    inputs[2] = big.path();
    Row sizes(kSpecial, "a block device of 5 GiB (sparse loop) as input 3, the others of 1 MiB");
    const Outcome refused = run(command({"--overwrite"}));
    sizes.set("Shown", seen(refused, {{inputs[0], "‹device 1›"}, {inputs[1], "‹device 2›"}, {big.path(), "‹device 3›"}}));
    sizes.set("Result", status_text(refused));
    sizes.set("Output holds", output_holds(at("target"), image));
    sizes.set("Inputs", "byte for byte unchanged");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("\n      1,048,576 (    1,024KB)  " + inputs[0] + "\n"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("\n  5,368,709,120 (5,242,880KB)  " + big.path() + "\n"), std::string::npos)
        << refused.err;
}

}  // namespace
