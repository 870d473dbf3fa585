// SPDX-License-Identifier: MIT
// The system's texts that more than one front end shows: the run's messages, the
// reasons of failures, the lines naming an input, the start checks' refusals, and the
// one rendering of how a run ended, which the boxes, the terminal and the report all
// show alike; then the damage map's headline and the window's own boxes. The command
// line's own sentences are in cli_texts.h; a dialog's labels stay in the dialog. A
// sentence changes here and nowhere else.
#pragma once

#include "io/io_result.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct RunOutcome;
struct RescueStats;

namespace texts {
std::string input_open_failed(const std::string& name);   // 入力ファイル … がオープンできません。
std::string output_create_failed(const std::string& name); // 出力ファイル … が作成できません。
std::string input_read_failed(const std::string& name);   // 入力ファイル … の読み込みに失敗しました。
// 入力ファイル[N] … の読み込みに失敗しました。 (index from 0): after the run, as its lists name inputs.
std::string input_read_failed(int index, const std::string& name);
// 入力ファイル[N] … が実行中に変更されました。 (index from 0)
std::string input_changed(int index, const std::string& name);
std::string output_replaced(const std::string& name);  // 出力ファイル … が実行中に削除されたか置き換えられました。
extern const char* const kNoOutputName;                    // 出力ファイル名が指定されていません。
extern const char* const kNoMajority;                      // 多数決に失敗しました。中止しますか？
extern const char* const kWriteFailed;                     // 出力ファイルへの書き込みに失敗しました。
extern const char* const kOutOfMemory;                     // メモリが不足しています。
extern const char* const kStart;                           // 開始
extern const char* const kRereading;                       // 読み直し中
extern const char* const kDone;                            // 修復作業は異常無く終了しました。
extern const char* const kCaption;                         // trivot: the caption of every box

// What was being done when an error number came back: the same EACCES is a refusal
// to read, to write or to look into a folder on the way.
enum class Access { Read, Write, Reach };
// Why an operation failed, in Japanese for the common causes and in the system's own
// words for the rest; each of the file layer's refusals has its own.
std::string reason(IoError error, Access access);
// text, then "理由: " and the reason on a second line; text alone for no failure.
std::string with_reason(const std::string& text, IoError error, Access access);
// The write failure with its reason.
std::string write_failed(IoError error);

// The report files' refusals and failures.
std::string report_create_failed(const std::string& name);  // レポートファイル … が作成できません。
std::string report_write_failed(const std::string& name);   // レポートファイル … への書き込みに失敗しました。
extern const char* const kReportIsAnInput;                  // レポートファイル名と入力ファイル名が同じです。
extern const char* const kReportIsTheOutput;                // レポートファイル名と出力ファイル名が同じです。

// "入力ファイル[N] NAME": input index (from 0) as every list of inputs names it.
std::string input_label(int index, const std::string& name);
// "N バイト不一致": the bytes an input lost the vote on, grouped.
std::string lost_bytes(std::uint64_t lost);
// "オフセット X から N バイト": a stretch of the file, grouped.
std::string stretch_text(std::uint64_t offset, std::uint64_t length);
// The input's line in the damage summary: its label and the bytes it lost the vote on.
std::string lost_line(int index, const std::string& name, std::uint64_t lost);

// An input's first medium error, as the command line tells it: "入力ファイル[N] NAME:
// オフセット X 付近が読み込めません。セクタごとに読み直します。"
std::string read_trouble(int index, const std::string& name, std::uint64_t offset);
// The lines after the summary for an input with absent bytes: unreadable ones, then
// not-read ones, each with at most ten of its stretches. None on healthy media.
std::vector<std::string> absent_lines(int index, const std::string& name, const RescueStats& stats);
// The window's box for an input with absent bytes; "" on healthy media.
std::string absent_box(int index, const std::string& name, const RescueStats& stats);

// How the run ended, as the run's box showed it and the report keeps it: the failure's
// message with its reason, the question for a stop, "" for a run that went to its end.
// inputs are the names the run was given; output is needed for an output not created.
std::string end_message(const RunOutcome& outcome, std::span<const std::string> inputs,
                        const std::string& output = {});

// "理由: ": what comes before the reason of a failure, on a line of its own.
extern const char* const kReasonLabel;

// ---- The start checks' refusals, the window's and the command line's alike.

// 入力ファイル名[N]が指定されていません。 (index from 0)
std::string input_name_missing(int index);
extern const char* const kSameInputs;       // 入力ファイルに同じファイル名が指定されています。
extern const char* const kOutputIsAnInput;  // 入力ファイル名と出力ファイル名が同じです。
// "出力ファイル NAME は存在しないファイルを指すシンボリックリンクです。リンク先には書き込みません。"
std::string output_dangling_link(const std::string& name);
// 入力ファイル[N] NAME がありません。 (index from 0)
std::string input_missing(int index, const std::string& name);

// ---- The damage map's headline.

// How the run ended, in the map's few words: the stop at an undecided byte, the
// failed read or write, the interruption, else the end of the shortest input or where
// an input ended before its size.
std::string map_end(const RunOutcome& outcome);
// "出力 N バイト（END）、多数決に失敗したバイト M", END being map_end; then each input that
// changed during the run and an output removed or replaced, as the close found them.
std::string map_headline(std::uint64_t length, const RunOutcome& outcome, std::uint64_t undecided);

// ---- The window's boxes.

extern const char* const kAskStop;  // 中止しますか？: a person asked to end the run under way
// The stop question's second line: "位置: N (0xH)", the byte's offset grouped and in
// upper-case hexadecimal.
std::string position_line(std::uint64_t offset);
// 多数決に失敗した N バイトを 0xFF で埋めました。
std::string filled_bytes(std::uint64_t filled);
// 出力ファイルには中止までの N バイトが書かれています。: after a person ended the run,
// what the output holds (the whole blocks before the stop), N grouped.
std::string stopped_length(std::uint64_t written);
extern const char* const kTooManyDropped;  // １度に３個までのファイルしかドロップできません。やりなおしてください。
// 設定値 NAME が32ビットの整数ではありません。: a stored setting that cannot be read.
std::string not_an_integer(const std::string& name);
// When the window cannot be opened, on the standard error: the failure, and as its
// reason when no display was named at all, kNoDisplayNamed.
extern const char* const kNoDisplay;       // ウインドウを開けません。ディスプレイに接続できませんでした。
extern const char* const kNoDisplayNamed;  // DISPLAY も WAYLAND_DISPLAY も設定されていません。
}  // namespace texts
