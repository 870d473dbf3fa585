// SPDX-License-Identifier: MIT
// File names as bytes in the window: what a field keeps and gives back, what a dropped
// URL stands for, and a name as one row of visible text.
#include "file_name.h"
#include "guitest.h"

#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

namespace {

// "テスト.bin" in Shift_JIS, as old archives carry it: not UTF-8.
const std::string kShiftJis = "/d/\x83\x65\x83\x58\x83\x67.bin";

TEST(FileNameEdit, ShowsUndecodableBytesAsReplacementAndKeepsThem)
{
    TFileNameEdit field;
    field.setName(kShiftJis);
    // In UTF-8 the byte 0x83 can only continue a character, so each of the three shows as one
    // U+FFFD, while the second bytes 0x65, 0x58 and 0x67 are plain e, X and g. The text has lost
    // the 0x83s, so name() must answer from the kept bytes.
    EXPECT_EQ(field.text(), QStringLiteral("/d/\uFFFDe\uFFFDX\uFFFDg.bin"));
    EXPECT_EQ(field.name(), kShiftJis);
    field.setName("/データ/壊れた 1.bin");
    EXPECT_EQ(field.text(), QStringLiteral("/データ/壊れた 1.bin"));
    EXPECT_EQ(field.name(), "/データ/壊れた 1.bin");
}

struct Edit {
    const char* name;
    std::function<void(TFileNameEdit&)> act;
    std::string after;  // the name the field then gives
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of Edit;
// without it a failure would print the struct as raw bytes.
void PrintTo(const Edit& e, std::ostream* os) { *os << e.name; }

class Editing : public testing::TestWithParam<Edit> {};

// Whatever changes the text replaces the kept bytes with the text in UTF-8; coming back
// to the very text that was shown for them gives them back.
TEST_P(Editing, ReplacesTheKeptBytesWithTheText)
{
    TFileNameEdit field;
    field.setName(kShiftJis);
    GetParam().act(field);
    EXPECT_EQ(field.name(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    FileNameEdit, Editing,
    testing::Values(
        Edit{"typed_at_the_end",
             [](TFileNameEdit& f) {
                 // The x lands after .bin, and each U+FFFD now counts as real text, the bytes EF
                 // BF BD. The expected literal is split before its e because the hex escape would
                 // take that letter in as another digit; X and g are no hex digits.
                 f.end(false);
                 QTest::keyClicks(&f, "x");
             },
             "/d/\xEF\xBF\xBD" "e\xEF\xBF\xBDX\xEF\xBF\xBDg.binx"},
        Edit{"all_replaced_by_typing",
             [](TFileNameEdit& f) {
                 f.selectAll();
                 QTest::keyClicks(&f, "/d/new");
             },
             "/d/new"},
        Edit{"cleared",
             [](TFileNameEdit& f) {
                 // The empty text differs from the shown one, so the name is empty and not the
                 // kept bytes.
                 f.selectAll();
                 QTest::keyClick(&f, Qt::Key_Backspace);
             },
             ""},
        Edit{"set_by_the_program", [](TFileNameEdit& f) { f.setText(QStringLiteral("/d/テスト.bin")); },
             "/d/テスト.bin"},
        Edit{"typed_then_undone",
             [](TFileNameEdit& f) {
                 f.end(false);
                 QTest::keyClicks(&f, "x");
                 // setText() inside setName() cleared the undo history, so this takes back just
                 // the typed x.
                 f.undo();
             },
             kShiftJis}),
    [](const testing::TestParamInfo<Edit>& info) { return std::string(info.param.name); });

struct Url {
    const char* name;
    QUrl url;
    std::string file;
};

void PrintTo(const Url& u, std::ostream* os) { *os << u.name; }

class LocalFileName : public testing::TestWithParam<Url> {};

TEST_P(LocalFileName, IsTheBytesTheUrlStandsFor)
{
    // local_file_name() does not look at the scheme, so its caller has to ask isLocalFile() first,
    // as dropped_files() in main.cpp does.
    ASSERT_TRUE(GetParam().url.isLocalFile());
    EXPECT_EQ(local_file_name(GetParam().url), GetParam().file);
}

// Escapes are decoded once: fromLocalFile() holds the sign in 100%.bin as %25, which comes back as
// one percent sign. %83e and %83%65 give the same two bytes, and %E9 stays the single byte E9.
INSTANTIATE_TEST_SUITE_P(
    Drop, LocalFileName,
    testing::Values(Url{"ascii", QUrl("file:///d/disc1.iso"), "/d/disc1.iso"},
                    Url{"utf8_escaped", QUrl("file:///d/%E5%A3%8A%E3%82%8C%E3%81%9F%201.bin"), "/d/壊れた 1.bin"},
                    Url{"utf8_as_text", QUrl::fromLocalFile(QStringLiteral("/データ/壊れた 1.bin")),
                        "/データ/壊れた 1.bin"},
                    Url{"shift_jis_escaped", QUrl::fromEncoded("file:///d/%83e%83X%83g.bin"), kShiftJis},
                    Url{"shift_jis_all_escaped", QUrl::fromEncoded("file:///d/%83%65%83%58%83%67.bin"), kShiftJis},
                    Url{"percent_sign_in_the_name", QUrl::fromLocalFile(QStringLiteral("/d/100%.bin")),
                        "/d/100%.bin"},
                    Url{"latin1_byte", QUrl::fromEncoded("file:///d/caf%E9"), "/d/caf\xE9"},
                    Url{"with_a_host", QUrl("file://server/share/a.bin"), "//server/share/a.bin"}),
    [](const testing::TestParamInfo<Url>& info) { return std::string(info.param.name); });

struct Row {
    const char* name;
    std::string bytes;
    QString shown;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class OneRow : public testing::TestWithParam<Row> {};

TEST_P(OneRow, ControlCharactersBecomeSymbols)
{
    EXPECT_EQ(one_row(GetParam().bytes), GetParam().shown);
}

// ESC 0x1B becomes U+241B, 0x2400 plus its code, and the [1m after it stays ordinary text. DEL
// 0x7F does not fit that sum and becomes U+2421; U+2028, U+2029 and U+0085 (bytes C2 85) share
// U+2424.
INSTANTIATE_TEST_SUITE_P(
    Name, OneRow,
    testing::Values(Row{"plain", "/d/壊れた 1.bin", QStringLiteral("/d/壊れた 1.bin")},
                    Row{"newline", "/d/a\nb", QStringLiteral("/d/a\u240Ab")},
                    Row{"tab_and_return", "\t/d/\r", QStringLiteral("\u2409/d/\u240D")},
                    Row{"escape_and_del", "/d/\x1B[1m\x7F", QStringLiteral("/d/\u241B[1m\u2421")},
                    Row{"line_separators", "/d/a\u2028b\u2029c\xC2\x85", QStringLiteral("/d/a\u2424b\u2424c\u2424")},
                    Row{"not_utf8", kShiftJis, QStringLiteral("/d/\uFFFDe\uFFFDX\uFFFDg.bin")}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
