// SPDX-License-Identifier: MIT
// The command line's own sentences: its option parser's refusals, its checks before a
// run beyond the window's, its summary and its question at undecided bytes. The texts
// both front ends show are in texts.h; a sentence changes here and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace texts {

// ---- The option parser's refusals.

extern const char* const kSeeHelp;             // 使い方は trivot-cli --help で表示されます。

extern const char* const kTwoOutputs;          // 出力ファイル名が二つ以上指定されています。
extern const char* const kUndecidedValues;     // --undecided には ask、stop、ff のどれかを指定してください。
extern const char* const kNoReportName;        // レポートファイル名が指定されていません。
extern const char* const kTwoReports;          // レポートファイル名が二つ以上指定されています。
extern const char* const kTwoHashes;           // 公開された SHA-256 が二つ以上指定されています。
extern const char* const kSha256Digits;        // --sha256 には 64 桁の16進数を指定してください。
// --hash の ALG は知らないハッシュの種類です（md5、sha1、sha224、sha256、sha384、sha512、blake2b、blake2b-N、crc32）。
std::string unknown_hash_algorithm(const std::string& algorithm);
// --hash の MD5 には 32 桁の16進数を指定してください。
std::string hash_digits(const std::string& label, std::size_t digits);
// --hash の16進数の桁数に合うハッシュの種類がありません（8、32、40、56、64、96、128 桁）。
extern const char* const kHashDigitsUnknown;
extern const char* const kNoHashFileName;      // ハッシュファイル名が指定されていません。
extern const char* const kMaxTriesValue;       // --max-tries には 0 以上の整数を指定してください。
extern const char* const kReadErrorsValues;    // --read-errors には continue か stop を指定してください。
extern const char* const kRereadSecondsValue;  // --reread-seconds には 0 以上の秒数を指定してください。
extern const char* const kCheckTakesNoOutput;  // --check では出力ファイル名は指定しません。
// "OPTION には --sha256 か --sha256-file が必要です。"
std::string needs_hash(const std::string& option);
// "不明なオプションです: OPTION", the option as it was given ("-x", "--name=value").
std::string unknown_option(const std::string& option);

// ---- The checks before a run that only the command line makes.

extern const char* const kSizesDiffer;          // 入力ファイルのサイズが違います。
extern const char* const kIgnoreSize;           // 承知の上なら --ignore-size を指定してください。
extern const char* const kReportIsTheHashFile;  // レポートファイル名とハッシュファイル名が同じです。
extern const char* const kSameReportNames;      // --report と --report-svg に同じファイル名が指定されています。
// "修復すると、出力は一番短い入力と同じ長さ（N バイト）になります。", without the
// length in brackets when it is not known (shortest < 0).
std::string shortest_output(std::int64_t shortest);
// "出力ファイル NAME が存在します。上書きするなら --overwrite を指定してください。"
std::string output_exists(const std::string& name);
// The standard streams that cannot carry what was asked of them: closed when the
// program started (their reason follows), or a terminal.
extern const char* const kStdoutClosedOutput;  // 標準出力が閉じられているため、出力ファイルを書き込めません。
extern const char* const kStdoutClosedReport;  // 標準出力が閉じられているため、レポートを書き込めません。
extern const char* const kStdinClosedInput;    // 標準入力が閉じられているため、入力ファイルとして読めません。
extern const char* const kOutputOnTerminal;    // 出力ファイルを端末に書き込むことはできません。標準出力をファイルかパイプに向けてください。

// ---- How a run ended, beyond what the window says too.

// "SIGNAL を受け取ったため、修復作業を中断しました。", with the signal's name ("SIGINT").
std::string interrupted_by(const std::string& signal);
// "多数決に失敗した位置: 合計 N か所": all the undecided positions, when some had no
// line of their own.
std::string undecided_total(std::uint64_t total);
// A check's verdict without a published hash: every byte decided, or not.
extern const char* const kCheckClean;     // 多数決で異常無く修復できます。
extern const char* const kCheckUndecided;  // どの二つの入力ファイルも一致しないバイトがあるため、異常無く修復することはできません。

// "入力ファイル[n] NAME は L バイトで終わりました。ほかの入力ファイルは S バイト以上
// あるので、修復できたのは先頭の L バイトだけです。": a copy of no known size (a pipe)
// that ended before the shortest of the copies whose size was known.
std::string stream_ended_short(int index, const std::string& name, std::uint64_t length, std::uint64_t others);
// A standard output whose writes failed (a full disk, /dev/full); the reason follows.
extern const char* const kStdoutUnwritable;  // 標準出力に書き込めません。

// ---- The summary after a run.

std::string more_stretches(std::uint64_t more);    // "ほか N か所": the stretches a list left out
std::string undecided_bytes(std::uint64_t bytes);  // "多数決に失敗したバイト: N"

// ---- The question at an undecided byte.

// "オフセット N (0xh): ", before the question: the offset in plain decimal and in
// lower-case hexadecimal.
std::string question_at(std::uint64_t offset);
// The answer a fixed default gives when the standard input cannot be asked.
extern const char* const kCannotAsk;  // y (標準入力から答えを読めません)

}  // namespace texts
