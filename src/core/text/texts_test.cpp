/*
 * Pins the exact Japanese wording the texts functions give for the end of a run, for errno values
 * and for naming inputs. The EndCase rows feed one parameterized test, which copies each row into
 * a RunOutcome and compares the whole rendered message. The plain tests call reason, input_label,
 * lost_line and stretch_text directly with literal values. No state passes between tests, so a
 * change of wording fails only the rows that spell it.
 */
#include "text/texts.h"

#include "run/repair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// Every end of a run as its box and its report say it, byte for byte.
struct EndCase {
    const char* name;
    RunEnd end;
    // Zero-based index into the three names the test passes, so 1 selects b.bin; the rows whose
    // end concerns no single input carry -1.
    int input;
    // An errno value or a Refusal constant. With 0 the expected message has no reason line, as
    // write_error_without_a_reason shows.
    IoError error;
    std::string message;
};

class EndMessage : public testing::TestWithParam<EndCase> {};

TEST_P(EndMessage, RendersTheOutcome)
{
    const EndCase& c = GetParam();
    RunOutcome o;
    o.end = c.end;
    o.input = c.input;
    o.error = c.error;
    const std::vector<std::string> inputs = {"a.bin", "b.bin", "c.bin"};
    EXPECT_EQ(texts::end_message(o, inputs, "out.bin"), c.message);
}

// The lambda turns each row's name into the test's name, so names must be unique and keep to ASCII
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, EndMessage,
    testing::Values(
        EndCase{"complete", RunEnd::Complete, -1, 0, ""},
        EndCase{"stopped", RunEnd::Stopped, -1, 0, "多数決に失敗しました。中止しますか？"},
        EndCase{"read_error", RunEnd::ReadError, 1, EIO,
                "入力ファイル b.bin の読み込みに失敗しました。\n理由: 入出力エラーが発生しました"},
        EndCase{"write_error", RunEnd::WriteError, -1, ENOSPC,
                "出力ファイルへの書き込みに失敗しました。\n理由: ディスクの空き領域が足りません"},
        EndCase{"write_error_without_a_reason", RunEnd::WriteError, -1, 0, "出力ファイルへの書き込みに失敗しました。"},
        EndCase{"input_not_opened", RunEnd::InputOpenFailed, 2, EACCES,
                "入力ファイル c.bin がオープンできません。\n理由: 読み込みが許可されていません"},
        EndCase{"output_not_created", RunEnd::OutputCreateFailed, -1, EEXIST,
                "出力ファイル out.bin が作成できません。\n理由: 同じ名前のファイルがあります"},
        EndCase{"output_is_an_input", RunEnd::OutputCreateFailed, -1, Refusal::IsAnInput,
                "出力ファイル out.bin が作成できません。\n理由: 入力ファイルの一つと同じファイルです"},
        EndCase{"output_in_use", RunEnd::OutputCreateFailed, -1, Refusal::InUse,
                "出力ファイル out.bin が作成できません。\n理由: 他のプログラムが使用中です"},
        EndCase{"input_in_use", RunEnd::InputOpenFailed, 0, Refusal::InUse,
                "入力ファイル a.bin がオープンできません。\n理由: 他のプログラムが使用中です"},
        EndCase{"out_of_memory", RunEnd::OutOfMemory, -1, 0, "メモリが不足しています。"}),
    [](const auto& info) { return std::string(info.param.name); });

// Reasons a user meets for a name that cannot be reached or read come in Japanese,
// never in the system's English.
TEST(Texts, ReasonsOfReachingAFileAreJapanese)
{
    using texts::Access;
    const std::vector<std::pair<int, std::string>> cases = {
        {ENOTDIR, "パスの途中にフォルダではないものがあります"},
        {EMFILE, "開いているファイルが多すぎます"},
        {ENFILE, "開いているファイルが多すぎます"},
        {ENODATA, "メディアのデータを読み取れません"},
        // Shares and devices that vanish mid-run.
        {ENOTCONN, "接続が切れています"},
        {ENODEV, "装置が見つかりません（取り外された可能性があります）"},
        {ESTALE, "ネットワーク上のファイルが無効になりました（共有先で削除または置き換えられた可能性があります）"},
        {ETIMEDOUT, "接続先からの応答がありません（タイムアウトしました）"},
        {EHOSTDOWN, "接続先のコンピュータが停止しています"},
        {ENOMEDIUM, "装置にメディアが入っていません"},
        {EREMOTEIO, "接続先の装置で入出力エラーが発生しました"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(texts::reason(error, Access::Read), text) << error;
}

TEST(Texts, InputsAreNamedAlikeEverywhere)
{
    // Indexes count from zero but labels from one: index 0 shows as [1], and index 2 below shows
    // as [3].
    EXPECT_EQ(texts::input_label(0, "a.bin"), "入力ファイル[1] a.bin");
    EXPECT_EQ(texts::lost_line(2, "c.bin", 1234567), "入力ファイル[3] c.bin: 1,234,567 バイト不一致");
    EXPECT_EQ(texts::stretch_text(4096, 1000), "オフセット 4,096 から 1,000 バイト");
}

}  // namespace
