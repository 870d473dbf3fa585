// SPDX-License-Identifier: MIT
// trivot-cli's arguments read as the program reads them, without starting it: what
// each list of arguments sets, or the usage error it ends with. What the program then
// prints and its exit status are checked on the program itself (cli_test.cpp).

#include "options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Prints a name only when it is set. The quotes keep an empty name visible as output="", apart
// from one that was not given.
void print_name(const std::optional<std::string>& name, const char* label, std::ostream* os)
{
    if (name)
        *os << " " << label << "=\"" << *name << "\"";
}

}  // namespace

// GoogleTest finds this by the argument's namespace when EXPECT_EQ on two Options fails, so it
// must stand in the global namespace beside Options and not in the unnamed one. Without it a
// mismatch would be shown as raw bytes.
void PrintTo(const Options& o, std::ostream* os)
{
    *os << "inputs {";
    // Quoted one by one, so that an empty name or one holding a space can be told from two names.
    for (const std::string& in : o.inputs)
        *os << " \"" << in << "\"";
    *os << " }";
    print_name(o.output, "output", os);
    print_name(o.report, "report", os);
    print_name(o.report_svg, "report_svg", os);
    print_name(o.sha256, "sha256", os);
    print_name(o.sha256_file, "sha256_file", os);
    // A scoped enum has no stream output of its own, so its number is shown: 0 for Ask, 1 for
    // Stop, 2 for FF.
    if (o.undecided)
        *os << " undecided=" << static_cast<int>(*o.undecided);
    if (o.max_tries)
        *os << " max_tries=" << *o.max_tries;
    if (o.reread_seconds)
        *os << " reread_seconds=" << *o.reread_seconds;
    // The first element spells out std::pair so that the type of the list can be deduced; the bare
    // braces after it convert to that type. Only flags that are set are printed, so a flag absent
    // from the message was false.
    for (auto [set, label] : {std::pair{o.ignore_size, "ignore_size"}, {o.overwrite, "overwrite"}, {o.quiet, "quiet"},
                              {o.hash_inputs, "hash_inputs"}, {o.check, "check"},
                              {o.stop_at_read_errors, "stop_at_read_errors"}})
        if (set)
            *os << " " << label;
}

