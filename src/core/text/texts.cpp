/*
 * Turns names, figures, error numbers and the outcome of a run into the Japanese sentences shown
 * to the user. The small builders are stacked: input_label and stretch_text name an input and a
 * place, reason explains an error, with_reason joins that to a message, and the longer texts are
 * put together from these. end_message and map_end read the same RunOutcome, one for a full
 * message and one for a few words inside map_headline. No function keeps state, so they can be
 * called in any order.
 */
#include "text/texts.h"

#include "io/io_result.h"
#include "io/rescue.h"
#include "run/repair.h"
#include "text/numtext.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace texts {
std::string input_open_failed(const std::string& name) { return "入力ファイル " + name + " がオープンできません。"; }
std::string output_create_failed(const std::string& name) { return "出力ファイル " + name + " が作成できません。"; }
std::string input_read_failed(const std::string& name) { return "入力ファイル " + name + " の読み込みに失敗しました。"; }
std::string input_changed(int index, const std::string& name)
{
    return input_label(index, name) + " が実行中に変更されました。";
}
std::string output_replaced(const std::string& name)
{
    return "出力ファイル " + name + " が実行中に削除されたか置き換えられました。";
}
std::string input_read_failed(int index, const std::string& name)
{
    return input_label(index, name) + " の読み込みに失敗しました。";
}
std::string report_create_failed(const std::string& name) { return "レポートファイル " + name + " が作成できません。"; }
std::string report_write_failed(const std::string& name) { return "レポートファイル " + name + " への書き込みに失敗しました。"; }
const char* const kNoOutputName = "出力ファイル名が指定されていません。";
const char* const kReportIsAnInput = "レポートファイル名と入力ファイル名が同じです。";
const char* const kReportIsTheOutput = "レポートファイル名と出力ファイル名が同じです。";
const char* const kNoMajority = "多数決に失敗しました。中止しますか？";
const char* const kWriteFailed = "出力ファイルへの書き込みに失敗しました。";
const char* const kOutOfMemory = "メモリが不足しています。";
const char* const kStart = "開始";
const char* const kRereading = "読み直し中";
const char* const kDone = "修復作業は異常無く終了しました。";
const char* const kCaption = "trivot";

// A refusal is looked at before the error number, because it is more exact than an errno value
// could be. The inner switch has no default: a refusal without a case there would fall through to
// the number.
std::string reason(IoError error, Access access)
{
    if (const std::optional<Refusal> refusal = error.refusal()) {
        switch (*refusal) {
        case Refusal::IsAnInput: return "入力ファイルの一つと同じファイルです";
        case Refusal::InUse: return "他のプログラムが使用中です";
        }
    }
    switch (error.number()) {
    case ENOENT: return "ファイルまたはフォルダがありません";
    case EACCES:
    case EPERM:
        // The same number gets three wordings, chosen by what the caller was doing, so a wrong
        // access argument gives a misleading reason.
        return access == Access::Write  ? "書き込みが許可されていません"
               : access == Access::Read ? "読み込みが許可されていません"
                                        : "途中のフォルダに入る許可がありません";
    case ENOSPC: return "ディスクの空き領域が足りません";
    case EDQUOT: return "ディスクの使用量の制限を超えました";
    case EROFS: return "読み込み専用のファイルシステムです";
    case EIO: return "入出力エラーが発生しました";
    case ENODATA: return "メディアのデータを読み取れません";
    case EISDIR: return "フォルダです";
    case ENAMETOOLONG: return "ファイル名が長すぎます";
    case ELOOP: return "シンボリックリンクが多すぎます";
    case EMLINK: return "リンクが多すぎます";
    case EFBIG: return "ファイルが大きすぎます";
    case EEXIST: return "同じ名前のファイルがあります";
    case EPIPE: return "出力先のパイプが閉じられました";
    case ENXIO: return "読み手のいないパイプか、つながっていない装置です";
    case ENOTDIR: return "パスの途中にフォルダではないものがあります";
    case EMFILE:
    case ENFILE: return "開いているファイルが多すぎます";
    case EBADF: return "閉じられたファイル記述子です";
    // A share or a device that went away under the run: on the media this program
    // is for, as usual as a bad sector.
    case ENOTCONN: return "接続が切れています";
    case ENODEV: return "装置が見つかりません（取り外された可能性があります）";
    case ESTALE: return "ネットワーク上のファイルが無効になりました（共有先で削除または置き換えられた可能性があります）";
    case ETIMEDOUT: return "接続先からの応答がありません（タイムアウトしました）";
    case EHOSTDOWN: return "接続先のコンピュータが停止しています";
    case ENOMEDIUM: return "装置にメディアが入っていません";
    case EREMOTEIO: return "接続先の装置で入出力エラーが発生しました";
    // strerror may reuse its buffer on a later call; the returned string is a copy and stays
    // valid.
    default: return std::strerror(error.number());
    }
}

