// SPDX-License-Identifier: MIT
// Runs the built trivot-cli as a child process in a scratch folder and checks what a
// shell user would see: the exit status, both output streams and the files.

#include "child.h"
#include "hash/digest.h"
#include "mounts.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Result = ChildResult;
using RunOptions = ChildOptions;

// Starts trivot-cli in dir with args and collects both streams until it exits.
Result run_cli(const fs::path& dir, const std::vector<std::string>& args, const RunOptions& opt = {})
{
    // The scratch folder is handed over as the child's working folder, so the bare names the tests
    // use, such as "a" and "out", resolve there and not in the folder the test program was started
    // from.
    return run_child(TRIVOT_CLI, args, dir.string(), opt);
}

// It carries no "trivot: " prefix, unlike the lines on standard error. It goes to standard output
// unless that stream carries the repaired data or a report; then the tests expect it at the end of
// standard error.
const std::string kDoneLine = "修復作業は異常無く終了しました。\n";
const std::string kQuestion = "多数決に失敗しました。中止しますか？";

// The summary after a run: the bytes each input lost the vote on, in input order.
std::string summary(const std::vector<std::pair<std::string, int>>& lost, int undecided = 0)
{
    // Inputs are numbered from 1 by their place in the list, so the list must be in command line
    // order and must include inputs that lost nothing. For {{"a", 1}, {"b", 0}} the text has a
    // line for file 1 with 1 byte and one for file 2 with 0.
    std::string s;
    for (std::size_t i = 0; i < lost.size(); ++i)
        s += "trivot: 入力ファイル[" + std::to_string(i + 1) + "] " + lost[i].first + ": " +
             std::to_string(lost[i].second) + " バイト不一致\n";
    // The line is left out at zero, as a run with no undecided byte prints none. std::to_string
    // adds no thousands separators, so a test with 1,000 or more has to pass 0 here and append the
    // line itself, as the test with 5,000 undecided bytes does.
    if (undecided > 0)
        s += "trivot: 多数決に失敗したバイト: " + std::to_string(undecided) + "\n";
    return s;
}
// The fixture's copies each lost one byte.
const std::string kSummaryABC = summary({{"a", 1}, {"b", 1}, {"c", 1}});

// The original the copies were damaged from, and three copies each damaged at a
// different position, so every position has a majority.
const std::string kOriginal = "The quick brown fox jumps over the lazy dog.";
// The position must lie inside the 44 bytes of the sentence, since operator[] checks nothing, and
// c must differ from the byte already there or the copy is not damaged at all. damaged(1, 'X')
// turns "The" into "TXe".
std::string damaged(std::size_t at, char c)
{
    std::string s = kOriginal;
    s[at] = c;
    return s;
}

// Parameter rows print as their names in failure messages.
template <typename Row>
    requires requires(const Row& r) { r.name; }
// GoogleTest finds this by an unqualified call when it prints a parameter. Without it a row would
// be shown as a dump of its raw bytes. The constraint keeps the template away from types that have
// no name member.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

// GoogleTest builds a new fixture object for each test, so each gets its own scratch folder and
// freshly damaged copies. No test can rely on files left by an earlier one.
class Cli : public testing::Test {
protected:
    void SetUp() override
    {
        // With these three positions each damaged byte stands alone against two intact ones: at 1
        // the vote is X, h, h, at 10 it is b, Y, b and at 20 it is j, j, Z. The vote therefore
        // gives the sentence back, and each copy loses exactly one byte.
        put("a", damaged(1, 'X'));
        put("b", damaged(10, 'Y'));
        put("c", damaged(20, 'Z'));
    }

    void put(const std::string& name, const std::string& bytes) { write_text(dir_ / name, bytes); }
    std::string get(const std::string& name) const { return read_text(dir_ / name); }
    // symlink_status looks at the name itself and does not follow a link. A link that points at
    // nothing therefore counts as existing, so a stray link left by the program would be noticed
    // too.
    bool exists(const std::string& name) const { return fs::exists(fs::symlink_status(dir_ / name)); }
    Result run(const std::vector<std::string>& args, const RunOptions& opt = {}) { return run_cli(dir_, args, opt); }

    // The inputs and an existing output as they were before a refused command.
    void expect_untouched()
    {
        // This compares with what Cli::SetUp wrote, so it suits only tests that leave a, b and c
        // as they were. The fixtures that put other bytes in those files cannot use it.
        EXPECT_EQ(get("a"), damaged(1, 'X'));
        EXPECT_EQ(get("b"), damaged(10, 'Y'));
        EXPECT_EQ(get("c"), damaged(20, 'Z'));
    }

    // scratch_ has to be declared before dir_: members are initialised in order of declaration,
    // and the initialiser of dir_ asks scratch_ for its path.
    ScratchDir scratch_;
    fs::path dir_ = scratch_.path();
};

// ---- The name checks, in the window's order: each refuses with its text and exit 2.

struct Refusal {
    // It becomes the last part of the test's name through the lambda given to
    // INSTANTIATE_TEST_SUITE_P, so it must be unique within its suite and made of letters, digits
    // and underscores.
    const char* name;
    std::vector<std::string> args;
    // Only the first line is compared, so rows whose refusal also prints a reason line need not
    // spell the reason out here.
    std::string message;  // the first line on standard error, without "trivot: "
};

// The row type Refusal is shared with the report and the hash refusal suites further down, which
// set up other files before they run their rows.
class CliRefusal : public Cli, public testing::WithParamInterface<Refusal> {};

TEST_P(CliRefusal, RefusesWithTheTextAndTouchesNothing)
{
    // The content lets the test see an output that was truncated or rewritten before the refusal.
    // The two links below give inputs a and b a second name each: one that has to be followed, and
    // one that only the identity of the file gives away.
    put("out", "previous output");
    fs::create_symlink("a", dir_ / "link-to-a");
    fs::create_hard_link(dir_ / "b", dir_ / "hard-b");

    // The acknowledgements are given, so only the check itself can refuse.
    std::vector<std::string> args = GetParam().args;
    // The options go in front and not at the end because some rows end in a bare "-o": anything
    // added after it would be taken as the output's name, and the missing name would no longer be
    // missing. The row itself is const, so a copy is changed.
    args.insert(args.begin(), {"--ignore-size", "--overwrite", "--undecided=ff"});
    const Result r = run(args);

    EXPECT_EQ(r.status, 2);
    // This cuts out the first line with its line end. If standard error has no line end at all,
    // find returns npos, npos + 1 wraps to 0 and the left side is empty, so the comparison fails
    // cleanly and the text is shown.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "trivot: " + GetParam().message + "\n") << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(get("out"), "previous output");
    expect_untouched();
}

const std::string kSameInput = "入力ファイルに同じファイル名が指定されています。";
const std::string kOutputIsInput = "入力ファイル名と出力ファイル名が同じです。";

