// SPDX-License-Identifier: MIT
// The confirmation dialog: what each situation offers, where the focus starts, when OK
// can be pressed, how it ends, where it appears, and how it shows long and odd names.
#include "confirm.h"
#include "guitest.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QFontMetrics>
#include <QPushButton>
#include <QScreen>
#include <QTextDocumentFragment>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

#include "text/numtext.h"

namespace {

class ConfirmTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        main_.setGeometry(300, 200, 472, 213);
        form_ = new TConfirmForm(&main_);
    }

    std::string path(const char* name) const { return QDir(dir_.path()).filePath(name).toStdString(); }

    // A file of size bytes; sparse, so copies of 2 GiB and more cost no disk.
    std::string file(const char* name, off_t size) const
    {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary) << "x";
        EXPECT_EQ(::truncate(p.c_str(), size), 0);
        return p;
    }

    QTemporaryDir dir_;
    QWidget main_;
    TConfirmForm* form_;  // owned by main_
};

struct Situation {
    const char* name;
    off_t size1, size2, size3;
    enum Output { New, ExistingFile, ExistingFolder } output;
    bool size_box_offered;
    bool overwrite_box_offered;
    const char* focus;  // objectName of the control that has the focus at the start
};

void PrintTo(const Situation& s, std::ostream* os) { *os << s.name; }

class Situations : public ConfirmTest, public testing::WithParamInterface<Situation> {};

TEST_P(Situations, OfferBoxesFocusAndHoldOkBack)
{
    const Situation& s = GetParam();
    const std::string a = file("a", s.size1), b = file("b", s.size2), c = file("c", s.size3);
    std::string out = path("out");
    if (s.output == Situation::ExistingFile)
        file("out", 5);
    if (s.output == Situation::ExistingFolder)
        QDir(dir_.path()).mkdir("out");

    form_->Fill(a, b, c, out);
    EXPECT_EQ(form_->LabelFile1->text().toStdString(), a);
    EXPECT_EQ(form_->LabelFile3->text().toStdString(), c);
    EXPECT_EQ(form_->LabelFileout->text().toStdString(), out);
    EXPECT_EQ(form_->LabelFile2Size->text().toStdString(), size_text(b));

    QString focus;
    bool ok_at_start = true;
    when_shown(form_, [&] {
        focus = form_->focusWidget() ? form_->focusWidget()->objectName() : QString();
        ok_at_start = form_->ButtonOK->isEnabled();
        form_->ButtonCancel->click();
    });
    EXPECT_FALSE(form_->Execute());

    EXPECT_EQ(form_->CBignoresize->isEnabled(), s.size_box_offered);
    EXPECT_EQ(form_->CBignoresize->isChecked(), !s.size_box_offered);
    EXPECT_EQ(form_->CBoverwrite->isEnabled(), s.overwrite_box_offered);
    EXPECT_EQ(form_->CBoverwrite->isChecked(), !s.overwrite_box_offered);
    EXPECT_EQ(ok_at_start, !s.size_box_offered && !s.overwrite_box_offered);
    EXPECT_EQ(focus.toStdString(), s.focus);

    // OK follows the offered boxes, ticked in either order and unticked again.
    std::vector<QCheckBox*> offered;
    for (QCheckBox* box : {form_->CBignoresize, form_->CBoverwrite})
        if (box->isEnabled())
            offered.push_back(box);
    for (bool reverse : {false, true}) {
        if (reverse)
            std::reverse(offered.begin(), offered.end());
        for (std::size_t i = 0; i < offered.size(); ++i) {
            EXPECT_FALSE(form_->ButtonOK->isEnabled());
            offered[i]->click();
        }
        EXPECT_TRUE(form_->ButtonOK->isEnabled());
        for (QCheckBox* box : offered)
            box->click();
    }
}

constexpr off_t k2GiB = off_t(1) << 31;

INSTANTIATE_TEST_SUITE_P(
    Confirm, Situations,
    testing::Values(
        Situation{"equal_sizes_new_output", 10, 10, 10, Situation::New, false, false, "ButtonOK"},
        Situation{"sizes_differ_new_output", 10, 11, 10, Situation::New, true, false, "CBignoresize"},
        Situation{"third_size_differs", 10, 10, 12, Situation::New, true, false, "CBignoresize"},
        Situation{"equal_sizes_output_exists", 10, 10, 10, Situation::ExistingFile, false, true,
                  "CBoverwrite"},
        Situation{"sizes_differ_output_exists", 7, 10, 10, Situation::ExistingFile, true, true,
                  "CBignoresize"},
        Situation{"output_is_a_folder", 10, 10, 10, Situation::ExistingFolder, false, true,
                  "CBoverwrite"},
        // Both show "2,147,483,647 (2,097,151KB)", yet the output would be cut to the
        // shorter copy: the true sizes decide.
        Situation{"sizes_differ_beyond_2GiB", k2GiB, k2GiB + 1, k2GiB, Situation::New, true, false,
                  "CBignoresize"},
        Situation{"equal_sizes_beyond_2GiB", k2GiB + 5, k2GiB + 5, k2GiB + 5, Situation::New, false,
                  false, "ButtonOK"}),
    [](const testing::TestParamInfo<Situation>& info) { return std::string(info.param.name); });