const char* const kReasonLabel = "理由: ";

// An error that did not fail adds nothing, so callers can pass the error on without testing it
// first.
std::string with_reason(const std::string& text, IoError error, Access access)
{
    return !error.failed() ? text : text + "\n" + kReasonLabel + reason(error, access);
}

std::string write_failed(IoError error) { return with_reason(kWriteFailed, error, Access::Write); }

// The number shown is one above the index, so index 0 reads [1]. Texts that write the bracket
// themselves must add the same one to agree with this label.
std::string input_label(int index, const std::string& name)
{
    return "入力ファイル[" + std::to_string(index + 1) + "] " + name;
}

std::string lost_bytes(std::uint64_t lost) { return grouped(lost) + " バイト不一致"; }

std::string stretch_text(std::uint64_t offset, std::uint64_t length)
{
    return "オフセット " + grouped(offset) + " から " + grouped(length) + " バイト";
}

std::string lost_line(int index, const std::string& name, std::uint64_t lost)
{
    return input_label(index, name) + ": " + lost_bytes(lost);
}

std::string read_trouble(int index, const std::string& name, std::uint64_t offset)
{
    return input_label(index, name) + ": オフセット " + grouped(offset) + " 付近が読み込めません。セクタごとに読み直します。";
}

// The figures come from the totals in stats and not from the listed stretches, so they stay right
// when the list is cut. With 12 unreadable stretches in ranges, and nothing skipped, the result is
// one line with the totals and ten stretches below it.
std::vector<std::string> absent_lines(int index, const std::string& name, const RescueStats& stats)
{
    constexpr std::size_t kShown = 10;
    std::vector<std::string> lines;
    // Adds the lines of one kind to the shared list. A kind with no bytes adds nothing, not even a
    // heading, so an input without absent bytes ends with an empty list.
    auto kind = [&](const char* what, const AbsentBytes& a) {
        if (a.bytes == 0)
            return;
        lines.push_back(input_label(index, name) + ": " + what + " " + grouped(a.bytes) + "（" +
                        grouped(a.range_count) + " か所、多数決では無いものとしました）");
        // Both limits are needed: ranges may hold fewer than kShown entries, and reading past its
        // end would be undefined.
        for (std::size_t n = 0; n < a.ranges.size() && n < kShown; ++n)
            lines.push_back("  " + stretch_text(a.ranges[n].offset, a.ranges[n].length));
    };
    kind("読み込めないバイト", stats.unreadable);
    kind("読まなかったバイト", stats.not_read);
    return lines;
}

// Adds the two kinds together, where absent_lines keeps them apart: 4096 unreadable bytes in 2
// places and 8192 bytes not read in 1 place show as 12,288 bytes in 3 places.
std::string absent_box(int index, const std::string& name, const RescueStats& stats)
{
    const std::uint64_t bytes = stats.unreadable.bytes + stats.not_read.bytes;
    if (bytes == 0)
        return {};
    return input_label(index, name) + " の " + grouped(bytes) + " バイト（" +
           grouped(stats.unreadable.range_count + stats.not_read.range_count) +
           " か所）が読み込めませんでした。その位置は残りの入力ファイルで多数決しました。";
}

