// SPDX-License-Identifier: MIT
// The forms' layout helpers: the fonts, the self-sizing labels and where a dialog
// goes the first time it is shown.
#include "layout.h"
#include "guitest.h"

#include <QDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QWidget>

#include <gtest/gtest.h>

// The figures of the size labels are right-aligned 27-character texts: they line up
// only if every character they use has one width, and 27 of them fill the 162 pixels
// the dialog gives them.
TEST(Fonts, FixedFontKeepsFiguresOnOneGrid)
{
    for (int px : {12, 13}) {
        SCOPED_TRACE(px);
        const QFont font = fixed_font(px);
        // fontconfig calls IPAGothic "dual" spaced, not mono, so measure rather than ask.
        SCOPED_TRACE(QFontInfo(font).family().toStdString());
        const QFontMetrics m(font);
        const int cell = m.horizontalAdvance(QLatin1Char('0'));
        for (QChar c : QStringLiteral(" ,123456789(KB)/M-"))
            EXPECT_EQ(m.horizontalAdvance(c), cell) << QString(c).toStdString();
        if (px == 12) {
            EXPECT_EQ(m.horizontalAdvance(QStringLiteral("1,234,567,890 (1,234,567KB)")), 162);
        }
    }
}

TEST(Fonts, FormsGetAJapaneseFontAtTheirPixelSize)
{
    for (const QFont& font : {form_font(), fixed_font(12)}) {
        const QFontInfo info(font);
        EXPECT_TRUE(info.family().startsWith("IPA") || info.family().contains("CJK"))
            << info.family().toStdString();
        EXPECT_EQ(info.pixelSize(), 12);
        EXPECT_TRUE(QFontMetrics(font).inFontUcs4(U'ァ'));
    }
}

TEST(TLabel, SizesToItsTextKeepingItsAnchoredEdge)
{
    QWidget parent;
    TLabel left(&parent, "left", 72, 192, 56, 13);
    TLabel right(&parent, "right", 8, 28, 162, 12, TLabel::RightJustify);
    left.setFont(fixed_font(13));
    right.setFont(fixed_font(12));

    left.setCaption("    24MB");
    right.setCaption("        123 (        0KB)");
    EXPECT_EQ(left.objectName(), "left");
    EXPECT_EQ(left.x(), 72);
    EXPECT_EQ(left.width(), QFontMetrics(left.font()).horizontalAdvance("    24MB"));
    EXPECT_EQ(right.x() + right.width(), 170);
    const int short_width = right.width();

    right.setCaption("1,234,567,890 (1,205,632KB)");
    EXPECT_EQ(right.x() + right.width(), 170);
    EXPECT_GT(right.width(), short_width);

    left.setCaption("<b>&x");  // shown as it is, not as markup
    EXPECT_EQ(left.text(), "<b>&x");
    EXPECT_EQ(left.textFormat(), Qt::PlainText);
}

// Centred over the owner's frame, but never past the screen's top or left edge, where
// the title bar could not be reached; nothing else is pulled onto the screen.
TEST(CentredOverOwner, Table)
{
    struct Row {
        const char* name;
        QRect owner;
        QSize dialog;
        QPoint at;
    };
    const Row rows[] = {
        {"inside", {100, 100, 472, 213}, {376, 165}, {148, 124}},
        {"larger_than_its_owner", {150, 120, 200, 100}, {400, 300}, {50, 20}},
        {"owner_off_the_left_edge", {-300, 50, 472, 213}, {376, 165}, {0, 74}},
        {"owner_off_the_top_edge", {10, -400, 472, 213}, {376, 165}, {58, 0}},
        {"owner_off_the_right_and_bottom", {5000, 4000, 472, 213}, {376, 165}, {5048, 4024}},
    };
    for (const Row& r : rows) {
        QWidget owner;
        owner.setGeometry(r.owner);
        QDialog dialog(&owner);
        dialog.resize(r.dialog);
        EXPECT_EQ(centred_over_owner(&dialog), r.at) << r.name;
    }
}