TEST_F(ConfirmTest, SizeTextsOfEqualLengthLineUpAtTheRightEdge)
{
    form_->Fill(file("a", 123), file("b", 1234567890), path("missing"), path("out"));
    EXPECT_EQ(form_->LabelFile3Size->text().toStdString(), size_text(path("missing")));
    for (TLabel* l : {form_->LabelFile1Size, form_->LabelFile2Size, form_->LabelFile3Size}) {
        EXPECT_EQ(l->text().size(), 27);
        EXPECT_EQ(l->x() + l->width(), 170) << l->objectName().toStdString();
        EXPECT_EQ(l->width(), form_->LabelFile2Size->width());
    }
}

struct Columns {
    const char* name;
    off_t size1, size2, size3;
    const char* text1;  // what the first input's size reads
    int sizes_right;    // where the size column ends
};

void PrintTo(const Columns& c, std::ostream* os) { *os << c.name; }

class SizeColumn : public ConfirmTest, public testing::WithParamInterface<Columns> {};

// Disc images of several GB and more: their figures are longer than the designed 27
// characters, so the size column grows to the right and the names move along. At the
// dialog's first size nothing is cut off, and the three sizes line up at the right.
TEST_P(SizeColumn, GrowsToItsWidestTextAndTheNamesFollow)
{
    const Columns& c = GetParam();
    main_.show();
    form_->Fill(file("a", c.size1), file("b", c.size2), file("c", c.size3), path("out"));
    EXPECT_EQ(form_->LabelFile1Size->text().toStdString(), c.text1);
    const int cell = QFontMetrics(form_->LabelFile1Size->font()).horizontalAdvance('0');
    EXPECT_EQ(c.sizes_right, std::max(170, 8 + cell * int(std::strlen(c.text1))));
    for (TLabel* l : {form_->LabelFile1Size, form_->LabelFile2Size, form_->LabelFile3Size}) {
        EXPECT_EQ(l->text().size(), int(std::strlen(c.text1))) << l->objectName().toStdString();
        EXPECT_EQ(l->x() + l->width(), c.sizes_right) << l->objectName().toStdString();
        EXPECT_GE(l->x(), 8);
    }
    for (TLabel* l : {form_->Label3, form_->LabelFile1, form_->LabelFile2, form_->LabelFile3})
        EXPECT_EQ(l->x(), c.sizes_right + 10) << l->objectName().toStdString();

    when_shown(form_, [&] {
        for (TLabel* l : {form_->LabelFile1Size, form_->LabelFile1, form_->LabelFile3}) {
            const QRect shown = l->geometry().intersected(form_->rect());
            EXPECT_EQ(shown, l->geometry()) << l->objectName().toStdString();
        }
        form_->reject();
    });
    form_->Execute();
}

constexpr off_t kGiB = off_t(1) << 30;

INSTANTIATE_TEST_SUITE_P(
    Confirm, SizeColumn,
    testing::Values(Columns{"designed_width", 1234567890, 1234567890, 3, "1,234,567,890 (1,205,632KB)", 170},
                    Columns{"dvd_images", 4700372992, 4700372992, 4699979776, "4,700,372,992 (4,590,208KB)", 170},
                    Columns{"hundred_gib_beside_small", 100 * kGiB, 3, 4700372992,
                            "107,374,182,400 (104,857,600KB)", 194},
                    Columns{"one_tib", 1024 * kGiB, 1024 * kGiB, 1024 * kGiB,
                            "1,099,511,627,776 (1,073,741,824KB)", 218}),
    [](const testing::TestParamInfo<Columns>& info) { return std::string(info.param.name); });