std::string end_message(const RunOutcome& outcome, std::span<const std::string> inputs, const std::string& output)
{
    // A lambda, so that inputs is indexed only for the ends that concern an input. For those,
    // outcome.input must be a valid index into inputs; for other ends it is never used.
    auto input = [&] { return inputs[static_cast<std::size_t>(outcome.input)]; };
    switch (outcome.end) {
    case RunEnd::Complete: return {};
    // A stop gets the bare question without a reason, as a lost vote is not an I/O error.
    case RunEnd::Stopped: return kNoMajority;
    case RunEnd::ReadError: return with_reason(input_read_failed(input()), outcome.error, Access::Read);
    case RunEnd::WriteError: return write_failed(outcome.error);
    // Whoever asked the run to end knows why, and says it.
    case RunEnd::Interrupted: return {};
    case RunEnd::InputOpenFailed: return with_reason(input_open_failed(input()), outcome.error, Access::Read);
    case RunEnd::OutputCreateFailed: return with_reason(output_create_failed(output), outcome.error, Access::Write);
    case RunEnd::OutOfMemory: return kOutOfMemory;
    }
    // The switch has no default, which lets a compiler warn about a RunEnd without a case; this
    // return covers a value that matches none.
    return {};
}

// There is no name to show yet, so input_label does not fit and the bracket is written out here.
std::string input_name_missing(int index)
{
    return "入力ファイル名[" + std::to_string(index + 1) + "]が指定されていません。";
}
const char* const kSameInputs = "入力ファイルに同じファイル名が指定されています。";
const char* const kOutputIsAnInput = "入力ファイル名と出力ファイル名が同じです。";
std::string output_dangling_link(const std::string& name)
{
    return "出力ファイル " + name + " は存在しないファイルを指すシンボリックリンクです。リンク先には書き込みません。";
}
std::string input_missing(int index, const std::string& name) { return input_label(index, name) + " がありません。"; }

std::string map_end(const RunOutcome& outcome)
{
    switch (outcome.end) {
    case RunEnd::Stopped: return "オフセット " + grouped(outcome.stop_offset) + " の多数決の失敗で中止";
    case RunEnd::ReadError: return "入力ファイル[" + std::to_string(outcome.input + 1) + "]の読み込みに失敗して終了";
    case RunEnd::WriteError: return "出力ファイルへの書き込みに失敗して終了";
    case RunEnd::Interrupted: return "中断";
    // Takes each end without a case of its own, Complete among them. Whether an input ended before
    // its size then decides the wording, and only the first such input is named, even if the list
    // holds more.
    default:
        if (!outcome.ended_early.empty())
            return "入力ファイル[" + std::to_string(outcome.ended_early.front() + 1) + "]がサイズより前で終わったところまで";
        return "一番短い入力ファイルの終わりまで";
    }
}

// Each addition brings its own leading "、", so any number of them can follow the fixed part, or
// none.
std::string map_headline(std::uint64_t length, const RunOutcome& outcome, std::uint64_t undecided)
{
    std::string line =
        "出力 " + grouped(length) + " バイト（" + map_end(outcome) + "）、多数決に失敗したバイト " + grouped(undecided);
    for (int i : outcome.changed_inputs)
        line += "、入力ファイル[" + std::to_string(i + 1) + "]は実行中に変更されました";
    if (outcome.output_gone)
        line += "、出力ファイルは実行中に削除されたか置き換えられました";
    return line;
}

const char* const kAskStop = "中止しますか？";

std::string position_line(std::uint64_t offset)
{
    // 16 hexadecimal digits and the NUL are the most a uint64 needs, so 24 characters suffice.
    // Offset 4096 gives "4,096 (0x1000)".
    char hex[24];
    std::snprintf(hex, sizeof hex, "%" PRIX64, offset);
    return "位置: " + grouped(offset) + " (0x" + hex + ")";
}

std::string filled_bytes(std::uint64_t filled)
{
    return "多数決に失敗した " + grouped(filled) + " バイトを 0xFF で埋めました。";
}

std::string stopped_length(std::uint64_t written)
{
    return "出力ファイルには中止までの " + grouped(written) + " バイトが書かれています。";
}

const char* const kTooManyDropped = "１度に３個までのファイルしかドロップできません。やりなおしてください。";

std::string not_an_integer(const std::string& name) { return "設定値 " + name + " が32ビットの整数ではありません。"; }

const char* const kNoDisplay = "ウインドウを開けません。ディスプレイに接続できませんでした。";
const char* const kNoDisplayNamed = "DISPLAY も WAYLAND_DISPLAY も設定されていません。";
}  // namespace texts