namespace {

// One list of arguments with the result it must give. reads, refuses and asks build it, each
// filling just the members that matter for its request and leaving the rest at their defaults.
struct Case {
    // Becomes the end of the test's name through the lambda at each instantiation, so it may hold
    // only letters, digits and underscores and must be unique within its suite.
    const char* name;
    std::vector<std::string> args;
    Request request;
    Options options{};   // Run: all the arguments said
    std::string error{};  // Refused: why
};

// Stands in the unnamed namespace because Case does, where GoogleTest looks for it. A case is
// shown by its name instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Expects the arguments to be accepted. options is the complete result, so a member the case does
// not name is expected to keep its default. error stays empty, which the test checks as well.
Case reads(const char* name, std::vector<std::string> args, Options options)
{
    return {name, std::move(args), Request::Run, std::move(options)};
}

// Expects a usage error with exactly this text. The options are left at their defaults because the
// test does not compare them for a refusal.
Case refuses(const char* name, std::vector<std::string> args, std::string error)
{
    return {name, std::move(args), Request::Refused, {}, std::move(error)};
}

// Expects help or version to end the reading. error is left empty and compared, so a request for
// help must not leave a message behind.
Case asks(const char* name, std::vector<std::string> args, Request request)
{
    return {name, std::move(args), request};
}

// The single test body below runs once for each Case in the suites that follow, so a new behaviour
// is covered by adding a line to one of them.
class ParseOptions : public testing::TestWithParam<Case> {};

// Calls parse_options once and compares the request first, then the options where they count, then
// the message.
TEST_P(ParseOptions, ReadsTheArgumentsOrSaysWhyNot)
{
    const Case& c = GetParam();
    const Parsed p = parse_options(c.args);
    // ASSERT and not EXPECT: with the wrong request the comparisons below would only add noise.
    // The message streamed here shows why arguments that should have been accepted were refused.
    ASSERT_EQ(p.request, c.request) << p.error;
    if (c.request == Request::Run) {
        // Compares all members, so an option that sets something besides its own member fails the
        // case too. For the other requests the reading stopped part way and the options hold only
        // what came before, so they are not compared.
        EXPECT_EQ(p.options, c.options);
    }
    // Holds for all requests: a run, help and version must leave the message empty.
    EXPECT_EQ(p.error, c.error);
}

// The inputs of most cases, which need some names but do not depend on them.
const std::vector<std::string> kABC = {"a", "b", "c"};
// The parentheses matter: 64 times the letter a, the length --sha256 wants. Braces would make a
// string of two characters.
const std::string kHex(64, 'a');

// Puts the three inputs before the arguments under test, so abc({"-o", "out"}) is a, b, c, -o,
// out. more is taken by value, so the insertion works on the function's own copy.
std::vector<std::string> abc(std::vector<std::string> more)
{
    more.insert(more.begin(), kABC.begin(), kABC.end());
    return more;
}

// Every way to give an option its value, and the names that are not options.
INSTANTIATE_TEST_SUITE_P(Forms, ParseOptions, testing::Values(
    reads("o_then_name", abc({"-o", "out"}), {.inputs = kABC, .output = "out"}),
    reads("o_joined", abc({"-oout"}), {.inputs = kABC, .output = "out"}),
    reads("long_then_name", abc({"--output", "out"}), {.inputs = kABC, .output = "out"}),
    reads("long_with_equals", abc({"--output=out"}), {.inputs = kABC, .output = "out"}),
    reads("value_holding_equals", abc({"--output=x=y"}), {.inputs = kABC, .output = "x=y"}),
    reads("empty_value_is_a_value", abc({"--output="}), {.inputs = kABC, .output = ""}),
    reads("value_starting_with_a_dash", abc({"-o", "--quiet"}), {.inputs = kABC, .output = "--quiet"}),
    reads("bundled_flag_then_o", abc({"-qo", "out"}), {.inputs = kABC, .output = "out", .quiet = true}),
    reads("bundled_flag_then_o_joined", abc({"-qoout"}), {.inputs = kABC, .output = "out", .quiet = true}),
    reads("o_swallows_the_rest", abc({"-oq"}), {.inputs = kABC, .output = "q"}),
    reads("options_among_inputs", {"a", "-q", "b", "--output", "out", "c"},
          {.inputs = kABC, .output = "out", .quiet = true}),
    reads("lone_dash_is_a_name", {"-", "b", "c", "-o", "-"}, {.inputs = {"-", "b", "c"}, .output = "-"}),
    reads("double_dash_ends_the_options", {"a", "--", "-b", "--quiet", "-o", "--"},
          {.inputs = {"a", "-b", "--quiet", "-o", "--"}}),
    reads("nothing", {}, {})),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// What each accepted value sets. The largest --max-tries is the top of 64 bits, one below the
// count refused further down, and zero must come out as a set value and not as unset. The last
// --read-errors wins, so "stop" followed by "continue" is expected to equal the defaults.
INSTANTIATE_TEST_SUITE_P(Values, ParseOptions, testing::Values(
    reads("flags", abc({"--ignore-size", "--overwrite", "--quiet", "-o", "out"}),
          {.inputs = kABC, .output = "out", .ignore_size = true, .overwrite = true, .quiet = true}),
    reads("undecided_ask", abc({"--undecided=ask"}), {.inputs = kABC, .undecided = Undecided::Ask}),
    reads("undecided_stop", abc({"--undecided", "stop"}), {.inputs = kABC, .undecided = Undecided::Stop}),
    reads("undecided_ff", abc({"--undecided=ff"}), {.inputs = kABC, .undecided = Undecided::FF}),
    reads("reports", abc({"--report=r.json", "--report-svg", "m.svg"}),
          {.inputs = kABC, .report = "r.json", .report_svg = "m.svg"}),
    reads("sha256", abc({"--sha256", kHex, "--hash-inputs"}), {.inputs = kABC, .sha256 = kHex, .hash_inputs = true}),
    reads("sha256_file", abc({"--sha256-file=SUMS"}), {.inputs = kABC, .sha256_file = "SUMS"}),
    reads("max_tries_zero", abc({"--sha256=" + kHex, "--max-tries=0"}),
          {.inputs = kABC, .sha256 = kHex, .max_tries = 0}),
    reads("max_tries_largest", abc({"--sha256=" + kHex, "--max-tries", "18446744073709551615"}),
          {.inputs = kABC, .sha256 = kHex, .max_tries = UINT64_MAX}),
    reads("check", abc({"--check"}), {.inputs = kABC, .check = true}),
    reads("read_errors_stop", abc({"--read-errors=stop"}), {.inputs = kABC, .stop_at_read_errors = true}),
    reads("read_errors_continue_after_stop", abc({"--read-errors", "stop", "--read-errors=continue"}),
          {.inputs = kABC}),
    reads("reread_seconds_zero", abc({"--reread-seconds=0"}), {.inputs = kABC, .reread_seconds = 0.0}),
    reads("reread_seconds_fraction", abc({"--reread-seconds", "2.5"}), {.inputs = kABC, .reread_seconds = 2.5})),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Help and version end the reading where they stand: what follows is not read, what
// came before has been.
INSTANTIATE_TEST_SUITE_P(Info, ParseOptions, testing::Values(
    asks("help", {"--help"}, Request::Help),
    asks("h", {"-h"}, Request::Help),
    asks("help_before_nonsense", {"a", "--help", "--bogus"}, Request::Help),
    asks("h_in_a_bundle", {"-qh"}, Request::Help),
    asks("version", {"--version", "--help"}, Request::Version),
    refuses("nonsense_before_help", {"--bogus", "--help"}, "不明なオプションです: --bogus"),
    refuses("help_given_a_value", {"--help=yes"}, "不明なオプションです: --help=yes")),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The messages shared by several refusals, written out here and not taken from the program's
// texts, so that a changed wording fails the tests until it is changed here too.
const std::string kBadTries = "--max-tries には 0 以上の整数を指定してください。";
const std::string kBadSeconds = "--reread-seconds には 0 以上の秒数を指定してください。";
const std::string kBadHex = "--sha256 には 64 桁の16進数を指定してください。";

// Arguments that must be refused, with the exact message. Most are turned down while being read,
// by a setter or because no option has the name. The two cases without a hash and the check with
// an output pass that stage and are refused by the checks made once all the arguments are read.
// sha256_short drops one digit and leaves 63.
INSTANTIATE_TEST_SUITE_P(Refusals, ParseOptions, testing::Values(
    refuses("unknown_long", abc({"--fast"}), "不明なオプションです: --fast"),
    refuses("unknown_short", abc({"-x"}), "不明なオプションです: -x"),
    refuses("unknown_in_a_bundle", abc({"-qx"}), "不明なオプションです: -x"),
    refuses("flag_given_a_value", abc({"--quiet=yes"}), "不明なオプションです: --quiet=yes"),
    refuses("no_name_after_the_dashes", abc({"--=x"}), "不明なオプションです: --=x"),
    refuses("o_at_the_end", abc({"-o"}), "出力ファイル名が指定されていません。"),
    refuses("output_at_the_end", abc({"--output"}), "出力ファイル名が指定されていません。"),
    refuses("two_outputs", abc({"-o", "x", "--output=y"}), "出力ファイル名が二つ以上指定されています。"),
    refuses("undecided_unknown", abc({"--undecided=maybe"}),
            "--undecided には ask、stop、ff のどれかを指定してください。"),
    refuses("undecided_at_the_end", abc({"--undecided"}),
            "--undecided には ask、stop、ff のどれかを指定してください。"),
    refuses("report_at_the_end", abc({"--report"}), "レポートファイル名が指定されていません。"),
    refuses("report_empty", abc({"--report-svg="}), "レポートファイル名が指定されていません。"),
    refuses("two_reports", abc({"--report=a.json", "--report", "b.json"}),
            "レポートファイル名が二つ以上指定されています。"),
    refuses("sha256_short", abc({"--sha256", kHex.substr(1)}), kBadHex),
    refuses("sha256_at_the_end", abc({"--sha256"}), kBadHex),
    refuses("two_hashes", abc({"--sha256-file=SUMS", "--sha256", kHex}),
            "公開された SHA-256 が二つ以上指定されています。"),
    refuses("sha256_file_empty", abc({"--sha256-file="}), "ハッシュファイル名が指定されていません。"),
    refuses("hash_inputs_without_a_hash", abc({"--hash-inputs", "--max-tries=5"}),
            "--hash-inputs には --sha256 か --sha256-file が必要です。"),
    refuses("max_tries_without_a_hash", abc({"--max-tries=5"}), "--max-tries には --sha256 か --sha256-file が必要です。"),
    refuses("max_tries_negative", abc({"--sha256", kHex, "--max-tries=-1"}), kBadTries),
    refuses("max_tries_empty", abc({"--sha256", kHex, "--max-tries="}), kBadTries),
    refuses("max_tries_trailing_text", abc({"--sha256", kHex, "--max-tries=5x"}), kBadTries),
    refuses("max_tries_at_the_end", abc({"--sha256", kHex, "--max-tries"}), kBadTries),
    // One past what 64 bits hold must not wrap to 0 tries.
    refuses("max_tries_2_to_the_64", abc({"--sha256", kHex, "--max-tries=18446744073709551616"}), kBadTries),
    refuses("max_tries_far_past_64_bits", abc({"--sha256", kHex, "--max-tries", "99999999999999999999999"}), kBadTries),
    refuses("read_errors_unknown", abc({"--read-errors=retry"}), "--read-errors には continue か stop を指定してください。"),
    refuses("read_errors_at_the_end", abc({"--read-errors"}), "--read-errors には continue か stop を指定してください。"),
    refuses("reread_seconds_negative", abc({"--reread-seconds=-1"}), kBadSeconds),
    refuses("reread_seconds_empty", abc({"--reread-seconds="}), kBadSeconds),
    refuses("reread_seconds_text", abc({"--reread-seconds=1e3"}), kBadSeconds),
    refuses("reread_seconds_not_a_number", abc({"--reread-seconds=nan"}), kBadSeconds),
    refuses("check_with_an_output", abc({"--check", "-o", "out"}), "--check では出力ファイル名は指定しません。")),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