struct Ending {
    const char* name;
    std::function<void(TConfirmForm&)> act;
    bool result;
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class Endings : public ConfirmTest, public testing::WithParamInterface<Ending> {};

TEST_P(Endings, OnlyOkStarts)
{
    form_->Fill(file("a", 3), file("b", 3), file("c", 3), path("out"));
    when_shown(form_, [&] { GetParam().act(*form_); });
    EXPECT_EQ(form_->Execute(), GetParam().result);
    EXPECT_FALSE(form_->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Confirm, Endings,
    testing::Values(
        Ending{"ok_button", [](TConfirmForm& f) { f.ButtonOK->click(); }, true},
        Ending{"enter_on_focused_ok", [](TConfirmForm& f) { QTest::keyClick(f.focusWidget(), Qt::Key_Return); },
               true},
        Ending{"cancel_button", [](TConfirmForm& f) { f.ButtonCancel->click(); }, false},
        Ending{"enter_on_focused_cancel",
               [](TConfirmForm& f) {
                   f.ButtonCancel->setFocus();
                   QTest::keyClick(f.ButtonCancel, Qt::Key_Return);
               },
               false},
        Ending{"esc", [](TConfirmForm& f) { QTest::keyClick(f.focusWidget(), Qt::Key_Escape); }, false},
        Ending{"close_box", [](TConfirmForm& f) { f.windowHandle()->close(); }, false}),
    [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// Enter on a disabled OK must not start anything.
TEST_F(ConfirmTest, EnterDoesNothingWhileOkIsHeldBack)
{
    form_->Fill(file("a", 3), file("b", 4), file("c", 3), path("out"));
    bool still_up = false;
    when_shown(form_, [&] {
        QTest::keyClick(form_->focusWidget(), Qt::Key_Return);
        still_up = form_->isVisible();
        form_->reject();
    });
    EXPECT_FALSE(form_->Execute());
    EXPECT_TRUE(still_up);
}

TEST_F(ConfirmTest, EachFillStartsAfresh)
{
    const std::string a = file("a", 3), b = file("b", 4), c = file("c", 3), out = file("out", 1);
    form_->Fill(a, b, c, out);
    when_shown(form_, [&] {
        form_->CBignoresize->click();
        form_->CBoverwrite->click();
        form_->ButtonOK->click();
    });
    EXPECT_TRUE(form_->Execute());

    form_->Fill(a, c, a, out);  // sizes now equal, output still there
    EXPECT_FALSE(form_->CBignoresize->isEnabled());
    EXPECT_TRUE(form_->CBignoresize->isChecked());
    EXPECT_TRUE(form_->CBoverwrite->isEnabled());
    EXPECT_FALSE(form_->CBoverwrite->isChecked());
}

TEST_F(ConfirmTest, DesignedLookAndTabOrder)
{
    EXPECT_EQ(form_->windowTitle(), "trivot 実行確認");
    EXPECT_EQ(form_->size(), QSize(536, 213));  // the client area of a 544 x 240 window
    EXPECT_FALSE(form_->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(form_->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(form_->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(form_->CBignoresize->text(), "入力ファイルのサイズが違うことを承知している。");
    EXPECT_EQ(form_->CBoverwrite->text(), "出力ファイルが存在するが、上書きする。");
    EXPECT_EQ(form_->ButtonCancel->text(), "キャンセル");
    EXPECT_TRUE(form_->ButtonOK->isDefault());
    EXPECT_EQ(form_->CBignoresize->geometry(), QRect(100, 92, 305, 17));
    EXPECT_EQ(form_->CBoverwrite->geometry(), QRect(100, 156, 233, 17));
    EXPECT_EQ(form_->ButtonOK->geometry(), QRect(2, 2, 75, 25));
    EXPECT_EQ(form_->ButtonCancel->geometry(), QRect(82, 2, 75, 25));
    for (const char* name : {"Label1", "Label3", "LabelFile1", "LabelFile1Size", "Label2", "LabelFileout",
                             "CBignoresize", "CBoverwrite", "PanelBottom", "PanelButton", "ButtonOK",
                             "ButtonCancel"})
        EXPECT_TRUE(form_->findChild<QWidget*>(name)) << name;
    EXPECT_EQ(next_tab_stop(form_->CBignoresize), form_->CBoverwrite);
    EXPECT_EQ(next_tab_stop(form_->CBoverwrite), form_->ButtonOK);
    EXPECT_EQ(next_tab_stop(form_->ButtonOK), form_->ButtonCancel);
}

// Centred over the main window the first time; afterwards where and as large as the
// user left it, with OK and Cancel in the lower right corner.
TEST_F(ConfirmTest, FirstShowingCentredLaterOnesWhereLeft)
{
    main_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main_));
    form_->Fill(file("a", 3), file("b", 3), file("c", 3), path("out"));

    QPoint first_centre;
    when_shown(form_, [&] {
        first_centre = form_->geometry().center();
        // Moved and resized as a window manager does it, not by the program.
        form_->windowHandle()->setFramePosition(QPoint(40, 50));
        form_->windowHandle()->resize(700, 300);
        EXPECT_TRUE(QTest::qWaitFor([&] { return form_->size() == QSize(700, 300) && form_->frameGeometry().topLeft() == QPoint(40, 50); }));
        form_->reject();
    });
    form_->Execute();
    // Qt's centring reckons with the window frames and may miss by a few pixels.
    EXPECT_LE((first_centre - main_.geometry().center()).manhattanLength(), 6);

    QRect second;
    QPoint ok_corner;
    when_shown(form_, [&] {
        second = form_->frameGeometry();
        ok_corner = form_->PanelButton->mapTo(form_, form_->PanelButton->rect().bottomRight());
        form_->reject();
    });
    form_->Execute();
    EXPECT_EQ(second.topLeft(), QPoint(40, 50));
    EXPECT_EQ(form_->size(), QSize(700, 300));
    EXPECT_EQ(ok_corner, QPoint(699, 299));
}

// ---------------------------------------------------------------------------
// Names

// What a screen reader is told a label is called.
QString accessible_name(QWidget* w)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
}

// What the tooltip reads, markup or not.
QString tooltip_text(const QWidget* w)
{
    const QString tip = w->toolTip();
    return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

const QString kEllipsis = QStringLiteral("\u2026");

std::string repeated(const std::string& piece, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

struct Names {
    const char* name;
    std::string input1, input2, input3, output;
    bool grows_to_the_screen;  // else to the names' width, or not at all
    // What each shortened row must start with, and what each must end with as
    // shown; a row without an end is shown whole.
    const char* starts;
    std::string ends[4];
};

void PrintTo(const Names& n, std::ostream* os) { *os << n.name; }

class LongNames : public ConfirmTest, public testing::WithParamInterface<Names> {};

// Copies whose names differ only at the end must be told apart: each row keeps the
// start and the file's own name, "…" in between, the whole name a tooltip away.
TEST_P(LongNames, ShortenedInTheMiddleWholeInTooltipAndDescription)
{
    const Names& n = GetParam();
    main_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main_));
    const QRect area = main_.screen()->availableGeometry();
    const int frame = main_.frameGeometry().width() - main_.width();
    form_->Fill(n.input1, n.input2, n.input3, n.output);

    const std::string wholes[4] = {n.input1, n.input2, n.input3, n.output};
    TLabel* const rows[4] = {form_->LabelFile1, form_->LabelFile2, form_->LabelFile3, form_->LabelFileout};
    int needed = 0;
    for (int i = 0; i < 4; ++i) {
        const QString whole = QString::fromStdString(wholes[i]);
        TLabel* row = rows[i];
        SCOPED_TRACE(row->objectName().toStdString());
        needed = std::max(needed, row->x() + row->width() + 8);
        EXPECT_EQ(tooltip_text(row), whole);
        EXPECT_EQ(row->accessibleDescription(), whole);
        EXPECT_EQ(accessible_name(row), row->text());
        EXPECT_LE(row->x() + row->width(), form_->width() - 8);
        if (n.ends[i].empty()) {
            EXPECT_EQ(row->text(), whole);
            continue;
        }
        EXPECT_TRUE(row->text().contains(kEllipsis)) << row->text().toStdString();
        EXPECT_TRUE(row->text().startsWith(QString::fromUtf8(n.starts))) << row->text().toStdString();
        EXPECT_TRUE(row->text().endsWith(QString::fromStdString(n.ends[i]))) << row->text().toStdString();
    }
    if (n.grows_to_the_screen)
        EXPECT_EQ(form_->width(), area.width() - frame);
    else
        EXPECT_EQ(form_->width(), std::max(536, needed));

    // Widened, it stays on the screen however far right its owner is.
    const bool widened = form_->width() > 536;
    when_shown(form_, [&] {
        if (widened) {
            EXPECT_TRUE(area.contains(form_->frameGeometry()))
                << form_->frameGeometry().x() << " " << form_->frameGeometry().width();
        }
        form_->reject();
    });
    form_->Execute();
}

const std::string kDeep = "/mnt/backup/" + repeated("archive of old discs/", 12);

INSTANTIATE_TEST_SUITE_P(
    Confirm, LongNames,
    testing::Values(
        Names{"short_names_as_designed", "/d/a", "/d/b", "/d/c", "/d/out", false, "", {}},
        Names{"the_dialog_grows_to_show_them_whole", "/mnt/backup/" + repeated("old/", 16) + "disc1.iso",
              "/mnt/backup/" + repeated("old/", 16) + "disc2.iso",
              "/mnt/backup/" + repeated("old/", 16) + "disc3.iso", "/d/out", false, "", {}},
        Names{"differing_only_at_the_end", kDeep + "disc1.iso", kDeep + "disc2.iso", kDeep + "disc3.iso",
              kDeep + "repaired.iso", true, "/mnt/backup/archive of",
              {"/disc1.iso", "/disc2.iso", "/disc3.iso", "/repaired.iso"}},
        // ElideMiddle alone would cut into the file's own name.
        Names{"long_file_names",
              kDeep + repeated("x", 60) + "-1.iso", kDeep + repeated("x", 60) + "-2.iso",
              kDeep + repeated("x", 60) + "-3.iso", kDeep + repeated("x", 60) + "-out.iso", true,
              "/mnt/backup/",
              {"/" + repeated("x", 60) + "-1.iso", "/" + repeated("x", 60) + "-2.iso",
               "/" + repeated("x", 60) + "-3.iso", "/" + repeated("x", 60) + "-out.iso"}},
        // Wider than the screen on its own: its start and its end show.
        Names{"a_file_name_wider_than_the_screen", "/d/" + repeated("y", 300) + ".iso", "/d/b", "/d/c", "/d/out",
              true, "/d/yyy", {".iso"}}),
    [](const testing::TestParamInfo<Names>& info) { return std::string(info.param.name); });

// A newline or a tab in a name shows as a symbol; the row stays one row high and
// does not run into the next.
TEST_F(ConfirmTest, ControlCharactersShowAsSymbolsOnOneRow)
{
    main_.show();
    form_->Fill("/d/two\nlines.iso", "/d/a\tb.iso", "/d/c\x7F.iso", "/d/out\r");
    EXPECT_EQ(form_->LabelFile1->text(), QStringLiteral("/d/two\u240Alines.iso"));
    EXPECT_EQ(form_->LabelFile2->text(), QStringLiteral("/d/a\u2409b.iso"));
    EXPECT_EQ(form_->LabelFile3->text(), QStringLiteral("/d/c\u2421.iso"));
    EXPECT_EQ(form_->LabelFileout->text(), QStringLiteral("/d/out\u240D"));
    const int row = form_->Label3->height();
    for (TLabel* l : {form_->LabelFile1, form_->LabelFile2, form_->LabelFile3, form_->LabelFileout}) {
        EXPECT_EQ(l->height(), row) << l->objectName().toStdString();
        EXPECT_EQ(tooltip_text(l), l->text()) << l->objectName().toStdString();
    }
    EXPECT_LT(form_->LabelFile1->geometry().bottom(), form_->LabelFile2->y());
}

// A name that looks like markup is shown as it is, in the row and in its tooltip.
TEST_F(ConfirmTest, NamesThatLookLikeMarkupStayText)
{
    form_->Fill("/d/<b>bold</b>&amp;", "/d/b", "/d/c", "/d/out");
    EXPECT_EQ(form_->LabelFile1->text(), "/d/<b>bold</b>&amp;");
    EXPECT_EQ(tooltip_text(form_->LabelFile1), "/d/<b>bold</b>&amp;");
}

// Made narrower by the user, the dialog shortens the names to its new width; made
// wider, it shows more of them.
TEST_F(ConfirmTest, NamesFollowTheUsersResizing)
{
    main_.show();
    const std::string deep = "/mnt/" + repeated("folder/", 30) + "disc1.iso";
    form_->Fill(deep, "/d/b", "/d/c", "/d/out");
    when_shown(form_, [&] {
        form_->windowHandle()->resize(536, 213);
        EXPECT_TRUE(QTest::qWaitFor([&] { return form_->width() == 536; }));
        EXPECT_LE(form_->LabelFile1->geometry().right(), 536 - 8);
        const QString shown = form_->LabelFile1->text();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("/mnt/folder/")) && shown.contains(kEllipsis) &&
                    shown.endsWith(QStringLiteral("/disc1.iso")))
            << shown.toStdString();
        const int before = shown.size();
        form_->windowHandle()->resize(700, 213);
        EXPECT_TRUE(QTest::qWaitFor([&] { return form_->width() == 700; }));
        EXPECT_GT(form_->LabelFile1->text().size(), before);
        EXPECT_LE(form_->LabelFile1->geometry().right(), 700 - 8);
        form_->reject();
    });
    form_->Execute();
}

}  // namespace
