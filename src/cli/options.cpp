// SPDX-License-Identifier: MIT
#include "options.h"

#include "hash/digest.h"
#include "text/cli_texts.h"
#include "text/texts.h"

#include <charconv>
#include <string_view>
#include <system_error>
#include <utility>

namespace {

// Reads one option's value into p: nothing for an option that takes none, and
// nothing either when the arguments ended before the value. Returns false when the
// reading ends here: help or version was asked for, or p.error says why the value
// is refused.
using Setter = bool (*)(Parsed& p, std::optional<std::string> value);

// One row of the table behind both the parsing and --help. parse_options finds the row by name,
// fetches a value only when takes_value is set, and calls set, so a new option needs a row and a
// setter but no change in the loop. set is a plain function pointer, which lets template instances
// such as set_flag<&Options::quiet> sit in a constexpr table.
struct Option {
    std::string_view name;  // the long form, "--output"
    char short_name;        // -o; 0 when there is none
    // False makes the long form with "=" an unknown option, and lets a short one be followed by
    // more letters in the same argument.
    bool takes_value;       // "--output=x", "--output x", "-ox", "-o x"
    Setter set;
    // Carries its own indentation and final newline, since help_text joins the entries with
    // nothing between them.
    const char* help;       // its lines in --help, in the table's order
};

// Marks the reading as refused and returns false, so that a setter can end with "return
// refuse(...)" and parse_options stops at once. Options set earlier stay in p.options, which is
// therefore only complete when request is Run.
bool refuse(Parsed& p, std::string text)
{
    p.request = Request::Refused;
    p.error = std::move(text);
    return false;
}

// The member to set is a template argument, so one function serves all the plain switches. The
// value is ignored: parse_options passes none to an option whose takes_value is false. Repeating a
// switch changes nothing.
template <bool Options::*flag>
bool set_flag(Parsed& p, std::optional<std::string>)
{
    p.options.*flag = true;
    return true;
}

// Returns false though nothing is wrong, because that is what ends the reading: "--version --help"
// asks for the version. error stays empty.
template <Request request>
bool ask(Parsed& p, std::optional<std::string>)
{
    p.request = request;
    return false;
}

// Accepts an empty name, so "--output=" sets an output of "" while a missing value is refused. A
// second output is refused even when it repeats the first name, because only the presence of the
// earlier one is tested.
bool set_output(Parsed& p, std::optional<std::string> value)
{
    if (!value)
        return refuse(p, texts::kNoOutputName);
    if (p.options.output)
        return refuse(p, texts::kTwoOutputs);
    p.options.output = std::move(value);
    return true;
}

// A missing value compares unequal to all three words and falls through to the refusal, so it
// needs no test of its own. Given twice, the last one holds. Undecided::Count cannot be set from
// here.
bool set_undecided(Parsed& p, std::optional<std::string> value)
{
    if (value == "ask")
        p.options.undecided = Undecided::Ask;
    else if (value == "stop")
        p.options.undecided = Undecided::Stop;
    else if (value == "ff")
        p.options.undecided = Undecided::FF;
    else
        return refuse(p, texts::kUndecidedValues);
    return true;
}

// Serves both report options, each with its own slot: a JSON and an SVG report may be given
// together, but not two of one kind. An empty name counts as missing here, unlike in set_output.
template <std::optional<std::string> Options::*slot>
bool set_report(Parsed& p, std::optional<std::string> value)
{
    if (!value || value->empty())
        return refuse(p, texts::kNoReportName);
    if (p.options.*slot)
        return refuse(p, texts::kTwoReports);
    p.options.*slot = std::move(value);
    return true;
}

// --sha256 and --sha256-file name the same thing: one of them, once.
template <std::optional<std::string> Options::*slot>
bool set_sha256(Parsed& p, std::optional<std::string> value)
{
    // Comes before the look at the value, so a second hash is reported as such even when its own
    // value is bad too.
    if (p.options.hash())
        return refuse(p, texts::kTwoHashes);
    // Only the digest slot wants hex, 32 bytes and so 64 digits; a file name goes on to the next
    // test. The digits are just checked here, and the text itself is what gets stored.
    if (slot == &Options::sha256 && (!value || !parse_hex(*value, 32)))
        return refuse(p, texts::kSha256Digits);
    if (!value || value->empty())
        return refuse(p, texts::kNoHashFileName);
    p.options.*slot = std::move(value);
    return true;
}

// Shares the slot of --sha256-file and with it the refusals. hash_file_any is set only once the
// name was accepted, and is what tells the two options apart afterwards.
bool set_hash_file(Parsed& p, std::optional<std::string> value)
{
    if (!set_sha256<&Options::sha256_file>(p, std::move(value)))
        return false;
    p.options.hash_file_any = true;
    return true;
}

// --hash: one published hash of any kind, instead of --sha256 or a hash file.
bool set_hash(Parsed& p, std::optional<std::string> value)
{
    if (p.options.hash())
        return refuse(p, texts::kTwoHashes);
    // A missing value is parsed as an empty text, so the outcome below settles that case as well.
    const HashArgument a = parse_hash_argument(value.value_or(""));
    switch (a.outcome) {
    case HashArgument::Outcome::Read: break;
    case HashArgument::Outcome::UnknownAlgorithm: return refuse(p, texts::unknown_hash_algorithm(a.algorithm));
    // Two hex digits for each byte: a kind of 32 bytes asks for 64 digits.
    case HashArgument::Outcome::WrongLength: return refuse(p, texts::hash_digits(hash_label(a.kind), a.kind.bytes * 2));
    case HashArgument::Outcome::NoKindOfLength: return refuse(p, texts::kHashDigitsUnknown);
    }
    // The parsed result served only as a check: the text is kept as it was given, any algorithm
    // prefix included.
    p.options.hash_text = std::move(value);
    return true;
}

// A number past what 64 bits hold is refused like any other bad count, not wrapped.
bool set_max_tries(Parsed& p, std::optional<std::string> value)
{
    if (!value || value->empty())
        return refuse(p, texts::kMaxTriesValue);
    std::uint64_t n = 0;
    const char* end = value->data() + value->size();
    // For an unsigned type from_chars takes no sign and no leading space, so "-1" fails outright.
    // "5x" yields 5 but stops at the x, which is why stop must have reached end.
    // 18446744073709551616 reports out of range.
    const auto [stop, failure] = std::from_chars(value->data(), end, n);
    if (failure != std::errc() || stop != end)
        return refuse(p, texts::kMaxTriesValue);
    // 0 is a valid count and stays distinct from no --max-tries at all, which leaves the optional
    // unset.
    p.options.max_tries = n;
    return true;
}

// As in set_undecided, a missing value matches neither word and is refused. Both words assign the
// flag, so a later "continue" undoes an earlier "stop".
bool set_read_errors(Parsed& p, std::optional<std::string> value)
{
    if (value == "continue")
        p.options.stop_at_read_errors = false;
    else if (value == "stop")
        p.options.stop_at_read_errors = true;
    else
        return refuse(p, texts::kReadErrorsValues);
    return true;
}

bool set_reread_seconds(Parsed& p, std::optional<std::string> value)
{
    if (!value || value->empty())
        return refuse(p, texts::kRereadSecondsValue);
    double seconds = 0;
    const char* end = value->data() + value->size();
    // The fixed format takes no exponent: "1e3" is read as 1 and stops at the e, so the test for
    // end refuses it.
    const auto [stop, failure] = std::from_chars(value->data(), end, seconds, std::chars_format::fixed);
    // from_chars can read "nan" and "inf" as numbers. Writing !(seconds >= 0) instead of seconds <
    // 0 catches NaN, for which both comparisons are false; the upper bound catches infinity.
    if (failure != std::errc() || stop != end || !(seconds >= 0) || seconds > 1e9)
        return refuse(p, texts::kRereadSecondsValue);
    p.options.reread_seconds = seconds;
    return true;
}

const char* const kHelpHead =
    "使い方: trivot-cli [オプション] 入力1 入力2 入力3 [入力...] -o 出力\n"
    "\n"
    "同じファイルの破損したコピーを三つ以上読み、バイトごとに多数決を取って\n"
    "正しいファイルを出力に作り直します。入力ファイルには書き込みません。\n"
    "入力の一つを \"-\" とすると標準入力から、出力を \"-\" とすると標準出力へ\n"
    "書きます。\n"
    "\n"
    "オプション:\n";

// Every option with its help; --help lists them in this order.
constexpr Option kOptions[] = {
    {"--output", 'o', true, set_output,
     "  -o, --output=出力     出力ファイル名（-o 出力、-o出力、--output 出力 も可）\n"},
    {"--ignore-size", 0, false, set_flag<&Options::ignore_size>,
     "      --ignore-size     入力ファイルのサイズが違うことを承知している。\n"
     "                        出力は一番短い入力と同じ長さになります。\n"},
    {"--overwrite", 0, false, set_flag<&Options::overwrite>,
     "      --overwrite       出力ファイルが存在するが、上書きする。\n"},
    {"--undecided", 0, true, set_undecided,
     "      --undecided=方法  どの二つの入力も一致しないバイトの扱い:\n"
     "                          ask   中止するか尋ねる。Enter か y で中止、n ならそこに\n"
     "                                0xFF を書いて続ける。標準入力が端末のときの既定。\n"
     "                                答えは端末かパイプからだけ読み、読めなければ stop\n"
     "                          stop  中止する。それ以外のときの既定\n"
     "                          ff    中止せず、そこに 0xFF を書いて続ける\n"
     "                        stop と ff では最初の 10 か所だけを 1 行ずつ表示し、\n"
     "                        合計を最後に表示する\n"},
    {"--report", 0, true, set_report<&Options::report>,
     "      --report=ファイル 修復作業のレポートを JSON でファイルに書く\n"},
    {"--report-svg", 0, true, set_report<&Options::report_svg>,
     "      --report-svg=ファイル\n"
     "                        損傷マップを SVG でファイルに書く\n"},
    {"--sha256", 0, true, set_sha256<&Options::sha256>,
     "      --sha256=16進数   公開された SHA-256（64 桁）と出力ファイルを照合する。\n"
     "                        一致しなければ、損傷箇所を入力ファイルのバイトに\n"
     "                        入れ替えて一致する組み合わせを探し、出力ファイルに書く。\n"
     "                        --undecided の既定は ff になる\n"},
    {"--hash", 0, true, set_hash,
     "      --hash=[種類:]16進数\n"
     "                        公開されたハッシュと照合する（--sha256 と同じ）。種類は\n"
     "                        md5 sha1 sha224 sha256 sha384 sha512 blake2b blake2b-N\n"
     "                        crc32。省くと桁数で決まる: 8 CRC32、32 MD5、40 SHA-1、\n"
     "                        56 SHA-224、64 SHA-256、96 SHA-384、128 SHA-512\n"},
    {"--hash-file", 0, true, set_hash_file,
     "      --hash-file=ファイル\n"
     "                        ハッシュファイルから公開されたハッシュを読む（出力か\n"
     "                        入力と同じ名前の行、なければただ一つの行）。*sum の出力\n"
     "                        （種類はファイル名か桁数から）、BSD と OpenSSL の形式、\n"
     "                        SFV、DAT（Redump、No-Intro、TOSEC の XML）、署名付きの\n"
     "                        ファイル（署名は確かめない）。一つの項目に複数の種類が\n"
     "                        あれば、最も強いもので入れ替えを試し、すべてと照合する\n"},
    {"--sha256-file", 0, true, set_sha256<&Options::sha256_file>,
     "      --sha256-file=ファイル\n"
     "                        --hash-file と同じ\n"},
    {"--hash-inputs", 0, false, set_flag<&Options::hash_inputs>,
     "      --hash-inputs     入力ファイルごとのハッシュも計算し、公開された値と\n"
     "                        一致する入力ファイルがあれば、それを出力ファイルにする\n"},
    {"--max-tries", 0, true, set_max_tries,
     "      --max-tries=N     入れ替えを試す回数の上限（既定 256）\n"},
    {"--check", 0, false, set_flag<&Options::check>,
     "      --check           出力ファイルを書かずに、修復できるかどうかと、どの\n"
     "                        入力ファイルのどこが損傷しているかを調べる（-o は不要）\n"},
    {"--read-errors", 0, true, set_read_errors,
     "      --read-errors=方法\n"
     "                        入力ファイルの読めないセクタの扱い: continue（既定）は\n"
     "                        セクタごとに読み直し、読めない位置は残りの入力ファイル\n"
     "                        で多数決する。stop は最初の読み込みエラーで終わる\n"},
    {"--reread-seconds", 0, true, set_reread_seconds,
     "      --reread-seconds=秒\n"
     "                        入力ファイルごとに、読めない位置の周りの読み直しに\n"
     "                        かける時間（既定 30）。過ぎると多数決に要る位置だけ\n"
     "                        読む\n"},
    {"--quiet", 'q', false, set_flag<&Options::quiet>,
     "  -q, --quiet           エラー以外を表示しない（多数決に失敗した位置は合計だけ）\n"},
    {"--help", 'h', false, ask<Request::Help>,
     "  -h, --help            この説明を表示して終了する\n"},
    {"--version", 0, false, ask<Request::Version>,
     "      --version         版を表示して終了する\n"},
};

// "--" is no option of the table: the loop below ends the options there.
const char* const kHelpTail =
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
    "     失敗、実行中に変更された入力ファイル、実行中に削除されたか置き換えられた\n"
    "     出力ファイル、ほかの入力ファイルより先に終わったパイプ）か、出力ファイルが\n"
    "     公開された SHA-256 と一致しないか、レポートが書けなかったか、標準出力に\n"
    "     書き込めなかったか、--check で入力ファイルのサイズが違い、\n"
    "     --ignore-size がなかった。出力ファイルにはそこまでに書いた内容が残る\n"
    "  2  修復作業をしなかった（使い方の誤り、ハッシュファイルが読めない、\n"
    "     ファイル名の検査で不合格、閉じられた標準入出力や端末の標準出力を\n"
    "     入力ファイル・出力ファイル・レポートに指定、存在しないファイルを指す\n"
    "     シンボリックリンクが出力ファイル、\n"
    "     --ignore-size か --overwrite が必要、入力ファイルがオープンできない、\n"
    "     出力ファイルが作成できない、メモリ不足）。出力ファイルには触れておらず、\n"
    "     レポートも書かない。--help と --version が標準出力に書き込めなかった\n"
    "     ときも 2\n"
    "  128+n  シグナル n（SIGINT、SIGTERM、SIGHUP）で修復作業を中断し、その\n"
    "     シグナルで終了した。指定されたレポートには中断したことを書き、出力\n"
    "     ファイルには中断の前に書いたブロックが残る\n";

// Matches the whole name only, so an abbreviation such as "--out" is unknown. The pointer leads
// into the constant table and stays valid for the whole run.
const Option* find_long(std::string_view name)
{
    for (const Option& option : kOptions)
        if (option.name == name)
            return &option;
    return nullptr;
}

const Option* find_short(char name)
{
    // Rows without a short form hold 0, and the test for it keeps a NUL character in an argument
    // from matching the first of them.
    for (const Option& option : kOptions)
        if (option.short_name != 0 && option.short_name == name)
            return &option;
    return nullptr;
}

// The checks that need every option read.
void check_combinations(Parsed& p)
{
    // Called only after the loop has read all the arguments, so the order does not matter:
    // "--max-tries=5" may stand before the hash it needs.
    const Options& o = p.options;
    // max_tries is tested for presence, not value, so "--max-tries=0" needs a hash too. With both
    // options given and no hash, --hash-inputs is the one named.
    if ((o.hash_inputs || o.max_tries) && !o.hash())
        refuse(p, texts::needs_hash(o.hash_inputs ? "--hash-inputs" : "--max-tries"));
    else if (o.check && o.output)
        refuse(p, texts::kCheckTakesNoOutput);
}

}  // namespace