// Several rows break two rules at once to pin the order of the checks. "same_before_output"
// repeats an input and also names it as the output, and the repeated input must be reported.
// "output_before_existence" has two missing inputs, yet the clash of the output with input 3 comes
// first. "missing_first_in_order" lacks inputs 2 and 3 and must name 2.
INSTANTIATE_TEST_SUITE_P(Checks, CliRefusal, testing::Values(
    Refusal{"no_arguments", {}, "入力ファイル名[1]が指定されていません。"},
    Refusal{"two_inputs", {"a", "b", "-o", "out"}, "入力ファイル名[3]が指定されていません。"},
    Refusal{"empty_input_2", {"a", "", "c", "-o", "out"}, "入力ファイル名[2]が指定されていません。"},
    Refusal{"empty_input_4", {"a", "b", "c", "", "-o", "out"}, "入力ファイル名[4]が指定されていません。"},
    Refusal{"no_output", {"a", "b", "c"}, "出力ファイル名が指定されていません。"},
    Refusal{"empty_output", {"a", "b", "c", "-o", ""}, "出力ファイル名が指定されていません。"},
    Refusal{"o_without_name", {"a", "b", "c", "-o"}, "出力ファイル名が指定されていません。"},
    Refusal{"two_outputs", {"a", "b", "c", "-o", "x", "--output=y"}, "出力ファイル名が二つ以上指定されています。"},
    Refusal{"unknown_long_option", {"--fast", "a", "b", "c", "-o", "x"}, "不明なオプションです: --fast"},
    Refusal{"unknown_short_option", {"-x", "a", "b", "c", "-o", "x"}, "不明なオプションです: -x"},
    Refusal{"bad_undecided", {"--undecided=maybe", "a", "b", "c", "-o", "x"},
            "--undecided には ask、stop、ff のどれかを指定してください。"},
    Refusal{"same_text_1_3", {"a", "b", "a", "-o", "out"}, kSameInput},
    Refusal{"same_text_2_3", {"a", "b", "b", "-o", "out"}, kSameInput},
    Refusal{"same_text_3_4", {"a", "b", "c", "c", "-o", "out"}, kSameInput},
    Refusal{"same_file_other_spelling", {"a", "./b", "b", "-o", "out"}, kSameInput},
    Refusal{"same_file_symlink", {"a", "b", "link-to-a", "-o", "out"}, kSameInput},
    Refusal{"same_file_hard_link", {"a", "b", "hard-b", "-o", "out"}, kSameInput},
    Refusal{"same_before_output", {"a", "a", "c", "-o", "a"}, kSameInput},
    Refusal{"output_is_input_3", {"a", "b", "c", "-o", "c"}, kOutputIsInput},
    Refusal{"output_is_input_spelt_otherwise", {"a", "b", "c", "-o", "./c"}, kOutputIsInput},
    Refusal{"output_is_a_symlink_to_an_input", {"a", "b", "c", "-o", "link-to-a"}, kOutputIsInput},
    Refusal{"output_is_a_hard_link_to_an_input", {"a", "b", "c", "-o", "hard-b"}, kOutputIsInput},
    Refusal{"standard_input_twice", {"a", "-", "-", "-o", "out"}, kSameInput},
    Refusal{"output_before_existence", {"gone1", "gone2", "c", "-o", "c"}, kOutputIsInput},
    Refusal{"missing_input_1", {"gone", "b", "c", "-o", "out"}, "入力ファイル[1] gone がありません。"},
    Refusal{"missing_input_2", {"a", "gone", "c", "-o", "out"}, "入力ファイル[2] gone がありません。"},
    Refusal{"missing_input_4", {"a", "b", "c", "gone", "-o", "out"}, "入力ファイル[4] gone がありません。"},
    Refusal{"missing_first_in_order", {"a", "gone2", "gone3", "-o", "out"}, "入力ファイル[2] gone2 がありません。"},
    Refusal{"input_below_a_file", {"a", "b", "c/x", "-o", "out"}, "入力ファイル[3] c/x がありません。"},
    // The run's own refusals, before anything is written.
    Refusal{"folder_as_input", {"a", "b", ".", "-o", "out"}, "入力ファイル . がオープンできません。"},
    Refusal{"output_in_missing_folder", {"a", "b", "c", "-o", "no/out"}, "出力ファイル no/out が作成できません。"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(Cli, OutputThatIsALinkToAnInputIsNamedAsTheInputNotAsAnExistingFile)
{
    // Without --overwrite the refusal is still the one that says why: no advice to
    // overwrite what is a copy being repaired.
    fs::create_symlink("a", dir_ / "link-to-a");
    // The link exists, so a program that looked for an existing output first would answer with the
    // advice to use --overwrite. The whole of standard error is compared below, so that advice
    // would fail the test even if it came as an extra line.
    const Result r = run({"a", "b", "c", "-o", "link-to-a"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "trivot: " + kOutputIsInput + "\n");
    expect_untouched();
}

TEST_F(Cli, AnInputThatCannotBeReachedSaysWhy)
{
    // A link that points at itself: there is a name, but nothing can be reached by it.
    fs::create_symlink("loop", dir_ / "loop");
    // The link's target is relative and names the link itself, so following it ends in the
    // system's error for too many links and not in "no such file".
    const Result r = run({"a", "b", "loop", "-o", "out"});
    EXPECT_EQ(r.status, 2);
    // The headline is the one used for a missing input; the second line carries the system's
    // reason. An input that is simply missing gets the headline alone, as the character set test
    // below checks.
    EXPECT_EQ(r.err, "trivot: 入力ファイル[3] loop がありません。\ntrivot: 理由: シンボリックリンクが多すぎます\n");
}

// ---- The confirmation's acknowledgements.

struct Acknowledgement {
    const char* name;
    // These two set the scene: the first makes c four bytes longer than the others, the second
    // creates the output beforehand.
    bool sizes_differ, output_exists;
    std::vector<std::string> options;
    // These are the refusal lines expected on standard error. When both are false the run must go
    // through and repair the file.
    bool size_refused, overwrite_refused;
};

class CliAcknowledgement : public Cli, public testing::WithParamInterface<Acknowledgement> {};

TEST_P(CliAcknowledgement, RunsOnlyWhenEveryRiskIsAcknowledged)
{
    const auto& p = GetParam();
    // The extra bytes come after the 44 the copies share, so the damage stays at position 20 and
    // the vote over the common part is unchanged. Only the size check can react to it.
    if (p.sizes_differ)
        put("c", damaged(20, 'Z') + "tail");
    if (p.output_exists)
        put("out", "previous output");
    std::vector<std::string> args = p.options;
    args.insert(args.end(), {"a", "b", "c", "-o", "out"});
    const Result r = run(args);

    const std::string size_line =
        "trivot: 入力ファイルのサイズが違います。承知の上なら --ignore-size を指定してください。\n";
    const std::string overwrite_line =
        "trivot: 出力ファイル out が存在します。上書きするなら --overwrite を指定してください。\n";
    // Presence is compared with the expected flag, so a line that appears when it should not fails
    // as much as one that is missing. With both risks open both lines must be there: the program
    // lists them together and does not stop at the first.
    EXPECT_EQ(r.err.find(size_line) != std::string::npos, p.size_refused) << r.err;
    EXPECT_EQ(r.err.find(overwrite_line) != std::string::npos, p.overwrite_refused) << r.err;
    // A refusal must leave the disk as it was in either situation: an existing output keeps its
    // bytes, and one that did not exist is not created, not even empty.
    if (p.size_refused || p.overwrite_refused) {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        if (p.output_exists)
            EXPECT_EQ(get("out"), "previous output");
        else
            EXPECT_FALSE(exists("out"));
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        // The summary is the same whether or not c had its extra tail. Bytes past the end of the
        // shortest copy take no part in the vote and are not counted as lost.
        EXPECT_EQ(r.err, kSummaryABC);
        EXPECT_EQ(get("out"), kOriginal);  // as long as the shortest copy
    }
}

// The last four rows have both risks open and go through the combinations of the two options. They
// show that each option settles its own risk and leaves the other one standing.
INSTANTIATE_TEST_SUITE_P(Confirmation, CliAcknowledgement, testing::Values(
    Acknowledgement{"nothing_to_acknowledge", false, false, {}, false, false},
    Acknowledgement{"sizes_differ", true, false, {}, true, false},
    Acknowledgement{"sizes_differ_acknowledged", true, false, {"--ignore-size"}, false, false},
    Acknowledgement{"output_exists", false, true, {}, false, true},
    Acknowledgement{"output_exists_acknowledged", false, true, {"--overwrite"}, false, false},
    Acknowledgement{"both_none_given", true, true, {}, true, true},
    Acknowledgement{"both_only_size_given", true, true, {"--ignore-size"}, false, true},
    Acknowledgement{"both_only_overwrite_given", true, true, {"--overwrite"}, true, false},
    Acknowledgement{"both_given", true, true, {"--overwrite", "--ignore-size"}, false, false}),
    [](const testing::TestParamInfo<Acknowledgement>& info) { return std::string(info.param.name); });

TEST_F(Cli, SizeRefusalListsTheSizes)
{
    put("c", damaged(20, 'Z') + "tail");
    const Result r = run({"a", "b", "c", "-o", "out"});
    // The columns are right-aligned, 15 characters for the bytes and 9 for the kilobytes, so the
    // spaces here are part of the check. 44 and 48 bytes both show as 0KB, because the division by
    // 1024 rounds down.
    EXPECT_NE(r.err.find("\n             44 (        0KB)  a\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n             48 (        0KB)  c\n"), std::string::npos) << r.err;
}

TEST_F(Cli, AnExistingFolderAsOutputNeedsOverwriteAndThenCannotBeCreated)
{
    fs::create_directory(dir_ / "folder");
    // The folder counts as an existing output, so the first command stops at the overwrite check.
    // With --overwrite the second gets past that check and fails only when it tries to open the
    // folder for writing, still with status 2.
    EXPECT_EQ(run({"a", "b", "c", "-o", "folder"}).status, 2);
    const Result r = run({"--overwrite", "a", "b", "c", "-o", "folder"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "trivot: 出力ファイル folder が作成できません。\ntrivot: 理由: フォルダです\n");
}

// ---- Clean runs.

TEST_F(Cli, CleanRunWritesTheVoteAndReportsSuccess)
{
    const Result r = run({"a", "b", "c", "-o", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kDoneLine);
    EXPECT_EQ(r.err, kSummaryABC);  // no progress when standard error is not a terminal
    EXPECT_EQ(get("out"), kOriginal);
    expect_untouched();
}

// Each copy still loses a byte here, so the empty standard error shows that -q drops the loss
// summary itself as well as the line on success.
TEST_F(Cli, QuietLeavesNothingOnSuccess)
{
    const Result r = run({"-q", "a", "b", "c", "-o", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("out"), kOriginal);
}

TEST_F(Cli, MoreInputsFollowTheEarliestRecurringByte)
{
    // Position 0: input 1's X recurs in input 3 and wins, though Y has three votes.
    // Position 1: only inputs 3 and 5 agree.
    put("a", "XP");
    put("b", "YQ");
    put("c", "XR");
    put("d", "YS");
    put("e", "YR");
    const Result r = run({"a", "b", "c", "d", "e", "-o", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The winner is the first input whose byte turns up again in a later one. At position 1, P and
    // Q never recur, and the R of input 3 does in input 5. A plain count of votes would give "YR",
    // so this tells the two rules apart.
    EXPECT_EQ(get("out"), "XR");
}

struct Spelling {
    const char* name;
    std::vector<std::string> args;
};

// The rows write the same command in different ways, with the options before, between and after
// the inputs. The result must not depend on that, nor may an option's value be counted as an
// input.
class CliSpelling : public Cli, public testing::WithParamInterface<Spelling> {};

TEST_P(CliSpelling, NamesTheOutput)
{
    const Result r = run(GetParam().args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("out"), kOriginal);
}

INSTANTIATE_TEST_SUITE_P(OutputOption, CliSpelling, testing::Values(
    Spelling{"separate", {"-o", "out", "a", "b", "c"}},
    Spelling{"attached", {"a", "b", "c", "-oout"}},
    Spelling{"bundled", {"a", "b", "c", "-qo", "out"}},
    Spelling{"long_equals", {"a", "--output=out", "b", "c"}},
    Spelling{"long_separate", {"a", "b", "--output", "out", "c"}},
    Spelling{"undecided_separate", {"--undecided", "stop", "a", "b", "c", "-o", "out"}}),
    [](const testing::TestParamInfo<Spelling>& info) { return std::string(info.param.name); });

TEST_F(Cli, DoubleDashEndsOptions)
{
    // These are the same damaged bytes as in a and b under names that look like options. Together
    // with c from SetUp they form a complete set of three copies.
    put("-a", damaged(1, 'X'));
    put("-b", damaged(10, 'Y'));
    // Two rules are at work. The word after -o is taken as its value even though it starts with a
    // dash, and after "--" the names "-a" and "-b" are inputs and no longer options.
    const Result r = run({"-o", "-out", "--", "-a", "-b", "c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("-out"), kOriginal);
}

TEST_F(Cli, ProgressIsRedrawnOnATerminalOnly)
{
    const Result shown = run({"a", "b", "c", "-o", "out"}, {.stdin_text = "", .stderr_tty = true});
    EXPECT_EQ(shown.status, 0);
    // Start, then the one short block, which ends on the total, then the line is
    // cleared (a terminal ends lines with CR LF).
    std::string summary_on_tty = kSummaryABC;
    // Each insertion pushes the line end one place further on, so the search resumes at at + 2. In
    // "x\ny\n" the first hit is at 1; after the insertion that line end sits at 2, and searching
    // from 3 finds the next one at 4. Resuming at at + 1 would find the same one for ever.
    for (std::size_t at = summary_on_tty.find('\n'); at != std::string::npos; at = summary_on_tty.find('\n', at + 2))
        summary_on_tty.insert(at, "\r");
    // "\r\x1b[K" goes back to the start of the line and erases it, so each state replaces the one
    // before it. 44 bytes show as 1MB because the sizes are rounded up here.
    EXPECT_EQ(shown.err, "\r\x1b[K開始/1MB\r\x1b[K     1MB/1MB\r\x1b[K" + summary_on_tty);

    // --overwrite is needed because the first run has created the output. A terminal alone must
    // not bring the progress line back when -q is given.
    const Result quiet = run({"-q", "--overwrite", "a", "b", "c", "-o", "out"}, {.stdin_text = "", .stderr_tty = true});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

// ---- Undecided bytes: positions 3 and 7 have three different values.

class CliUndecided : public Cli {
protected:
    // The base SetUp runs first to keep the fixture's steps in one place, then the three copies
    // are replaced. The digits agree in all three; position 3 holds A, B, C and position 7 holds
    // a, b, c, so no byte there occurs twice.
    void SetUp() override
    {
        Cli::SetUp();
        put("a", "012A456a89");
        put("b", "012B456b89");
        put("c", "012C456c89");
    }
};

struct UndecidedCase {
    const char* name;
    std::vector<std::string> options;
    std::string answers;           // standard input
    std::string output;            // the output file afterwards
    // They are joined in this order to form the start of standard error. The quiet row with
    // --undecided=ff also uses this field, for the line with the total that is printed there in
    // place of the questions.
    std::vector<std::string> asked;  // the question lines, each with its answer
    int undecided_written = 0;     // in the summary; a stopped block is not counted
};

class CliUndecidedRule : public CliUndecided, public testing::WithParamInterface<UndecidedCase> {};

// These need kQuestion to be initialised already, which holds because the constants of one source
// file are initialised in the order they are written. Keep them below it.
const std::string kAt3 = "trivot: オフセット 3 (0x3): " + kQuestion;
const std::string kAt7 = "trivot: オフセット 7 (0x7): " + kQuestion;

TEST_P(CliUndecidedRule, AnswersAndFailsTheRun)
{
    const auto& p = GetParam();
    std::vector<std::string> args = p.options;
    args.insert(args.end(), {"a", "b", "c", "-o", "out"});
    const Result r = run(args, {.stdin_text = p.answers});

    // The status is 1 in all the rows, also when the user answers no and the whole output is
    // written: a file with bytes nobody could decide on is not a clean repair.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::string expected;
    for (const auto& line : p.asked)
        expected += line + "\n";
    // -q removes the summary and leaves the question lines. The losses are 0 for all three inputs,
    // because at an undecided position no input is outvoted by the others.
    if (std::find(p.options.begin(), p.options.end(), "-q") == p.options.end())
        expected += summary({{"a", 0}, {"b", 0}, {"c", 0}}, p.undecided_written);
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(get("out"), p.output);
}

// The literal is split because a hex escape takes in as many hex digits as follow it. Written as
// one piece, "\xff456" would be read as a single escape with the value ff456 and not as the byte
// 0xFF followed by "456".
const std::string kBothFF = std::string("012\xff" "456\xff" "89");

// An answer counts as no when it is "n", "N" or "no"; an empty line means yes, and any other text
// makes the program ask again. In "ask_no_then_end_of_input" position 3 is answered with no and
// position 7 meets the end of input, which stops the run. The block that held both is dropped, so
// the output stays empty and the undecided count stays 0.
INSTANTIATE_TEST_SUITE_P(Rules, CliUndecidedRule, testing::Values(
    // Not a terminal on standard input: stop at the first, nothing of the block written.
    UndecidedCase{"default_stops", {}, "", "", {kAt3 + " y (--undecided=stop)"}},
    UndecidedCase{"stop", {"--undecided=stop"}, "n\n", "", {kAt3 + " y (--undecided=stop)"}},
    UndecidedCase{"ff", {"--undecided=ff"}, "", kBothFF,
                  {kAt3 + " n (--undecided=ff)", kAt7 + " n (--undecided=ff)"}, 2},
    UndecidedCase{"ff_quiet_gives_the_total_alone", {"-q", "--undecided=ff"}, "", kBothFF,
                  {"trivot: 多数決に失敗した位置: 合計 2 か所"}},
    UndecidedCase{"stop_quiet_still_says_where", {"-q", "--undecided=stop"}, "", "", {kAt3 + " y (--undecided=stop)"}},
    UndecidedCase{"ask_no_no", {"--undecided=ask"}, "n\nno\n", kBothFF,
                  {kAt3 + " [Y/n] n", kAt7 + " [Y/n] no"}, 2},
    UndecidedCase{"ask_no_then_end_of_input", {"--undecided=ask"}, "n\n", "",
                  {kAt3 + " [Y/n] n", kAt7 + " [Y/n] "}},
    UndecidedCase{"ask_enter_is_yes", {"--undecided=ask"}, "\n", "", {kAt3 + " [Y/n] "}},
    UndecidedCase{"ask_yes", {"--undecided=ask"}, "y\n", "", {kAt3 + " [Y/n] y"}},
    UndecidedCase{"ask_again_on_other_answers", {"--undecided=ask"}, "maybe\nN\nn\n", kBothFF,
                  {kAt3 + " [Y/n] maybe", kAt3 + " [Y/n] N", kAt7 + " [Y/n] n"}, 2}),
    [](const testing::TestParamInfo<UndecidedCase>& info) { return std::string(info.param.name); });

TEST_F(CliUndecided, OffsetCountsFromTheStartOfTheFile)
{
    // Past the first block of 8 MiB, so the offset is the file's, not the block's.
    const std::size_t size = 0x800000 + 16;
    std::string a(size, 'x'), b = a, c = a;
    a[0x800005] = 'A';
    b[0x800005] = 'B';
    c[0x800005] = 'C';
    put("a", a);
    put("b", b);
    put("c", c);
    const Result r = run({"--undecided=stop", "a", "b", "c", "-o", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "trivot: オフセット 8388613 (0x800005): " + kQuestion + " y (--undecided=stop)\n" +
                         summary({{"a", 0}, {"b", 0}, {"c", 0}}));
    // The first block had been written by the time the second was voted on, so stopping leaves it
    // in place and discards only the block with the question.
    EXPECT_EQ(fs::file_size(dir_ / "out"), 0x800000u);  // the first block only
}

// ---- Signals: the reports say the run was cut, and the program dies of the signal.

struct SignalCase {
    // This is both the test's name and the text looked for in the messages and the reports, so it
    // has to be spelt as the program prints it.
    const char* name;
    int signal;
};

class CliSignal : public Cli, public testing::WithParamInterface<SignalCase> {
protected:
    // What the report that was asked for says of the cut run.
    void expect_cut_report(const std::string& file)
    {
        // The report gives the status a shell would show for a death by signal, 128 plus its
        // number: 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP. That the program really dies
        // of the signal is checked by the tests themselves through r.signal.
        const int n = GetParam().signal;
        const std::string json = get(file);
        const std::string name = GetParam().name;
        for (const std::string& part : {R"("end": {"reason": "interrupted", "signal": ")" + name + R"("})",
                                        R"("result": {"clean": false, "exit_status": )" + std::to_string(128 + n) + "}"})
            EXPECT_NE(json.find(part), std::string::npos) << part << " not in\n" << json;
    }
};

TEST_P(CliSignal, MidRunTheOutputKeepsTheWholeBlocksBeforeIt)
{
    // Two copies of three blocks, and a third that comes through a FIFO the test feeds:
    // the run writes the first block and waits in the second for bytes that come only
    // once the signal is on its way.
    constexpr std::size_t kBlock = 8 << 20;
    // Shrinking to 0 first drops the sentence SetUp wrote, so growing to 24 MiB gives nothing but
    // zero bytes, and on most file systems takes no disk space. The FIFO delivers zeros too, so
    // the three inputs agree throughout.
    for (const char* name : {"a", "b"})
        fs::resize_file(dir_ / name, 0), fs::resize_file(dir_ / name, 3 * kBlock);
    // mkfifo fails when the name is taken, so the regular file from SetUp has to go first.
    fs::remove(dir_ / "c");
    ASSERT_EQ(::mkfifo((dir_ / "c").c_str(), 0600), 0);
    // This earlier report claims a clean run. If the program died without writing its own, the
    // claim would stay on disk and expect_cut_report would fail on it.
    put("r.json", R"({"result": {"clean": true, "exit_status": 0}})");
    put("m.svg", "an earlier map");

    // Two threads share this: the feeder polls it, and the callback that follows the signal sets
    // it. It is atomic because both touch it without any other synchronisation.
    std::atomic<bool> signalled = false;
    std::thread feeder([&] {
        // Opening a FIFO for writing blocks until somebody opens it for reading, which is why this
        // happens in a thread of its own and not before the run. O_CLOEXEC keeps the descriptor
        // out of programs the test process starts.
        const int fd = ::open((dir_ / "c").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        const std::string zeros(1 << 20, '\0');
        auto feed = [&](std::size_t len) {
            // One write may take fewer bytes than it was offered, so the loop goes by what was
            // really taken. At most 1 MiB is offered at a time.
            for (std::size_t done = 0; done < len;) {
                const ssize_t n = ::write(fd, zeros.data(), std::min(zeros.size(), len - done));
                if (n <= 0)
                    return;  // the run has ended and closed its end
                done += static_cast<std::size_t>(n);
            }
        };
        // This completes block one and gives 1 MiB of block two. The program can then write the
        // first block, but has to wait in the middle of the second.
        feed(kBlock + (1 << 20));
        while (!signalled)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Together with the first part this makes 24 MiB, the size of the other two copies. A
        // program that missed the signal would therefore finish normally and fail the checks
        // below, and would not hang on a short input.
        feed(2 * kBlock - (1 << 20));
        ::close(fd);
    });
    // --ignore-size is needed because a FIFO has no size to compare. The progress line, drawn only
    // on a terminal, serves as the clock: once it shows 8MB/24MB the first block is done and the
    // signal can be sent. The deadline turns a run that never ends into r.hung.
    const Result r = run({"--ignore-size", "--report=r.json", "--report-svg=m.svg", "a", "b", "c", "-o", "out"},
                         {.stderr_tty = true,
                          .deadline = std::chrono::seconds(60),
                          .interrupt_when = [](const std::string& err) { return err.find("8MB/24MB") != std::string::npos; },
                          .interrupt_signal = GetParam().signal,
                          .after_interrupt = [&] { signalled = true; }});
    // The run may end without reaching the point where the signal is sent, and then the callback
    // never sets the flag. Setting it here as well keeps the feeder from polling for ever and the
    // join below from hanging.
    signalled = true;
    // A run that never opened the FIFO leaves the feeder waiting for a reader.
    ::close(::open((dir_ / "c").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // The thread uses dir_ and the flag by reference, so it must have ended before the test
    // returns.
    feeder.join();

    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.signal, GetParam().signal) << r.err;
    EXPECT_NE(r.err.find(std::string("trivot: ") + GetParam().name + " を受け取ったため、修復作業を中断しました。"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(fs::file_size(dir_ / "out"), kBlock) << "the first block, whole, and nothing of the second";
    expect_cut_report("r.json");
    EXPECT_NE(get("m.svg").find("中断"), std::string::npos) << get("m.svg");
}

TEST_P(CliSignal, AtTheQuestionTheAnswerIsNoLongerAwaited)
{
    // An undecided byte at offset 3, answers asked of a pipe the test holds open.
    put("a", "012A456a89");
    put("b", "012B456b89");
    put("c", "012C456c89");
    // The held pipe delivers neither data nor an end of input, so the read of the answer would
    // wait without limit and only the signal can end it. It is sent once the question has
    // appeared, when the program is about to wait or already waiting.
    const Result r = run({"--undecided=ask", "--report=r.json", "a", "b", "c", "-o", "out"},
                         {.hold_stdin = true,
                          .deadline = std::chrono::seconds(60),
                          .interrupt_when = [](const std::string& err) { return err.find(kQuestion) != std::string::npos; },
                          .interrupt_signal = GetParam().signal});
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.signal, GetParam().signal) << r.err;
    EXPECT_EQ(get("out"), "") << "the block with the question is not written";
    expect_cut_report("r.json");
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignal,
                         testing::Values(SignalCase{"SIGINT", SIGINT}, SignalCase{"SIGTERM", SIGTERM},
                                         SignalCase{"SIGHUP", SIGHUP}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// ---- Failures of the run.

TEST_F(Cli, WriteFailureEndsTheRunWithStatus1)
{
    // Each write to /dev/full fails with "no space left on device", which gives a full disk
    // without filling one. --overwrite is there because the device exists and so counts as an
    // existing output.
    const Result r = run({"--overwrite", "a", "b", "c", "-o", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    // The losses are 0 although each copy has a damaged byte: the block never reached the output,
    // and the summary counts only what was written.
    EXPECT_EQ(r.err, "trivot: 出力ファイルへの書き込みに失敗しました。\ntrivot: 理由: ディスクの空き領域が足りません\n" +
                         summary({{"a", 0}, {"b", 0}, {"c", 0}}));
    EXPECT_EQ(r.out, "");
}

// ---- Standard streams: closed, redirected, piped, read from.

TEST_F(Cli, ClosedStandardStreamsAreNeverTakenByAFile)
{
    // Descriptor 1 closed: the output would become descriptor 1 and the success text
    // would end up in the repaired file.
    const Result no_stdout = run({"a", "b", "c", "-o", "out"}, {.close_stdout = true});
    EXPECT_EQ(no_stdout.status, 0) << no_stdout.err;
    EXPECT_EQ(get("out"), kOriginal);

    // The first run left the output behind, hence --overwrite. With descriptor 0 free, the first
    // file the program opens would get that number, as the system hands out the lowest one
    // available.
    const Result no_stdin = run({"--overwrite", "a", "b", "c", "-o", "out"}, {.close_stdin = true});
    EXPECT_EQ(no_stdin.status, 0) << no_stdin.err;
    EXPECT_EQ(no_stdin.out, kDoneLine);
    EXPECT_EQ(get("out"), kOriginal);
}

TEST_F(CliUndecided, ClosedStandardInputGivesNoAnswers)
{
    // Descriptor 0 closed: input a would become descriptor 0 and its own bytes would be
    // read as the answers to the questions. Now there is nobody to ask: stop.
    const Result r = run({"--undecided=ask", "a", "b", "c", "-o", "out"}, {.close_stdin = true});
    EXPECT_EQ(r.status, 1);
    // The text in brackets differs from the one for --undecided=stop, so the user can see that the
    // run stopped for want of somebody to ask and not because of an option.
    EXPECT_EQ(r.err, kAt3 + " y (標準入力から答えを読めません)\n" + summary({{"a", 0}, {"b", 0}, {"c", 0}}));
    EXPECT_EQ(get("out"), "");
    EXPECT_EQ(get("a"), "012A456a89");
}

TEST_F(CliUndecided, AnswersAreReadOnlyFromATerminalOrAPipe)
{
    // A file on standard input holds no answers, whatever it says.
    put("answers", "n\nn\n");
    const Result r = run({"--undecided=ask", "a", "b", "c", "-o", "out"}, {.stdin_file = "answers"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), kAt3 + " y (標準入力から答えを読めません)");
    EXPECT_EQ(get("out"), "");
}

TEST_F(CliUndecided, AnAnswerLineOfAnyLengthIsReadInBoundedMemory)
{
    // A megabyte of "n" without a line end is no answer; the line after it is.
    const Result r = run({"--undecided=ask", "a", "b", "c", "-o", "out"},
                         {.stdin_text = std::string(1 << 20, 'n') + "\nn\nn\n"});
    EXPECT_EQ(r.status, 1);
    // The long line is echoed cut to 64 characters, and the question for position 3 is asked
    // again. The next "n" settles position 3 and the last one position 7, so the remainder of the
    // long line was skipped and not taken for further answers.
    EXPECT_EQ(r.err, kAt3 + " [Y/n] " + std::string(64, 'n') + "\n" + kAt3 + " [Y/n] n\n" + kAt7 + " [Y/n] n\n" +
                         summary({{"a", 0}, {"b", 0}, {"c", 0}}, 2));
    EXPECT_EQ(get("out"), kBothFF);
}

TEST_F(Cli, OutputToTheStandardOutputCarriesTheDataAlone)
{
    // The last name is that of the file standard output is redirected to. The program has to
    // recognise it as its own standard output by the file behind it, as the name itself says
    // nothing.
    for (const char* name : {"-", "/dev/stdout", "/dev/fd/1", "captured"}) {
        SCOPED_TRACE(name);
        // The file is filled anew for each name, so a result left by the previous round cannot
        // pass for this one. It exists and is not empty, yet no --overwrite is given: the
        // redirection has already settled that question.
        put("captured", "what the shell's > would have emptied");
        const Result r = run({"a", "b", "c", "-o", name}, {.stdout_file = "captured"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(get("captured"), kOriginal) << "byte for byte, nothing said in it";
        EXPECT_EQ(r.err, kSummaryABC + kDoneLine) << "the success text goes to standard error";
    }
}

TEST_F(Cli, OutputPipeClosedEarlyIsAWriteFailure)
{
    // Writing to a pipe whose reader is gone raises SIGPIPE, which kills a program by default.
    // Status 1, the message and the finished report show that the failed write was handled as an
    // ordinary error.
    const Result r = run({"--report=r.json", "a", "b", "c", "-o", "-"}, {.stdout_gone = true});
    EXPECT_EQ(r.status, 1) << "not killed by SIGPIPE";
    // The text is cut where the summary begins, which leaves only the error and its reason to
    // compare.
    EXPECT_EQ(r.err.substr(0, r.err.find("trivot: 入力ファイル[1]")),
              "trivot: 出力ファイルへの書き込みに失敗しました。\ntrivot: 理由: 出力先のパイプが閉じられました\n");
    EXPECT_NE(get("r.json").find(R"("reason": "write_error")"), std::string::npos) << get("r.json");
}

TEST_F(Cli, OneInputFromTheStandardInput)
{
    // Through a pipe: no size to compare, so the sizes differ as with any pipe.
    const Result piped = run({"--ignore-size", "-", "b", "c", "-o", "out"}, {.stdin_text = damaged(1, 'X')});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(get("out"), kOriginal);
    EXPECT_EQ(piped.err, summary({{"-", 1}, {"b", 1}, {"c", 1}}));

    // From a file: its size is known, and it is that file for the name checks.
    const Result redirected = run({"--overwrite", "-", "b", "c", "-o", "out"}, {.stdin_file = "a"});
    EXPECT_EQ(redirected.status, 0) << redirected.err;
    EXPECT_EQ(get("out"), kOriginal);
    // Here "a" and "-" are two names for one file. Counting it twice would give its damaged byte a
    // majority.
    const Result twice = run({"--overwrite", "a", "b", "-", "-o", "out"}, {.stdin_file = "a"});
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(twice.err, "trivot: " + kSameInput + "\n");
}

TEST_F(Cli, ManyUndecidedPositionsDoNotFloodTheLog)
{
    put("a", std::string(5000, 'A'));
    put("b", std::string(5000, 'B'));
    put("c", std::string(5000, 'C'));
    const Result r = run({"--undecided=ff", "a", "b", "c", "-o", "out"});
    EXPECT_EQ(r.status, 1);
    std::string expected;
    // Only the first ten positions are listed one by one. Below 10 the decimal and the hexadecimal
    // digits are the same, which is why k can be used for both; raising the limit would need a
    // real conversion.
    for (int k = 0; k < 10; ++k)
        expected += "trivot: オフセット " + std::to_string(k) + " (0x" + std::to_string(k) + "): " + kQuestion +
                    " n (--undecided=ff)\n";
    // The count is passed as 0 to keep summary from adding its own line, which would read 5000.
    // The program writes 5,000, so that line is appended by hand.
    expected += "trivot: 多数決に失敗した位置: 合計 5,000 か所\n" + summary({{"a", 0}, {"b", 0}, {"c", 0}}, 0);
    expected += "trivot: 多数決に失敗したバイト: 5,000\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(get("out"), std::string(5000, '\xff'));

    const Result quiet = run({"-q", "--overwrite", "--undecided=ff", "a", "b", "c", "-o", "out"});
    EXPECT_EQ(quiet.err, "trivot: 多数決に失敗した位置: 合計 5,000 か所\n");
}

TEST_F(Cli, SizesPast2GiBAreShownTrueAndLinedUp)
{
    // Sparse: no disk space is used.
    fs::resize_file(dir_ / "a", 3LL << 30);
    fs::resize_file(dir_ / "b", 5LL << 30);
    const Result r = run({"a", "b", "c", "-o", "out"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("\n  3,221,225,472 (3,145,728KB)  a\n"
                         "  5,368,709,120 (5,242,880KB)  b\n"
                         "             44 (        0KB)  c\n"),
              std::string::npos)
        << r.err;
}

// ---- The damage report and map.

// An independent check of the two formats, with Python's own parsers.
bool python_accepts(const fs::path& file, const std::string& check)
{
    // With -c, Python puts the words after the program text in sys.argv from index 1 on, which is
    // where the checks look for the file. A parse error or a failed assert ends Python with a
    // status other than 0.
    return run_child("python3", {"-c", check, file.string()}).status == 0;
}
// The encoding is named so that the result does not depend on the locale the tests run in: the
// report holds Japanese messages.
const std::string kJsonCheck = "import json, sys; json.load(open(sys.argv[1], encoding=\"utf-8\"))";
const std::string kSvgCheck =
    "import sys, xml.dom.minidom as m; d = m.parse(sys.argv[1]); assert d.documentElement.tagName == \"svg\"";

bool have_python() { return run_child("python3", {"-c", "pass"}).status == 0; }

TEST_F(Cli, ReportAndMapAreWrittenAndValid)
{
    // The two options are written in the two possible ways, one with its value as a separate word
    // and one with "=".
    const Result r = run({"--report", "r.json", "--report-svg=map.svg", "a", "b", "c", "-o", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kDoneLine);
    EXPECT_EQ(r.err, kSummaryABC);
    const std::string json = get("r.json");
    // These are fragments and not the whole document, so fields may be added without breaking the
    // test. "shortest_copy" lists inputs 1, 2 and 3 because all have 44 bytes and so end together.
    for (const char* part : {R"("program": "trivot-cli 1.01")", R"("name": "a")", R"("size": 44)",
                             R"({"offset": 1, "length": 1, "lost": 1})", R"({"offset": 20, "length": 1, "lost": 1})",
                             R"("output": {"name": "out", "length": 44})",
                             R"("end": {"reason": "shortest_copy", "inputs": [1, 2, 3]})",
                             R"("count": 0)", R"("result": {"clean": true, "exit_status": 0})"})
        EXPECT_NE(json.find(part), std::string::npos) << part << " not in\n" << json;
    EXPECT_NE(get("map.svg").find("入力ファイル[3] c"), std::string::npos);
    // GTEST_SKIP returns from the test, so the checks that need no Python come before it and still
    // count on a machine without it.
    if (!have_python())
        GTEST_SKIP() << "no python3 to check the formats with";
    EXPECT_TRUE(python_accepts(dir_ / "r.json", kJsonCheck)) << json;
    EXPECT_TRUE(python_accepts(dir_ / "map.svg", kSvgCheck)) << get("map.svg");
}

TEST_F(Cli, QuietWritesTheReportsButNoSummary)
{
    const Result r = run({"-q", "--report=r.json", "a", "b", "c", "-o", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(get("r.json").find(R"("lost": 1)"), std::string::npos);
}

TEST_F(Cli, AnEarlierReportIsReplacedWithoutAsking)
{
    put("r.json", "an earlier report that was much longer than the new one will be, really very much longer ..."
                  + std::string(5000, '.'));
    EXPECT_EQ(run({"--report=r.json", "a", "b", "c", "-o", "out"}).status, 0);
    const std::string json = get("r.json");
    EXPECT_TRUE(json.starts_with("{\n")) << json;
    EXPECT_TRUE(json.ends_with("}\n")) << "truncated before writing";
}

TEST_F(CliUndecided, ReportOfAStoppedRunSaysWhereAndWhatEachCopyHeld)
{
    // Standard input is not a terminal and no --undecided is given, so the run stops at the first
    // undecided byte without asking.
    const Result r = run({"--report=r.json", "--report-svg=m.svg", "a", "b", "c", "-o", "out"});
    EXPECT_EQ(r.status, 1);
    // The numbers in the report are byte values in input order: 65, 66 and 67 are A, B and C.
    // Position 7 must not be the one reported, as the run never got that far.
    const std::string json = get("r.json");
    // Stopped at position 3 ('A', 'B', 'C'); nothing of the block was written.
    for (const char* part : {R"("end": {"reason": "stopped", "offset": 3, "values": [65, 66, 67], "message": "多数決に失敗しました。中止しますか？"})",
                             R"("output": {"name": "out", "length": 0})",
                             R"("result": {"clean": false, "exit_status": 1})"})
        EXPECT_NE(json.find(part), std::string::npos) << part << " not in\n" << json;
    EXPECT_TRUE(exists("m.svg"));
}

TEST_F(CliUndecided, ReportListsTheUndecidedPositionsWrittenAsFF)
{
    const Result r = run({"--undecided=ff", "--report=r.json", "a", "b", "c", "-o", "out"});
    EXPECT_EQ(r.status, 1);
    const std::string json = get("r.json");
    for (const char* part : {R"({"offset": 3, "values": [65, 66, 67]})", R"({"offset": 7, "values": [97, 98, 99]})",
                             R"("count": 2)", R"("end": {"reason": "shortest_copy", "inputs": [1, 2, 3]})"})
        EXPECT_NE(json.find(part), std::string::npos) << part << " not in\n" << json;
}

TEST_F(Cli, ReportOfAWriteFailure)
{
    const Result r = run({"--overwrite", "--report=r.json", "a", "b", "c", "-o", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    // Inside a raw string "\n" is a backslash and an n, which is how JSON writes a line end within
    // a string. The error and its reason, two lines on the terminal, are one message in the
    // report.
    EXPECT_NE(get("r.json").find(R"("end": {"reason": "write_error", "message": "出力ファイルへの書き込みに失敗しました。\n理由: ディスクの空き領域が足りません"})"),
              std::string::npos)
        << get("r.json");
}

TEST_F(Cli, ReportOfAWriteFailureMidBlockGivesTheOutputsTrueLength)
{
    // 20 MiB, and a file size limit of 12 MiB: the second block is cut halfway.
    const std::string big(20 << 20, 'x');
    put("a", big);
    put("b", big);
    put("c", big);
    const Result r = run({"--report=r.json", "a", "b", "c", "-o", "out"}, {.file_size_limit = 12 << 20});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(fs::file_size(dir_ / "out"), 12u << 20);
    const std::string json = get("r.json");
    // 12582912 is 12 MiB, what is really on disk. Counting whole blocks alone would give 8 MiB,
    // and counting what the vote produced would give 16.
    EXPECT_NE(json.find(R"("output": {"name": "out", "length": 12582912})"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("reason": "write_error")"), std::string::npos) << json;
}

TEST_F(Cli, AFileSizeLimitIsAWriteFailureWithItsReason)
{
    // As a shell starts it under "ulimit -f": SIGXFSZ at its default action, which
    // would end the program without a word or a report.
    const std::string big(20 << 20, 'x');
    put("a", big);
    put("b", big);
    put("c", big);
    // bash counts ulimit -f in units of 1024 bytes, so 12 MiB becomes 12288. The word after the
    // command text is $0, here the program itself, and "$@" holds its arguments. With exec the
    // program takes the shell's place, so the status and signal seen are its own.
    const std::string cmd = "ulimit -f " + std::to_string((12 << 20) / 1024) + "; exec \"$0\" \"$@\"";
    const Result r = run_child("bash", {"-c", cmd, TRIVOT_CLI, "--report=r.json", "a", "b", "c", "-o", "out"},
                               dir_.string());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("trivot: 出力ファイルへの書き込みに失敗しました。\ntrivot: 理由: ファイルが大きすぎます\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(get("r.json").find(R"("reason": "write_error")"), std::string::npos) << get("r.json");
}

// ---- Files replaced while the run holds them. The run is held at its question about
// an undecided byte (answered through a pipe) while the test renames files; what
// comes after the vote must work on the files the run opened, never on their names.

class CliHeld : public Cli {
protected:
    // Cli::SetUp is not called: a, b and c are written here in full, with other contents and
    // another size.
    void SetUp() override
    {
        original_.resize(4096);
        // k * 7 alone would repeat after 256 bytes; the slowly growing k / 251 shifts the pattern,
        // so neighbouring stretches do not look alike. The cast keeps the low eight bits: position
        // 100 gives 700, which is 0xBC.
        for (std::size_t k = 0; k < original_.size(); ++k)
            original_[k] = static_cast<char>(k * 7 + k / 251);
        // No two copies agree at [100, 108); c holds the published file's bytes there.
        std::string a = original_, b = original_;
        // Two different masks make three different values at these eight positions. At 100, a
        // holds 0xE9, b holds 0x96 and c keeps 0xBC. The eight undecided bytes give run_held its
        // question to wait at.
        for (std::size_t k = 100; k < 108; ++k) {
            a[k] ^= 0x55;
            b[k] ^= 0x2A;
        }
        put("a", a);
        put("b", b);
        put("c", original_);
        // It is as long as the right file and differs from it at the same eight positions, so it
        // would pass a size check. Reading or writing it by mistake shows up only in the contents
        // or the hash.
        stranger_ = original_;
        for (std::size_t k = 100; k < 108; ++k)
            stranger_[k] ^= 0x0F;
        put("stranger", stranger_);
    }

    // The hash is that of the undamaged bytes, which input c holds in full. The vote writes 0xFF
    // at the eight undecided positions and so misses it, which makes the program go on to settle
    // the stretch.
    std::string published() const { return to_hex(sha256_of(original_.data(), original_.size())); }

    // Runs args, answering No at every question, and does act at the first one.
    Result run_held(std::vector<std::string> args, const std::function<void()>& act)
    {
        args.insert(args.begin(), {"--undecided=ask", "--overwrite"});
        // This counts the questions already answered, across all calls of the reply below.
        std::size_t answered = 0;
        RunOptions opt;
        // The function is given the error text so far, which still contains the questions answered
        // before, so it numbers them and replies only to new ones. With one question and answered
        // at 0 it acts and sends one "n". When a second has been added, n = 0 is passed over and n
        // = 1 gets the next "n".
        opt.reply = [&, act](const std::string& err) {
            std::string answers;
            for (std::size_t at = 0, n = 0; (at = err.find(kQuestion, at)) != std::string::npos; at += 1, ++n)
                if (n == answered) {
                    // act finishes before the answer is handed back, so the program is still
                    // waiting at its question while the files change. That is what makes the order
                    // certain without any sleeping.
                    if (answered++ == 0)
                        act();
                    answers += "n\n";
                }
            return answers;
        };
        opt.deadline = std::chrono::seconds(60);
        return run(args, opt);
    }

    std::string original_, stranger_;
};

TEST_F(CliHeld, SettlingWritesTheOutputItCreatedNotAFileRenamedOntoItsName)
{
    // The rename puts the other file in place of the output's name, while the program still holds
    // the file it created. Settling has to write to that one, so the file now called "out" must
    // keep its bytes.
    const Result r = run_held({"--sha256=" + published(), "a", "b", "c", "-o", "out"},
                              [&] { fs::rename(dir_ / "stranger", dir_ / "out"); });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(get("out"), stranger_) << "a stranger's file was written into";
    EXPECT_NE(r.err.find("trivot: 出力ファイル out が実行中に削除されたか置き換えられました。\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(kDoneLine), std::string::npos) << r.out;
}

TEST_F(CliHeld, SettlingReadsTheInputsItOpenedNotFilesRenamedOntoTheirNames)
{
    const Result r = run_held({"--sha256=" + published(), "--report=r.json", "a", "b", "c", "-o", "out"},
                              [&] { fs::rename(dir_ / "stranger", dir_ / "c"); });
    // Replacing the name of an input is no failure: the program still holds the file it opened,
    // and that file has not changed. Compare the test with the truncated copy, where the file
    // itself changes.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("out"), original_);
    EXPECT_NE(get("r.json").find("\"output\": \"" + published() + "\""), std::string::npos) << get("r.json");
}

TEST_F(CliHeld, AMatchingInputIsCopiedFromTheFileTheRunOpened)
{
    // With --hash-inputs the program finds that input 3 as a whole has the published hash and
    // copies it. That is a different path from trying bytes stretch by stretch, so it is checked
    // for the same swap.
    const Result r = run_held({"--sha256=" + published(), "--hash-inputs", "--report=r.json", "a", "b", "c", "-o", "out"},
                              [&] { fs::rename(dir_ / "stranger", dir_ / "c"); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("out"), original_);
    EXPECT_NE(get("r.json").find("\"output\": \"" + published() + "\""), std::string::npos) << get("r.json");
}

TEST_F(CliHeld, AnOutputRemovedDuringTheRunIsAFailure)
{
    const Result r = run_held({"a", "b", "c", "-o", "out"}, [&] { fs::remove(dir_ / "out"); });
    EXPECT_EQ(r.status, 1) << r.err;
    // The status would be 1 in any case because of the undecided bytes, so the message is what
    // proves that the loss of the file was noticed.
    EXPECT_NE(r.err.find("trivot: 出力ファイル out が実行中に削除されたか置き換えられました。\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(CliHeld, ACopyChangedDuringTheRunIsAFailureEvenWhenTheHashMatches)
{
    const Result r = run_held({"--sha256=" + published(), "a", "b", "c", "-o", "out"},
                              [&] { ASSERT_EQ(::truncate((dir_ / "a").c_str(), 4000), 0); });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("trivot: 入力ファイル[1] a が実行中に変更されました。\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(kDoneLine), std::string::npos) << r.out;
}

// A report read on its own says what the close found, and so does the map's headline.
TEST_F(CliHeld, TheReportsSayWhatChangedDuringTheRun)
{
    // Copies longer than a block: the question comes once the first block is read, and
    // input 1 cut short then ends before its size in the second.
    const std::size_t block = 8 * 1024 * 1024;
    // Each copy grows to 8 MiB + 4096 bytes. The undecided stretch at 100 lies in the first block,
    // so at the question the second block has not been voted on and a change made now can still
    // affect it.
    for (const char* name : {"a", "b", "c"})
        put(name, get(name) + std::string(block, 'x'));
    const std::string a = get("a");
    struct Case {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> json, map;
    };
    // In the first case input 1 is cut to 8 MiB + 1000 bytes, and the output ends there too. In
    // the second the lengths stay whole at 8 MiB + 4096 and only "replaced" is added. The line
    // breaks and spaces inside the raw strings must match the report's indentation exactly.
    const std::vector<Case> cases{
        {"input_ended_early",
         [&] { ASSERT_EQ(::truncate((dir_ / "a").c_str(), static_cast<off_t>(block + 1000)), 0); },
         {R"("changed_during_run": true,
      "ended_early": true)",
          R"("changed_during_run": false,
      "ended_early": false)",
          R"("output": {"name": "out", "length": )" + std::to_string(block + 1000) + "}"},
         {"入力ファイル[1]がサイズより前で終わったところまで", "、入力ファイル[1]は実行中に変更されました"}},
        {"output_removed",
         [&] { fs::remove(dir_ / "out"); },
         {R"("output": {"name": "out", "length": )" + std::to_string(block + 4096) + R"(, "replaced": true})"},
         {"、出力ファイルは実行中に削除されたか置き換えられました"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run_held({"--report=r.json", "--report-svg=m.svg", "a", "b", "c", "-o", "out"}, c.act);
        EXPECT_EQ(r.status, 1) << r.err;
        for (const std::string& part : c.json)
            EXPECT_NE(get("r.json").find(part), std::string::npos) << part << " not in\n" << get("r.json");
        EXPECT_NE(get("r.json").find(R"("result": {"clean": false, "exit_status": 1})"), std::string::npos);
        for (const std::string& part : c.map)
            EXPECT_NE(get("m.svg").find(part), std::string::npos) << part << " not in\n" << get("m.svg");
        // The first case cuts a short. Unless it is put back, the next round would begin with
        // copies of different sizes and be refused before any question.
        put("a", a);
    }
}

TEST_F(CliHeld, SettlingShowsItsTriesOnATerminal)
{
    // The eight neighbouring bytes form one stretch, and each of the three inputs offers its own
    // version of it, which makes three tries. No --undecided is given: with a published hash the
    // undecided bytes are written as 0xFF and settled afterwards, and the run does not stop.
    const Result r = run({"--sha256=" + published(), "a", "b", "c", "-o", "out"}, {.stderr_tty = true});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("試行 1 / 3"), std::string::npos) << r.err;
    EXPECT_EQ(get("out"), original_);
}

TEST_F(CliHeld, ASecondRunCannotWriteTheOutputAFirstRunHolds)
{
    // This serves as the third input of the last run below, which cannot use a as an input because
    // a is its output; the name check would refuse that first.
    put("out2", stranger_);
    Result second;
    // The second run starts and ends while the first waits at its question, so the first is sure
    // to be holding its files at that time.
    const Result first = run_held({"a", "b", "c", "-o", "out"}, [&] {
        second = run({"--overwrite", "--undecided=ff", "b", "c", "a", "-o", "out"});
    });
    EXPECT_EQ(first.status, 1) << first.err;  // undecided bytes written as 0xFF
    EXPECT_EQ(second.status, 2) << second.err;
    EXPECT_EQ(second.err, "trivot: 出力ファイル out が作成できません。\ntrivot: 理由: 他のプログラムが使用中です\n");
    // An input the first run holds is refused as an output the same way.
    const std::string a = get("a");
    Result third;
    run_held({"a", "b", "c", "-o", "out"}, [&] { third = run({"--overwrite", "--undecided=ff", "b", "c", "out2", "-o", "a"}); });
    EXPECT_EQ(third.status, 2) << third.err;
    EXPECT_EQ(third.err, "trivot: 出力ファイル a が作成できません。\ntrivot: 理由: 他のプログラムが使用中です\n");
    // The refusal has to come before the file is truncated, as it is still an input of the first
    // run.
    EXPECT_EQ(get("a"), a);
}

TEST_F(Cli, ReportOfAReadError)
{
    // Reading a process's memory from offset 0 fails at once with EIO: a real read
    // error without a failing disk.
    if (!fs::exists("/proc/self/mem"))
        GTEST_SKIP() << "no /proc/self/mem";
    // "self" is resolved by the program, so it reads its own memory. --read-errors=stop makes the
    // first failed read end the run, and --ignore-size is needed because this file has no size
    // that could match the others.
    const Result r = run({"--ignore-size", "--read-errors=stop", "--report=r.json", "a", "b", "/proc/self/mem", "-o", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(get("r.json").find(R"("end": {"reason": "read_error", "input": 3, "offset": 0, "message": "入力ファイル /proc/self/mem の読み込みに失敗しました。\n理由: 入出力エラーが発生しました"})"),
              std::string::npos)
        << get("r.json");
}

TEST_F(Cli, NoReportWhenNothingRan)
{
    put("r.json", "earlier");
    put("m.svg", "earlier");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"a", "b", "gone", "-o", "out"},          // a refused name
          std::vector<std::string>{"a", "b", "c", "-o", "no/out"},          // an output that cannot be created
          std::vector<std::string>{"a", "b", "c", "-o", "out", "--bogus"}}) {  // bad usage
        // The report options go in front of the command. The three commands fail for different
        // reasons, all before the run begins, so the earlier reports have to survive.
        std::vector<std::string> with = args;
        with.insert(with.begin(), {"--report=r.json", "--report-svg=m.svg"});
        const Result r = run(with);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.find("バイト不一致"), std::string::npos) << "no summary: " << r.err;
        EXPECT_EQ(get("r.json"), "earlier");
        EXPECT_EQ(get("m.svg"), "earlier");
    }
}

TEST_F(Cli, ALinkToTheOutputMadeBeforeItExistsIsCaughtBeforeWriting)
{
    // "rep" points at the output, which the run has yet to create: the names differ
    // before the run, and only the file opened at the end shows they are one.
    fs::create_symlink("out", dir_ / "rep");
    const Result r = run({"--report=rep", "a", "b", "c", "-o", "out"});
    // The clash is found when the vote is finished, so it costs the report and the success but not
    // the repaired file. Opening the report through the link for writing would have emptied that
    // file.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kSummaryABC + "trivot: レポートファイル名と出力ファイル名が同じです。\n");
    EXPECT_EQ(get("out"), kOriginal);
}

class CliReportRefusal : public Cli, public testing::WithParamInterface<Refusal> {};

TEST_P(CliReportRefusal, RefusesBeforeTheRunAndTouchesNothing)
{
    const std::string hashes = "0000000000000000000000000000000000000000000000000000000000000000  out\n";
    // These files and links are there for all the rows, though each row uses only some of them.
    // The folder serves both as a name that cannot be written to and for spellings such as
    // "folder/../a".
    put("hashes", hashes);
    fs::create_symlink("hashes", dir_ / "link-to-hashes");
    fs::create_symlink("a", dir_ / "link-to-a");
    fs::create_hard_link(dir_ / "b", dir_ / "hard-b");
    fs::create_directory(dir_ / "folder");
    const Result r = run(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "trivot: " + GetParam().message + "\n") << r.err;
    // The checks on the report's name come before the output is created, so not even an empty
    // output may be left.
    EXPECT_FALSE(exists("out"));
    EXPECT_EQ(get("hashes"), hashes);
    expect_untouched();
}

// Where the files exist, different spellings and links can be told to be one by the file itself.
// In "report_is_the_output_yet_to_be_made_spelt_otherwise" and "report_and_map_alike" neither file
// exists yet, so the program has to reduce the paths to compare them.
INSTANTIATE_TEST_SUITE_P(Names, CliReportRefusal, testing::Values(
    Refusal{"report_is_the_hash_file", {"--report=hashes", "a", "b", "c", "-o", "out", "--sha256-file=hashes"},
            "レポートファイル名とハッシュファイル名が同じです。"},
    Refusal{"map_is_a_link_to_the_hash_file", {"--report-svg=link-to-hashes", "a", "b", "c", "-o", "out", "--sha256-file=hashes"},
            "レポートファイル名とハッシュファイル名が同じです。"},
    Refusal{"report_is_the_hash_file_spelt_otherwise", {"--check", "--report=folder/../hashes", "a", "b", "c", "--sha256-file=./hashes"},
            "レポートファイル名とハッシュファイル名が同じです。"},
    Refusal{"both_on_the_standard_output", {"--report=-", "--report-svg=/dev/stdout", "a", "b", "c", "-o", "out"},
            "--report と --report-svg に同じファイル名が指定されています。"},
    Refusal{"report_and_output_on_the_standard_output", {"--report=/dev/stdout", "a", "b", "c", "-o", "-"},
            "レポートファイル名と出力ファイル名が同じです。"},
    Refusal{"report_is_an_input", {"--report=b", "a", "b", "c", "-o", "out"}, "レポートファイル名と入力ファイル名が同じです。"},
    Refusal{"map_is_an_input", {"--report-svg", "c", "a", "b", "c", "-o", "out"}, "レポートファイル名と入力ファイル名が同じです。"},
    Refusal{"report_is_a_link_to_an_input", {"--report=link-to-a", "a", "b", "c", "-o", "out"},
            "レポートファイル名と入力ファイル名が同じです。"},
    Refusal{"report_is_a_hard_link_to_an_input", {"--report=hard-b", "a", "b", "c", "-o", "out"},
            "レポートファイル名と入力ファイル名が同じです。"},
    Refusal{"report_is_an_input_spelt_otherwise", {"--report=folder/../a", "a", "b", "c", "-o", "out"},
            "レポートファイル名と入力ファイル名が同じです。"},
    Refusal{"report_is_the_output", {"--report=out", "a", "b", "c", "-o", "out"}, "レポートファイル名と出力ファイル名が同じです。"},
    Refusal{"report_is_the_output_yet_to_be_made_spelt_otherwise", {"--report=./out", "a", "b", "c", "-o", "out"},
            "レポートファイル名と出力ファイル名が同じです。"},
    Refusal{"report_and_map_alike", {"--report=r", "--report-svg=folder/../r", "a", "b", "c", "-o", "out"},
            "--report と --report-svg に同じファイル名が指定されています。"},
    Refusal{"report_in_a_missing_folder", {"--report=no/r.json", "a", "b", "c", "-o", "out"},
            "レポートファイル no/r.json が作成できません。"},
    Refusal{"report_is_a_folder", {"--report-svg=folder", "a", "b", "c", "-o", "out"}, "レポートファイル folder が作成できません。"},
    Refusal{"report_without_a_name", {"a", "b", "c", "-o", "out", "--report"}, "レポートファイル名が指定されていません。"},
    Refusal{"report_with_an_empty_name", {"--report=", "a", "b", "c", "-o", "out"}, "レポートファイル名が指定されていません。"},
    Refusal{"report_twice", {"--report=x", "--report", "y", "a", "b", "c", "-o", "out"},
            "レポートファイル名が二つ以上指定されています。"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Every failure to reach a report or a hash file names it and says why.
TEST_F(Cli, AReportOrHashFileThatCannotBeReachedSaysWhy)
{
    // Used as a folder in "plain/m.svg", it gives the system's error for a path with a non-folder
    // in the middle, which differs from the error for a missing folder.
    put("plain", "a regular file");
    fs::create_directory(dir_ / "folder");
    // Longer than any hash file, without taking the room.
    write_text(dir_ / "huge", "");
    // One byte more than 16 MiB is refused as too large. resize_file extends the file without
    // writing data.
    fs::resize_file(dir_ / "huge", (16 << 20) + 1);
    const struct {
        std::vector<std::string> args;
        std::string lines;
    } cases[] = {
        {{"--report=no/r.json"}, "レポートファイル no/r.json が作成できません。\n理由: ファイルまたはフォルダがありません"},
        {{"--report-svg=plain/m.svg"}, "レポートファイル plain/m.svg が作成できません。\n理由: パスの途中にフォルダではないものがあります"},
        {{"--sha256-file=gone"}, "ハッシュファイル gone が読み込めません。\n理由: ファイルまたはフォルダがありません"},
        {{"--sha256-file=folder"}, "ハッシュファイル folder が読み込めません。\n理由: フォルダです"},
        {{"--sha256-file=huge"}, "ハッシュファイル huge が読み込めません。\n理由: ファイルが大きすぎます"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"a", "b", "c", "-o", "out"});
        const Result r = run(args);
        std::string expected;
        // Each line of the expected text gets the prefix. For "ab\ncd" the first round takes "ab"
        // and sets from to 3; the second finds no line end, takes "cd" up to the size 5 and sets
        // from to 6, which ends the loop. The texts must not end in a line end, or an empty
        // prefixed line would be expected.
        for (std::size_t from = 0; from <= c.lines.size();) {
            const std::size_t nl = std::min(c.lines.find('\n', from), c.lines.size());
            expected += "trivot: " + c.lines.substr(from, nl - from) + "\n";
            from = nl + 1;
        }
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.err, expected) << c.args[0];
        EXPECT_FALSE(exists("out"));
    }
}

TEST_F(Cli, AReportOnAReadOnlyFileSystemSaysWhy)
{
    fs::create_directory(dir_ / "ro");
    // The folder has to exist before the file system is mounted on it. It is mounted writable and
    // then switched to read-only; where the system does not allow the test to do this, the test is
    // skipped.
    PrivateTmpfs tmpfs((dir_ / "ro").string(), "size=1m");
    if (!tmpfs.ok() || !tmpfs.remount_read_only())
        GTEST_SKIP() << "no file system of the test's own: " << tmpfs.why_not();
    const Result r = run({"--report=ro/r.json", "a", "b", "c", "-o", "out"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "trivot: レポートファイル ro/r.json が作成できません。\ntrivot: 理由: 読み込み専用のファイルシステムです\n");
}

// A report on the standard output has it to itself: every other text goes to the
// standard error, whichever name reaches it.
TEST_F(Cli, AReportOnTheStandardOutputHasItToItself)
{
    for (const std::string option : {"--report=-", "--report=/dev/stdout", "--report=r.json", "--report-svg=-"}) {
        // In this round standard output is redirected to the very file the option names, so the
        // report reaches it by an ordinary name, and the document is read from the file and not
        // from r.out.
        const bool to_file = option == "--report=r.json";
        const Result r = run({"--overwrite", option, "a", "b", "c", "-o", "out"},
                             {.stdout_file = to_file ? "r.json" : ""});
        EXPECT_EQ(r.status, 0) << option << r.err;
        // The success line normally goes to standard output. Here it follows the summary on
        // standard error, since a single extra line would make the JSON or the SVG unreadable to a
        // parser.
        EXPECT_EQ(r.err, kSummaryABC + kDoneLine) << option;
        const std::string document = to_file ? get("r.json") : r.out;
        if (option == "--report-svg=-") {
            // Both the start and the end are checked, so text printed before the document is
            // caught as well as text printed after it.
            EXPECT_TRUE(document.starts_with("<?xml") || document.starts_with("<svg")) << document.substr(0, 80);
            EXPECT_TRUE(document.ends_with("</svg>\n")) << option;
        } else {
            EXPECT_TRUE(document.starts_with("{\n")) << option << document.substr(0, 80);
            EXPECT_TRUE(document.ends_with("}\n")) << option;
        }
    }
    // The published hash's verdict too.
    const Result hashed = run({"--overwrite", "--report=-", "--sha256=" + std::string(64, '0'), "a", "b", "c", "-o", "out"});
    EXPECT_TRUE(hashed.out.starts_with("{\n") && hashed.out.ends_with("}\n")) << hashed.out;
    EXPECT_NE(hashed.err.find("trivot: 出力ファイルの SHA-256 が公開された値と一致しません。"), std::string::npos) << hashed.err;
}

// ---- The locale's character set.

// text in the character set to, as iconv(1), not trivot, converts it.
std::string iconv_text(const std::string& text, const std::string& to)
{
    // Converting with a separate tool keeps a mistake in the program's own conversion from also
    // appearing in the expected text.
    return run_child("iconv", {"-f", "UTF-8", "-t", to}, {}, {.stdin_text = text}).out;
}

bool have_locale(const std::string& name)
{
    // The line end in the search keeps a name from matching the beginning of a longer one. locale
    // -a lists the character set in its short form, such as eucjp or utf8, so callers pass that
    // spelling and not the one used in LANG.
    return run_child("locale", {"-a"}).out.find(name + "\n") != std::string::npos;
}

TEST_F(Cli, MessagesAreWrittenInTheLocalesCharacterSet)
{
    if (!have_locale("ja_JP.eucjp"))
        GTEST_SKIP() << "no ja_JP.eucJP locale (tools/deps.sh makes it)";
    // LC_ALL outranks LANG, so both are set here and not LANG alone.
    const RunOptions euc{.environment = {{"LANG", "ja_JP.eucJP"}, {"LC_ALL", ""}}};
    const Result done = run({"a", "b", "c", "-o", "out"}, euc);
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.out, iconv_text(kDoneLine, "EUC-JP"));
    EXPECT_EQ(done.err, iconv_text(kSummaryABC, "EUC-JP"));

    // A character the set cannot hold becomes "?"; a name in the locale's own set is
    // kept as it is.
    put("\xf0\x9f\x98\x80", damaged(20, 'Z'));
    // The run succeeds, so the file is still opened by its own bytes; the question mark appears
    // only in the message. The four bytes of the character become a single "?".
    const Result emoji = run({"a", "b", "\xf0\x9f\x98\x80", "-o", "out2"}, euc);
    EXPECT_EQ(emoji.status, 0);
    EXPECT_NE(emoji.err.find(iconv_text("trivot: 入力ファイル[3] ", "EUC-JP") + "?" + iconv_text(": 1 バイト不一致\n", "EUC-JP")),
              std::string::npos)
        << emoji.err;
    const std::string euc_name = "\xa4\xa2";  // "あ" in EUC-JP, no file
    const Result missing = run({"a", "b", euc_name, "-o", "out3"}, euc);
    EXPECT_EQ(missing.status, 2);
    // The message is put together from converted pieces with the name left between them as raw
    // bytes. The name is in EUC-JP already, so passing the whole line through iconv as UTF-8 would
    // spoil it.
    EXPECT_EQ(missing.err, iconv_text("trivot: 入力ファイル[3] ", "EUC-JP") + euc_name + iconv_text(" がありません。\n", "EUC-JP"));

    const Result help = run({"--help"}, euc);
    const Result help_utf8 = run({"--help"});
    EXPECT_EQ(help.out, iconv_text(help_utf8.out, "EUC-JP"));
}

TEST_F(Cli, ReportAndMapAreWrittenAlikeUnderADecimalCommaLocale)
{
    if (!have_locale("de_DE.utf8"))
        GTEST_SKIP() << "no de_DE.UTF-8 locale (tools/deps.sh makes it)";
    const Result plain = run({"--report=r.json", "--report-svg=m.svg", "a", "b", "c", "-o", "out"});
    // These are ASSERTs because the documents compared below come from these runs; after a failure
    // the comparison would mean nothing.
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string json = get("r.json"), svg = get("m.svg");
    const Result comma = run({"--overwrite", "--report=r.json", "--report-svg=m.svg", "a", "b", "c", "-o", "out"},
                             {.environment = {{"LANG", "de_DE.UTF-8"}, {"LC_ALL", ""}}});
    ASSERT_EQ(comma.status, 0) << comma.err;
    EXPECT_EQ(get("r.json"), json);
    EXPECT_EQ(get("m.svg"), svg);
    // Under this locale the C library's number formatting writes a comma as the decimal mark,
    // which would give "960,00" here. SVG and JSON need a point, so the documents must be the same
    // byte for byte in both locales.
    EXPECT_NE(svg.find(R"(viewBox="0 0 960.00 )"), std::string::npos) << svg;
    if (!have_python())
        GTEST_SKIP() << "no python3 to check the numbers with";
    // Every coordinate and size of the map is a number a reader of SVG can parse.
    EXPECT_TRUE(python_accepts(dir_ / "m.svg",
                               "import sys, xml.dom.minidom as m\n"
                               "for e in m.parse(sys.argv[1]).getElementsByTagName('*'):\n"
                               "  for a in ('x', 'y', 'x1', 'x2', 'y1', 'y2', 'width', 'height', 'fill-opacity'):\n"
                               "    v = e.getAttribute(a)\n"
                               "    if v and not v.endswith('%'): float(v)\n"
                               "[float(v) for v in m.parse(sys.argv[1]).documentElement.getAttribute('viewBox').split()]\n"))
        << get("m.svg");
}

// ---- A published SHA-256.

const std::string kOutputMatches = "出力ファイルは公開された SHA-256 と一致しました。\n";
const std::string kMismatch = "trivot: 出力ファイルの SHA-256 が公開された値と一致しません。\n";
const std::string kKept = "出力ファイルは多数決の結果のままです。";

// The SHA-256 of a file as sha256sum, not trivot, computes it.
std::string sha256sum(const fs::path& file)
{
    // The file is fed through standard input, so the output begins with the 64 hex digits whatever
    // the file is called. A missing tool or a failure gives an empty string, which the caller has
    // to check for.
    const ChildResult r = run_child("sha256sum", {}, {}, {.stdin_file = file.string()});
    return r.status == 0 && r.out.size() >= 64 ? r.out.substr(0, 64) : std::string();
}

std::string zeroed(std::string s, std::size_t at, std::size_t len)
{
    // The range must lie inside the string, as nothing is checked. s is taken by value, so the
    // caller's bytes stay intact.
    std::fill(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + len), '\0');
    return s;
}

// Not inlined: GCC 12 then takes the copy for an empty string and warns of a write
// past its end (a false report, like GCC bug 105651).
[[gnu::noinline]] std::string flipped(std::string s, std::size_t at, std::size_t len, char mask)
{
    // The mask must not be 0, or nothing changes. Different masks on the same range give different
    // bytes, which is how the undecided cases make three copies that all disagree.
    for (std::size_t k = at; k < at + len; ++k)
        s[k] = static_cast<char>(s[k] ^ mask);
    return s;
}

// The three copies made from the original.
using Plant = std::function<std::vector<std::string>(const std::string& original)>;

// An original of 64 KiB with no zero byte, so that a zero fill differs from it at
// every position, and three copies of it.
class CliHash : public Cli {
protected:
    static constexpr std::size_t kSize = 64 * 1024;
    void SetUp() override
    {
        // The base SetUp writes the short sentence first; plant at the end replaces those three
        // copies with ones made from the 64 KiB file.
        Cli::SetUp();
        // A fixed seed gives the same bytes in each run, so a failure can be repeated. The
        // arithmetic wraps at 32 bits, which is well defined for an unsigned type.
        std::uint32_t x = 12345;
        original_.resize(kSize);
        for (char& c : original_) {
            x = x * 1103515245 + 12345;
            // The remainder is between 0 and 254, so after adding 1 the byte is between 1 and 255
            // and never 0.
            c = static_cast<char>((x >> 16) % 255 + 1);
        }
        put("orig", original_);
        published_ = sha256sum(dir_ / "orig");
        // A fatal failure in SetUp keeps the test body from running, so a missing sha256sum shows
        // up here and not as a series of odd mismatches.
        ASSERT_EQ(published_.size(), 64u);
        plant([](const std::string& o) { return std::vector<std::string>{o, o, o}; });
    }
    void plant(const Plant& how)
    {
        // how must return at least three copies: the first three are taken by index without a
        // check.
        const std::vector<std::string> c = how(original_);
        put("a", c[0]);
        put("b", c[1]);
        put("c", c[2]);
    }
    std::string original_, published_;
};

const Plant kSharedZeroFill = [](const std::string& o) {
    // Two copies share the same zeros from 40960 up to 45056, so they agree and win the vote with
    // wrong bytes. Only the published hash can show that the single dissenter is right.
    return std::vector<std::string>{zeroed(o, 40960, 4096), zeroed(o, 40960, 4096), o};
};
const Plant kUndecided16 = [](const std::string& o) {
    // The masks 1 and 2 make inputs 1 and 3 differ from input 2 and from each other on 16 bytes,
    // so the vote finds no two alike there.
    return std::vector<std::string>{flipped(o, 1000, 16, 1), o, flipped(o, 1000, 16, 2)};
};
const Plant kOutvoted = [](const std::string& o) {
    // The damage lies at different places, byte 10 in one copy and bytes 30000 to 30002 in
    // another, so the vote mends both and leaves two outvoted stretches behind.
    return std::vector<std::string>{flipped(o, 10, 1, 1), o, flipped(o, 30000, 3, 1)};
};

struct HashCase {
    const char* name;
    Plant plant;
    std::vector<std::string> options;  // besides a b c -o out --sha256 HEX
    // When true, the run is given a hash that belongs to none of these files, so that no
    // combination of the inputs' bytes can satisfy it.
    bool published_is_another_file;
    int status;
    std::vector<std::string> err_lines;  // each must be among standard error's lines
    std::string out;                     // standard output
    // It is compared in both directions: a row that says false fails if the output turns out right
    // after all.
    bool output_is_original;
};

// This plain function is preferred to the template above, since an ordinary function wins over a
// template that fits equally well.
void PrintTo(const HashCase& c, std::ostream* os) { *os << c.name; }

class CliHashCase : public CliHash, public testing::WithParamInterface<HashCase> {};

TEST_P(CliHashCase, EndsWithTheHashesVerdict)
{
    const HashCase& c = GetParam();
    plant(c.plant);
    const std::string published = c.published_is_another_file ? std::string(64, 'e') : published_;
    std::vector<std::string> args = {"a", "b", "c", "-o", "out", "--sha256", published};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out) << r.err;
    // The added line end in front lets a match begin at the very first line, and the one behind it
    // makes the match cover the whole line. A longer line that merely contains the text does not
    // count.
    for (const std::string& line : c.err_lines)
        EXPECT_NE(("\n" + r.err).find("\ntrivot: " + line + "\n"), std::string::npos) << line << " not in\n" << r.err;
    EXPECT_EQ(get("out") == original_, c.output_is_original);
}

// The rows append the number of stretches and the limit on tries, which is 256 when --max-tries is
// not given.
const std::string kTry = "損傷箇所の入れ替えを試します（";

// The number of tries follows from the choices. In "mismatch" two stretches can each be kept or
// swapped, which gives 2 x 2 = 4 combinations less the vote itself, so 3. In
// "shared_zero_fill_third_right" only input 3 differs, so the first try is the right one. In
// "undecided_stretch_one_input_right" the inputs are tried in order and input 2 is the second.
INSTANTIATE_TEST_SUITE_P(Cases, CliHashCase, testing::Values(
    HashCase{"output_matches", kOutvoted, {}, false, 0, {}, kOutputMatches + kDoneLine, true},
    // Each of two copies lost bytes and the vote mended them; the published hash is
    // another file's, so every combination of the two stretches is tried.
    HashCase{"mismatch", kOutvoted, {}, true, 1,
             {"出力ファイルの SHA-256 が公開された値と一致しません。", kTry + "2 か所、最大 256 回）。",
              "組み合わせをすべて（3 回）試しましたが、公開された SHA-256 と一致するものはありませんでした。" + kKept},
             "", true},
    // Inputs 1 and 2 lost the same 4 KiB and outvote input 3, which is right there.
    HashCase{"shared_zero_fill_third_right", kSharedZeroFill, {}, false, 0,
             {"出力ファイルの SHA-256 が公開された値と一致しません。", kTry + "1 か所、最大 256 回）。",
              "1 回目で公開された SHA-256 と一致しました。1 か所を入力ファイルのバイトにします。",
              "オフセット 40,960 から 4,096 バイト: 入力ファイル[3] c"},
             kOutputMatches + kDoneLine, true},
    // No two agree over 16 bytes; input 2 has them right.
    HashCase{"undecided_stretch_one_input_right", kUndecided16, {}, false, 0,
             {"オフセット 1000 (0x3e8): 多数決に失敗しました。中止しますか？ n (--undecided=ff)",
              "2 回目で公開された SHA-256 と一致しました。1 か所を入力ファイルのバイトにします。",
              "オフセット 1,000 から 16 バイト: 入力ファイル[2] b"},
             kOutputMatches + kDoneLine, true},
    HashCase{"no_combination_within_the_budget", [](const std::string& o) {
        // There are two stretches, the one at 40960 and the single byte at 60000, so 3
        // combinations exist. The limit of 2 ends the search early, and the message must then not
        // claim that all of them were tried.
        return std::vector<std::string>{zeroed(o, 40960, 4096), zeroed(o, 40960, 4096),
                                        flipped(flipped(o, 40960, 4096, 1), 60000, 1, 2)};
    }, {"--max-tries=2"}, false, 1,
             {kTry + "2 か所、最大 2 回）。",
              "2 回試しましたが、公開された SHA-256 と一致する組み合わせは見つかりませんでした。" + kKept},
             "", false},
    // The published file is input 3 as a whole, longer than the other two.
    HashCase{"one_input_alone_matches", [](const std::string& o) {
        // The first two copies end at 50,000 bytes, so the vote ends there as well and no exchange
        // of stretches could reach the 65,536 bytes of the published file. Only copying input 3 as
        // a whole does.
        return std::vector<std::string>{zeroed(o, 40960, 4096).substr(0, 50000), zeroed(o, 40960, 4096).substr(0, 50000), o};
    }, {"--hash-inputs", "--ignore-size"}, false, 0,
             {"入力ファイル[3] c は公開されたハッシュと一致します。", "出力ファイルを入力ファイル[3] c と同じ内容にしました。"},
             kOutputMatches + kDoneLine, true},
    HashCase{"stopped_run_is_not_compared", kUndecided16, {"--undecided=stop"}, false, 1,
             {"修復作業が途中で終わったため、SHA-256 は照合しませんでした。"}, "", false},
    HashCase{"quiet_says_only_what_stays", kSharedZeroFill, {"-q"}, true, 1,
             {"出力ファイルの SHA-256 が公開された値と一致しません。",
              "組み合わせをすべて（1 回）試しましたが、公開された SHA-256 と一致するものはありませんでした。" + kKept},
             "", false}),
    [](const testing::TestParamInfo<HashCase>& info) { return std::string(info.param.name); });

TEST_F(CliHash, QuietSettledRunSaysNothing)
{
    plant(kSharedZeroFill);
    const Result r = run({"-q", "a", "b", "c", "-o", "out", "--sha256", published_});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The vote misses the hash at first here and is then mended. With -q none of that is reported,
    // because nothing is left for the user to act on; a mismatch that remains is reported, as in
    // the last row above.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("out"), original_);
}

TEST_F(CliHash, AnOutputThroughTheStandardOutputIsNotMended)
{
    plant(kSharedZeroFill);
    const Result r = run({"a", "b", "c", "-o", "-", "--sha256", published_}, {.stdout_file = "captured"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("trivot: 出力ファイルが標準出力のため、書き直せません。\n"), std::string::npos) << r.err;
    // Settling means going back into the output and replacing bytes. The program does not do that
    // on standard output, so the wrong zeros of the vote stay in the data and the status is 1.
    EXPECT_EQ(get("captured"), zeroed(original_, 40960, 4096)) << "the vote, nothing else";
}

TEST_F(CliHash, AnInputFromTheStandardInputIsReadAgainWhenItIsAFile)
{
    plant(kSharedZeroFill);
    // The right bytes are in the input read from standard input, and by the time they are needed
    // it has been read to its end. A redirected file can be read a second time, so the stretch can
    // still be taken from it.
    const Result r = run({"a", "b", "-", "-o", "out", "--sha256", published_}, {.stdin_file = "c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("入力ファイル[3] -\n"), std::string::npos) << r.err;
    EXPECT_EQ(get("out"), original_);
}

TEST_F(CliHash, HashFileGivesTheLineOfTheOutputsName)
{
    plant(kSharedZeroFill);
    // The first line belongs to another file and must be passed over. The second has the "*" of
    // sha256sum's binary mode and a folder in front of the name, so the match is made on the last
    // part of the path, "out".
    put("SHA256SUMS", std::string(64, '0') + "  other.iso\n" + published_ + " *images/out\n");
    const Result r = run({"a", "b", "c", "-o", "out", "--sha256-file=SHA256SUMS"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("out"), original_);
}

TEST_F(CliHash, ReportSaysWhatWasSettledAndHow)
{
    plant(kSharedZeroFill);
    const Result r = run({"a", "b", "c", "-o", "out", "--sha256", published_, "--report=r.json", "--hash-inputs",
                          "--max-tries", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string json = get("r.json");
    // With --hash-inputs the third input is recognised as the published file and copied whole, so
    // the report gives "copied_input" where the run below gives tries.
    for (const std::string& part :
         {R"("published": ")" + published_ + R"(",)", R"("output": ")" + published_ + R"(",)",
          std::string(R"({"number": 3, "sha256": ")") + published_ + R"(", "match": true})",
          std::string(R"("copied_input": 3)"), std::string(R"("result": {"clean": true, "exit_status": 0})")})
        EXPECT_NE(json.find(part), std::string::npos) << part << " not in\n" << json;

    // Without the inputs' hashes the stretch is settled by a try.
    EXPECT_EQ(run({"--overwrite", "a", "b", "c", "-o", "out", "--sha256", published_, "--report=r.json",
                   "--max-tries", "5"}).status, 0);
    const std::string settled = get("r.json");
    // The list "inputs" names all the inputs that hold the winning bytes, here input 3 alone, and
    // "input" is the one they were taken from. One stretch with one alternative takes a single try
    // out of the 5 allowed.
    for (const char* part : {R"("result": "matched")", R"("max_tries": 5)", R"("tries": 1)", R"("stretch_count": 1)",
                             R"({"offset": 40960, "length": 4096, "input": 3, "inputs": [3]})"})
        EXPECT_NE(settled.find(part), std::string::npos) << part << " not in\n" << settled;
    if (have_python()) {
        EXPECT_TRUE(python_accepts(dir_ / "r.json", kJsonCheck)) << settled;
    }
}

class CliHashRefusal : public CliHash, public testing::WithParamInterface<Refusal> {};

TEST_P(CliHashRefusal, IsAUsageErrorBeforeAnythingIsOpened)
{
    // SUMS has no line with a hash at all, and TWO has two that name neither the output nor an
    // input. The two situations have messages of their own.
    put("SUMS", "no hashes here\n");
    put("TWO", std::string(64, 'a') + "  x\n" + std::string(64, 'b') + "  y\n");
    fs::create_directory(dir_ / "folder");
    const Result r = run(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "trivot: " + GetParam().message + "\n") << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists("out"));
}

const std::string kBadHex = "--sha256 には 64 桁の16進数を指定してください。";
const std::string kHex = std::string(64, 'a');

// "hex_too_short" has 63 digits and "hex_not_hex" has 64 characters with one that is no digit, so
// the length and the content are checked separately. The number in "max_tries_past_64_bits" is 2
// to the power of 64, one more than an unsigned 64-bit value can hold; it must be refused and not
// wrap to 0.
INSTANTIATE_TEST_SUITE_P(Usage, CliHashRefusal, testing::Values(
    Refusal{"hex_too_short", {"a", "b", "c", "-o", "out", "--sha256", kHex.substr(1)}, kBadHex},
    Refusal{"hex_not_hex", {"a", "b", "c", "-o", "out", "--sha256=" + kHex.substr(1) + "g"}, kBadHex},
    Refusal{"hex_missing", {"a", "b", "c", "-o", "out", "--sha256"}, kBadHex},
    Refusal{"two_hashes", {"a", "b", "c", "-o", "out", "--sha256", kHex, "--sha256-file=SUMS"},
            "公開された SHA-256 が二つ以上指定されています。"},
    Refusal{"hash_file_missing", {"a", "b", "c", "-o", "out", "--sha256-file", "gone"},
            "ハッシュファイル gone が読み込めません。"},
    Refusal{"hash_file_is_a_folder", {"a", "b", "c", "-o", "out", "--sha256-file", "folder"},
            "ハッシュファイル folder が読み込めません。"},
    Refusal{"hash_file_without_hashes", {"a", "b", "c", "-o", "out", "--sha256-file", "SUMS"},
            "ハッシュファイル SUMS に SHA-256 の行がありません。"},
    Refusal{"hash_file_naming_others", {"a", "b", "c", "-o", "out", "--sha256-file", "TWO"},
            "ハッシュファイル TWO に出力ファイルか入力ファイルの名前の行がありません。"},
    Refusal{"hash_inputs_without_a_hash", {"a", "b", "c", "-o", "out", "--hash-inputs"},
            "--hash-inputs には --sha256 か --sha256-file が必要です。"},
    Refusal{"max_tries_not_a_number", {"a", "b", "c", "-o", "out", "--sha256", kHex, "--max-tries=-1"},
            "--max-tries には 0 以上の整数を指定してください。"},
    Refusal{"max_tries_past_64_bits", {"a", "b", "c", "-o", "out", "--sha256", kHex, "--max-tries=18446744073709551616"},
            "--max-tries には 0 以上の整数を指定してください。"},
    Refusal{"check_with_an_output", {"--check", "a", "b", "c", "-o", "out"}, "--check では出力ファイル名は指定しません。"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// ---- --check: everything a repair does but the writing.

struct CheckCase {
    const char* name;
    Plant plant;
    std::vector<std::string> options;  // "HASH" stands for the original's
    int status;
    std::string out;
    std::vector<std::string> err_lines;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CliCheck : public CliHash, public testing::WithParamInterface<CheckCase> {};

TEST_P(CliCheck, WritesNothingAndTellsByItsStatus)
{
    const CheckCase& c = GetParam();
    plant(c.plant);
    std::vector<std::string> args = {"--check", "a", "b", "c"};
    // The rows are built before any fixture exists, when the hash is not yet known, so the word is
    // replaced here with the value SetUp has computed.
    for (const std::string& option : c.options)
        args.push_back(option == "HASH" ? published_ : option);
    // Counting the folder's entries before and after the run shows any new file, whatever its
    // name, so a temporary file left behind would be noticed as well as an output.
    const auto before = std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
    const Result r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out) << r.err;
    for (const std::string& line : c.err_lines)
        EXPECT_NE(("\n" + r.err).find("\ntrivot: " + line + "\n"), std::string::npos) << line << " not in\n" << r.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), before) << "a file was made";
}

const std::string kCanRepair = "多数決で異常無く修復できます。\n";
// With a hash this line stands alone on standard output and takes the place of kCanRepair, while a
// real repair prints its match line and then the line on success.
const std::string kWouldMatch = "修復すれば、出力ファイルは公開された SHA-256 と一致します。\n";
const Plant kIntact = [](const std::string& o) { return std::vector<std::string>{o, o, o}; };

// Damage that the vote can mend still gives status 0, with its size and place on standard error.
// The status becomes 1 when a repair would not come out clean: undecided bytes, sizes nobody has
// acknowledged, or a hash that cannot be reached.
INSTANTIATE_TEST_SUITE_P(Cases, CliCheck, testing::Values(
    CheckCase{"clean", kIntact, {}, 0, kCanRepair, {"入力ファイル[1] a: 0 バイト不一致", "入力ファイル[3] c: 0 バイト不一致"}},
    CheckCase{"outvoted_damage_is_clean", [](const std::string& o) {
        return std::vector<std::string>{o, zeroed(o, 40960, 4096), o};
    }, {}, 0, kCanRepair, {"入力ファイル[2] b: 4,096 バイト不一致", "  オフセット 40,960 から 4,096 バイト"}},
    CheckCase{"undecided", kUndecided16, {}, 1, "",
              {"多数決に失敗したバイト: 16", "  オフセット 1,000 から 16 バイト",
               "どの二つの入力ファイルも一致しないバイトがあるため、異常無く修復することはできません。"}},
    // As the repair would refuse: the sizes, and the length a repair would have.
    CheckCase{"sizes_differ_without_acknowledgement", [](const std::string& o) {
        // The vote itself finds no damage here, as the copies agree on the 1,000 bytes they share.
        // The status is 1 and not the 2 of a refused repair, because the check is carried out and
        // only its verdict is negative.
        return std::vector<std::string>{o, o, o.substr(0, 1000)};
    }, {}, 1, "",
              {"入力ファイルのサイズが違います。承知の上なら --ignore-size を指定してください。",
               "修復すると、出力は一番短い入力と同じ長さ（1,000 バイト）になります。"}},
    CheckCase{"sizes_differ_acknowledged", [](const std::string& o) {
        // The same copies with the option given: the size line is still printed but without the
        // advice, and the shorter length is still announced.
        return std::vector<std::string>{o, o, o.substr(0, 1000)};
    }, {"--ignore-size"}, 0, kCanRepair,
              {"入力ファイルのサイズが違います。", "修復すると、出力は一番短い入力と同じ長さ（1,000 バイト）になります。"}},
    CheckCase{"hash_matches", kIntact, {"--sha256", "HASH"}, 0, kWouldMatch, {}},
    CheckCase{"hash_settles", kSharedZeroFill, {"--sha256", "HASH"}, 0, kWouldMatch,
              {"多数決の結果の SHA-256 が公開された値と一致しません。", "オフセット 40,960 から 4,096 バイト: 入力ファイル[3] c"}},
    CheckCase{"hash_mismatch", [](const std::string& o) {
        // All three copies lost the same bytes, so the vote is unanimous and wrong. No input
        // offers a different version of any stretch, so there is nothing to try.
        return std::vector<std::string>{zeroed(o, 40960, 4096), zeroed(o, 40960, 4096), zeroed(o, 40960, 4096)};
    }, {"--sha256", "HASH"}, 1, "",
              {"多数決の結果の SHA-256 が公開された値と一致しません。", "入れ替えを試せる損傷箇所がありません。"}}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST_F(CliHash, CheckOfCopiesOfDifferentSizesListsThemAndIsNotClean)
{
    plant([](const std::string& o) { return std::vector<std::string>{o, o, o.substr(0, 1000)}; });
    const Result r = run({"--check", "a", "b", "c", "--report=r.json"});
    EXPECT_EQ(r.status, 1) << r.err;
    for (const char* name : {"  a\n", "  b\n", "  c\n"})
        EXPECT_NE(r.err.find(name), std::string::npos) << name << " has no size line in\n" << r.err;
    // The report has to carry the same verdict as the exit status, also when the only complaint is
    // that the sizes differ.
    EXPECT_NE(get("r.json").find(R"("result": {"clean": false, "exit_status": 1})"), std::string::npos) << get("r.json");
}

TEST_F(CliHash, CheckWritesItsReports)
{
    plant([](const std::string& o) { return std::vector<std::string>{o, zeroed(o, 40960, 4096), o}; });
    const Result r = run({"--check", "a", "b", "c", "--report=r.json", "--report-svg=m.svg"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string json = get("r.json");
    // There is no output, so its name is null, while the length is the one a repair would give,
    // 65536.
    for (const char* part : {R"("check": true)", R"("output": {"name": null, "length": 65536})",
                             R"({"offset": 40960, "length": 4096, "lost": 4096})"})
        EXPECT_NE(json.find(part), std::string::npos) << part << " not in\n" << json;
    EXPECT_NE(get("m.svg").find("損傷マップ（検査のみ、出力なし）"), std::string::npos);
}

// ---- Help and version.

TEST(CliInfo, VersionIsTheProductVersion)
{
    // These two need no files, so they call run_cli directly and not through the fixture.
    const Result r = run_cli(fs::current_path(), {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "trivot-cli 1.01\n");
    EXPECT_EQ(r.err, "");
}

TEST(CliInfo, HelpDocumentsEveryOptionAndExitStatus)
{
    for (const char* flag : {"--help", "-h"}) {
        // The flag stands between an input and an unknown option, a command that would otherwise
        // be refused twice over. Help must win without a word on standard error, wherever the flag
        // stands.
        const Result r = run_cli(fs::current_path(), {"a", flag, "--bogus"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (const char* word : {"--output", "--ignore-size", "入力ファイルのサイズが違うことを承知している。",
                                 "--overwrite", "出力ファイルが存在するが、上書きする。", "--undecided",
                                 "ask", "stop", "ff", "--report", "--report-svg", "--sha256", "--sha256-file",
                                 "--hash-inputs", "--max-tries", "--check", "--quiet", "--version", "--",
                                 "終了ステータス", "\n  0  ",
                                 "\n  1  ", "\n  2  ", "\n  128+n  "})
            EXPECT_NE(r.out.find(word), std::string::npos) << flag << " lacks " << word;
    }
}

// ---- The end of a stopped run.

// The stop's values are what the inputs held there, however many undecided positions
// came before it: the damage count lists only the first thousand, and a stop after
// them once reported its values as null.
TEST_F(Cli, ReportOfAStopPastAThousandUndecidedPositionsHoldsItsValues)
{
    // Offsets 0 to 1000 are undecided and get 1001 refusals; the "y" then falls on offset 1001,
    // where the copies hold x, y and z, or 120, 121 and 122 in the report.
    constexpr std::size_t kNo = 1001;  // answered n, then y at the next
    const std::string tail = "and the rest agrees";
    put("a", std::string(kNo, 'A') + "x" + tail);
    put("b", std::string(kNo, 'B') + "y" + tail);
    put("c", std::string(kNo, 'C') + "z" + tail);
    std::string answers;
    for (std::size_t n = 0; n < kNo; ++n)
        answers += "n\n";
    answers += "y\n";
    const Result r = run({"--undecided=ask", "-q", "--report=r.json", "a", "b", "c", "-o", "out"},
                         {.stdin_text = answers});
    EXPECT_EQ(r.status, 1);
    const std::string json = get("r.json");
    // The question itself is the message of the stop, as in the report of the run stopped at
    // offset 3.
    EXPECT_NE(json.find(R"("end": {"reason": "stopped", "offset": 1001, "values": [120, 121, 122], "message": ")" +
                        kQuestion + "\"}"),
              std::string::npos)
        << json;
}

}  // namespace
