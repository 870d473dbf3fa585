#include "text/texts.h"

#include "io/io_result.h"
#include "run/repair.h"
#include "evidence/report.h"
#include "io/rescue.h"

#include <cerrno>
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
    default: return std::strerror(error.number());
    }
}

std::string with_reason(const std::string& text, IoError error, Access access)
{
    return !error.failed() ? text : text + "\n理由: " + reason(error, access);
}

std::string write_failed(IoError error) { return with_reason(kWriteFailed, error, Access::Write); }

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

std::vector<std::string> absent_lines(int index, const std::string& name, const RescueStats& stats)
{
    constexpr std::size_t kShown = 10;
    std::vector<std::string> lines;
    auto kind = [&](const char* what, const AbsentBytes& a) {
        if (a.bytes == 0)
            return;
        lines.push_back(input_label(index, name) + ": " + what + " " + grouped(a.bytes) + "（" +
                        grouped(a.range_count) + " か所、多数決では無いものとしました）");
        for (std::size_t n = 0; n < a.ranges.size() && n < kShown; ++n)
            lines.push_back("  " + stretch_text(a.ranges[n].offset, a.ranges[n].length));
    };
    kind("読み込めないバイト", stats.unreadable);
    kind("読まなかったバイト", stats.not_read);
    return lines;
}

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
    auto input = [&] { return inputs[static_cast<std::size_t>(outcome.input)]; };
    switch (outcome.end) {
    case RunEnd::Complete: return {};
    case RunEnd::Stopped: return kNoMajority;
    case RunEnd::ReadError: return with_reason(input_read_failed(input()), outcome.error, Access::Read);
    case RunEnd::WriteError: return write_failed(outcome.error);
    // Whoever asked the run to end knows why, and says it.
    case RunEnd::Interrupted: return {};
    case RunEnd::InputOpenFailed: return with_reason(input_open_failed(input()), outcome.error, Access::Read);
    case RunEnd::OutputCreateFailed: return with_reason(output_create_failed(output), outcome.error, Access::Write);
    case RunEnd::OutOfMemory: return kOutOfMemory;
    }
    return {};
}
}  // namespace texts