// Sorts each argument into a name, the "--" marker, a bundle of short options or a long option,
// and leaves the value to the option's setter. A setter returning false ends the reading there,
// which also skips check_combinations.
Parsed parse_options(const std::vector<std::string>& args)
{
    Parsed p;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The value of an option that did not carry it in its own argument.
        auto next = [&]() -> std::optional<std::string> {
            // Moves i forward, so the loop does not read the value again as an argument. The next
            // argument is taken whatever it looks like: "-o --quiet" names an output "--quiet".
            if (i + 1 < args.size())
                return args[++i];
            return std::nullopt;
        };

        // A lone "-" is a name, as it is to most tools.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            // The size test comes first and covers the empty argument, which is thus kept as a
            // name and never indexed.
            p.options.inputs.push_back(arg);
        } else if (arg == "--") {
            // Only the first "--" is the marker. After it options_done sends all the rest to the
            // inputs, a second "--" included.
            options_done = true;
        } else if (arg[1] != '-') {
            // Short options, possibly bundled: -q, -h, -oFILE, -qo FILE. One that
            // takes a value takes the rest of the argument, or the next one.
            for (std::size_t j = 1; j < arg.size(); ++j) {
                const Option* option = find_short(arg[j]);
                if (!option) {
                    // The braces make a string of these two characters, so for "-qx" the message
                    // names "-x" and not the whole bundle.
                    refuse(p, texts::unknown_option(std::string{'-', arg[j]}));
                    return p;
                }
                std::optional<std::string> value;
                // In "-qoout" the o stands at j = 2, so the value is "out" from position 3. In
                // "-qo" nothing follows and the next argument is taken. An "=" gets no special
                // treatment here: "-o=out" names "=out".
                if (option->takes_value)
                    value = j + 1 < arg.size() ? arg.substr(j + 1) : next();
                if (!option->set(p, std::move(value)))
                    return p;
                // The rest of the argument was the value, so its characters must not be read as
                // further options.
                if (option->takes_value)
                    break;
            }
        } else {
            // The first "=" splits name from value, so "--output=x=y" gives "x=y". Without one eq
            // is npos, and substr then yields the whole argument as the name.
            const std::size_t eq = arg.find('=');
            const Option* option = find_long(std::string_view(arg).substr(0, eq));
            // A value given to an option that takes none makes a name we do not know.
            if (!option || (eq != std::string::npos && !option->takes_value)) {
                refuse(p, texts::unknown_option(arg));
                return p;
            }
            std::optional<std::string> value;
            // "--output=" gives an empty value, while "--output" as the last argument gives none.
            // The setters can tell the two apart, and not all of them treat both alike.
            if (option->takes_value)
                value = eq != std::string::npos ? arg.substr(eq + 1) : next();
            if (!option->set(p, std::move(value)))
                return p;
        }
    }
    check_combinations(p);
    return p;
}

// Built from the same table that parse_options searches, so an option cannot be accepted without
// its row's help being listed.
std::string help_text()
{
    std::string text = kHelpHead;
    for (const Option& option : kOptions)
        text += option.help;
    return text + kHelpTail;
}
