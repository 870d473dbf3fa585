/*
 * Holds the command line's Japanese sentences, as constants where the wording is fixed and as
 * functions where a name, count or offset goes in. Nothing here prints or decides: the functions
 * build a string from their arguments and return it. Larger counts go through grouped(), while
 * digit counts and offsets are written plainly.
 */
#include "text/cli_texts.h"

#include "text/numtext.h"
#include "text/texts.h"

#include <cinttypes>
#include <cstdio>

namespace texts {

// A const at namespace scope is local to its source file unless an extern declaration comes first.
// The include of the header supplies it; without it these constants would not link.
const char* const kSeeHelp = "使い方は trivot-cli --help で表示されます。";
const char* const kTwoOutputs = "出力ファイル名が二つ以上指定されています。";
const char* const kUndecidedValues = "--undecided には ask、stop、ff のどれかを指定してください。";
const char* const kNoReportName = "レポートファイル名が指定されていません。";
const char* const kTwoReports = "レポートファイル名が二つ以上指定されています。";
const char* const kTwoHashes = "公開された SHA-256 が二つ以上指定されています。";
const char* const kSha256Digits = "--sha256 には 64 桁の16進数を指定してください。";
// The list of kinds is plain text, so a new kind has to be added by hand here and in the header's
// copy of the sentence.
std::string unknown_hash_algorithm(const std::string& algorithm)
{
    return "--hash の " + algorithm +
           " は知らないハッシュの種類です（md5、sha1、sha224、sha256、sha384、sha512、blake2b、blake2b-N、crc32）。";
}
std::string hash_digits(const std::string& label, std::size_t digits)
{
    return "--hash の " + label + " には " + std::to_string(digits) + " 桁の16進数を指定してください。";
}
// The digit counts are two per byte of the digest: 8 for crc32's 4 bytes, 64 for sha256's 32, 128
// for sha512's 64.
const char* const kHashDigitsUnknown =
    "--hash の16進数の桁数に合うハッシュの種類がありません（8、32、40、56、64、96、128 桁）。";
const char* const kNoHashFileName = "ハッシュファイル名が指定されていません。";
const char* const kMaxTriesValue = "--max-tries には 0 以上の整数を指定してください。";
const char* const kReadErrorsValues = "--read-errors には continue か stop を指定してください。";
const char* const kRereadSecondsValue = "--reread-seconds には 0 以上の秒数を指定してください。";
const char* const kCheckTakesNoOutput = "--check では出力ファイル名は指定しません。";
std::string needs_hash(const std::string& option) { return option + " には --sha256 か --sha256-file が必要です。"; }
std::string unknown_option(const std::string& option) { return "不明なオプションです: " + option; }

std::string interrupted_by(const std::string& signal) { return signal + " を受け取ったため、修復作業を中断しました。"; }
std::string undecided_total(std::uint64_t total) { return "多数決に失敗した位置: 合計 " + grouped(total) + " か所"; }
const char* const kCheckClean = "多数決で異常無く修復できます。";
const char* const kCheckUndecided = "どの二つの入力ファイルも一致しないバイトがあるため、異常無く修復することはできません。";

const char* const kSizesDiffer = "入力ファイルのサイズが違います。";
const char* const kIgnoreSize = "承知の上なら --ignore-size を指定してください。";
const char* const kReportIsTheHashFile = "レポートファイル名とハッシュファイル名が同じです。";
const char* const kSameReportNames = "--report と --report-svg に同じファイル名が指定されています。";

std::string shortest_output(std::int64_t shortest)
{
    // Tested before the cast, since -1 as an unsigned number would be shown as
    // 18446744073709551615. A length of 0 is known and is shown.
    if (shortest < 0)
        return "修復すると、出力は一番短い入力と同じ長さになります。";
    return "修復すると、出力は一番短い入力と同じ長さ（" + grouped(static_cast<std::uint64_t>(shortest)) + " バイト）になります。";
}

std::string output_exists(const std::string& name)
{
    return "出力ファイル " + name + " が存在します。上書きするなら --overwrite を指定してください。";
}

const char* const kStdoutClosedOutput = "標準出力が閉じられているため、出力ファイルを書き込めません。";
const char* const kStdoutClosedReport = "標準出力が閉じられているため、レポートを書き込めません。";
const char* const kStdinClosedInput = "標準入力が閉じられているため、入力ファイルとして読めません。";
const char* const kOutputOnTerminal = "出力ファイルを端末に書き込むことはできません。標準出力をファイルかパイプに向けてください。";
const char* const kStdoutUnwritable = "標準出力に書き込めません。";

// The length stands in the sentence twice, as where this input ended and as how much was repaired;
// others is only a lower bound.
std::string stream_ended_short(int index, const std::string& name, std::uint64_t length, std::uint64_t others)
{
    return input_label(index, name) + " は " + grouped(length) + " バイトで終わりました。ほかの入力ファイルは " +
           grouped(others) + " バイト以上あるので、修復できたのは先頭の " + grouped(length) + " バイトだけです。";
}

std::string more_stretches(std::uint64_t more) { return "ほか " + grouped(more) + " か所"; }
std::string undecided_bytes(std::uint64_t bytes) { return "多数決に失敗したバイト: " + grouped(bytes); }

std::string question_at(std::uint64_t offset)
{
    // In UTF-8 the longest result takes 60 bytes with its final zero: 16 for the word and space,
    // 20 decimal digits, 16 hexadecimal digits and 7 of punctuation. A longer wording needs a
    // larger buffer, or snprintf cuts it off. Offset 255 gives "オフセット 255 (0xff): ".
    char where[64];
    std::snprintf(where, sizeof where, "オフセット %" PRIu64 " (0x%" PRIx64 "): ", offset, offset);
    return where;
}

const char* const kCannotAsk = "y (標準入力から答えを読めません)";

}  // namespace texts
