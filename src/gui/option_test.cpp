/*
 * Checks a settings record kept in an INI file and the dialog that edits it. The store tests point
 * XDG_CONFIG_HOME at a temporary folder, so Load and Save of opt_t work on a file that the
 * fixture's helpers can write beforehand and read back afterwards. The dialog tests show a real
 * TOptionForm over an owner window and drive it from a timer callback, because Execute blocks
 * until the dialog ends. Where message boxes matter, a ScriptedAnswers object catches them, and it
 * has to be alive before the call that might show one.
 */
#include "option.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "message_box.h"

namespace {

// Every case gets an empty config folder of its own, so the store starts missing.
class OptionStore : public testing::Test {
protected:
    // Redirects the configuration folder before the test body makes its first opt_t. The previous
    // value is copied into a std::string, because the pointer from getenv need not stay valid once
    // setenv changes the variable.
    void SetUp() override
    {
        ASSERT_TRUE(config_.isValid());
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            old_config_ = old;
        ::setenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit().constData(), 1);
    }
    void TearDown() override
    {
        // The optional tells a variable that was unset from one that was set but empty: the first
        // is removed again, the second gets its empty value back. Later tests in the same process
        // then see the environment they would have had.
        if (old_config_)
            ::setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    QString folder() const { return config_.path() + "/Orvo"; }
    QString store() const { return folder() + "/trivot.conf"; }

    // Puts the store file there with exactly these lines.
    void write_store(const std::string& ini)
    {
        // QFile::open creates a file but no folders, so the folder has to be made first. A failed
        // ASSERT leaves only this helper; the calling test goes on, with the failure recorded.
        ASSERT_TRUE(QDir().mkpath(folder()));
        QFile file(store());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The text is flushed and the file closed when file goes out of scope, so the caller can
        // load it straight after this returns.
        file.write(ini.c_str());
    }

    // A value as it is in the store file, or nothing when it is not there.
    std::optional<QString> stored(const char* name) const
    {
        // Opens the store by its path rather than through opt_t, so a mistake shared by Save and
        // Load can't hide. A missing key gives an empty optional, which equals no string, so
        // comparing with "1" also fails when the key isn't there.
        QSettings settings(store(), QSettings::IniFormat);
        if (!settings.contains(name))
            return std::nullopt;
        return settings.value(name).toString();
    }

    QStringList config_entries() const
    {
        // Without NoDotAndDotDot the list would never be empty. Looking at the top level is
        // enough: a store created in its subfolder shows up as that folder.
        return QDir(config_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

private:
    // Removes the folder with all its contents when the fixture is destroyed, which is after
    // TearDown. Each test has a fixture object of its own, so nothing carries over.
    QTemporaryDir config_;
    std::optional<std::string> old_config_;
};

TEST_F(OptionStore, SavedSettingsLoadBack)
{
    // While this object lives, MessageBox records the box and returns at once instead of waiting
    // for a user. With no answers scripted, an OK box is just recorded, but a Yes/No box would end
    // the process through qFatal.
    ScriptedAnswers answers;
    opt_t saved("trivot");
    saved.MainLeft = 1280;
    saved.MainTop = -5;  // a frame pushed past the top edge is still a valid number
    ASSERT_TRUE(saved.Save());
    EXPECT_TRUE(QFileInfo(store()).isFile());

    // The second Save has the preference off, and the edges from the first one must survive it:
    // the load below expects 1280 and -5 along with false.
    saved.SaveWindowPos = false;
    ASSERT_TRUE(saved.Save());

    // A separate record, so the values can only have come from the file and not from the memory of
    // the one that saved them.
    opt_t loaded("trivot");
    EXPECT_TRUE(loaded.Load());
    EXPECT_FALSE(loaded.SaveWindowPos);
    EXPECT_EQ(loaded.MainLeft, 1280);
    EXPECT_EQ(loaded.MainTop, -5);
    EXPECT_TRUE(answers.boxes().empty());
}

TEST_F(OptionStore, FirstStartLoadsDefaultsAndCreatesNothing)
{
    ScriptedAnswers answers;
    opt_t opt("trivot");
    EXPECT_TRUE(opt.Load());
    EXPECT_TRUE(opt.SaveWindowPos);
    EXPECT_EQ(opt.MainLeft, -1);
    EXPECT_EQ(opt.MainTop, -1);
    // Load must leave no trace on disk, not even the folder the store would go into.
    EXPECT_TRUE(config_entries().isEmpty());
    EXPECT_TRUE(answers.boxes().empty());

    // The first exit creates the store with the preference and both edges.
    opt.MainLeft = 40;
    opt.MainTop = 30;
    ASSERT_TRUE(opt.Save());
    EXPECT_EQ(stored("SaveWindowPos"), "1");
    EXPECT_EQ(stored("MainLeft"), "40");
    EXPECT_EQ(stored("MainTop"), "30");
}

TEST_F(OptionStore, SwitchedOffPreferenceKeepsTheEdgesRecordedBefore)
{
    write_store("[General]\nSaveWindowPos=1\nMainLeft=300\nMainTop=200\n");
    opt_t opt("trivot");
    opt.Load();
    opt.SaveWindowPos = false;
    opt.MainLeft = 5;  // where the window was at this exit: not to be recorded
    opt.MainTop = 6;
    ASSERT_TRUE(opt.Save());
    EXPECT_EQ(stored("SaveWindowPos"), "0");
    EXPECT_EQ(stored("MainLeft"), "300");
    EXPECT_EQ(stored("MainTop"), "200");

    // A fresh record starts with edges of -1, so 300 and 200 here show that the file kept the old
    // edges and that Load reads them even while the preference is off.
    opt_t next("trivot");
    next.Load();
    EXPECT_FALSE(next.SaveWindowPos);
    EXPECT_EQ(next.MainLeft, 300);
    EXPECT_EQ(next.MainTop, 200);
}

// A missing SaveWindowPos sets the record back to true, while a missing edge leaves the record's
// value alone. Here false becomes true, 77 stays and -1 becomes 12. Loading into a used record can
// therefore give other edges than loading into a new one.
TEST_F(OptionStore, LoadResetsThePreferenceButNotTheEdges)
{
    write_store("[General]\nMainTop=12\n");
    opt_t opt("trivot");
    opt.SaveWindowPos = false;
    opt.MainLeft = 77;
    opt.Load();
    EXPECT_TRUE(opt.SaveWindowPos);
    EXPECT_EQ(opt.MainLeft, 77);
    EXPECT_EQ(opt.MainTop, 12);
}

// What a stored file gives a freshly made record, and which value, if any, is
// reported as not a 32-bit integer.
struct LoadCase {
    // Becomes the end of the test's name, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char* name;
    const char* ini;
    bool save_window_pos;
    int32_t left;
    int32_t top;
    const char* reported;  // nullptr: nothing is shown
};

class OptionLoad : public OptionStore, public testing::WithParamInterface<LoadCase> {};

// The values are taken in the order SaveWindowPos, MainLeft, MainTop, and the first bad one ends
// the reading. With 0, abc and 20 the preference becomes false, MainLeft is reported, and MainTop
// stays -1 although its 20 is valid. Load still returns true after reporting.
TEST_P(OptionLoad, ReadsUpToTheFirstValueThatIsNotAnInt32)
{
    const LoadCase& c = GetParam();
    write_store(std::string("[General]\n") + c.ini);
    ScriptedAnswers answers;
    opt_t opt("trivot");
    EXPECT_TRUE(opt.Load());
    EXPECT_EQ(opt.SaveWindowPos, c.save_window_pos);
    EXPECT_EQ(opt.MainLeft, c.left);
    EXPECT_EQ(opt.MainTop, c.top);
    if (!c.reported) {
        EXPECT_TRUE(answers.boxes().empty());
        // Has to leave here: the text below is built from c.reported, which must not be null.
        return;
    }
    // ASSERT rather than EXPECT, because the next line indexes the first box and would read past
    // the end of an empty list.
    ASSERT_EQ(answers.boxes().size(), 1u);
    const ShownBox& box = answers.boxes()[0];
    EXPECT_EQ(box.text, std::string("設定値 ") + c.reported + " が32ビットの整数ではありません。");
    EXPECT_EQ(box.caption, "trivot");
    EXPECT_EQ(box.flags, unsigned(MB_ICONERROR));
}

// A missing key is skipped and reading goes on, but a key with an empty value is reported. The
// range cases sit just outside int32: 2147483648 is one above the maximum and -2147483649 one
// below the minimum. 4294967306 is 2^32 + 10, so cutting it to 32 bits would give a believable 10
// instead of an error. QSettings splits "0,1" at the comma into a list, which is no integer, and
// as the preference comes first, nothing after it is read.
INSTANTIATE_TEST_SUITE_P(
    Values, OptionLoad,
    testing::Values(
        LoadCase{"all_three", "SaveWindowPos=0\nMainLeft=10\nMainTop=20\n", false, 10, 20, nullptr},
        LoadCase{"any_nonzero_is_on", "SaveWindowPos=5\n", true, -1, -1, nullptr},
        LoadCase{"negative_edges", "MainLeft=-5\nMainTop=-2147483648\n", true, -5, INT32_MIN, nullptr},
        LoadCase{"largest_int32", "MainLeft=2147483647\n", true, INT32_MAX, -1, nullptr},
        LoadCase{"missing_left_skipped", "SaveWindowPos=0\nMainTop=20\n", false, -1, 20, nullptr},
        LoadCase{"text_in_left", "SaveWindowPos=0\nMainLeft=abc\nMainTop=20\n", false, -1, -1, "MainLeft"},
        LoadCase{"empty_left", "SaveWindowPos=0\nMainLeft=\nMainTop=20\n", false, -1, -1, "MainLeft"},
        LoadCase{"hex_left", "SaveWindowPos=0\nMainLeft=0x10\nMainTop=20\n", false, -1, -1, "MainLeft"},
        LoadCase{"fraction_top", "SaveWindowPos=0\nMainLeft=10\nMainTop=1.5\n", false, 10, -1, "MainTop"},
        LoadCase{"list_in_preference", "SaveWindowPos=0,1\nMainLeft=10\nMainTop=20\n", true, -1, -1,
                 "SaveWindowPos"},
        LoadCase{"just_past_int32_top", "SaveWindowPos=0\nMainLeft=10\nMainTop=2147483648\n", false, 10,
                 -1, "MainTop"},
        LoadCase{"wraps_to_small_top", "SaveWindowPos=0\nMainLeft=10\nMainTop=4294967306\n", false, 10,
                 -1, "MainTop"},
        LoadCase{"just_below_int32_left", "SaveWindowPos=0\nMainLeft=-2147483649\nMainTop=20\n", false,
                 -1, -1, "MainLeft"},
        LoadCase{"past_64_bits_left", "MainLeft=99999999999999999999\nMainTop=20\n", true, -1, -1,
                 "MainLeft"}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// Ways the store can be impossible to write, even for root.
struct BlockedCase {
    const char* name;
    // Puts the obstacle in place. It runs before the record is made and gets both paths, of which
    // each case uses the one it blocks.
    std::function<void(const QString& folder, const QString& store)> block;
};

class OptionBlocked : public OptionStore, public testing::WithParamInterface<BlockedCase> {};

// The obstacles are entries of the wrong kind, a folder in place of the file or a file in place of
// the folder, since permissions wouldn't stop root. Load treats such a store like a missing one
// and returns true; Save tells of the failure only by returning false.
TEST_P(OptionBlocked, SaveFailsSilentlyAndLoadKeepsDefaults)
{
    GetParam().block(folder(), store());
    ScriptedAnswers answers;
    opt_t opt("trivot");
    EXPECT_TRUE(opt.Load());
    EXPECT_TRUE(opt.SaveWindowPos);
    EXPECT_EQ(opt.MainLeft, -1);
    opt.MainLeft = 1;
    opt.MainTop = 2;
    EXPECT_FALSE(opt.Save());
    EXPECT_TRUE(answers.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Stores, OptionBlocked,
    testing::Values(BlockedCase{"store_is_a_folder",
                                [](const QString&, const QString& store) { QDir().mkpath(store); }},
                    BlockedCase{"organisation_is_a_file",
                                [](const QString& folder, const QString&) {
                                    // Opening for writing creates an empty file where the folder
                                    // belongs, so the folder can't be made and no store can exist
                                    // below it.
                                    QFile file(folder);
                                    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                                }}),
    [](const testing::TestParamInfo<BlockedCase>& info) { return std::string(info.param.name); });

// The unclosed "[broken" still starts a section, so MainTop=44 belongs to that section and the
// record keeps -1. SaveWindowPos is missing and loads as true, which is why Save records the
// edges; the next load then finds 33 and the new 55.
TEST_F(OptionStore, DamagedStoreIsReadAsFarAsPossibleAndRewritten)
{
    write_store("[General]\nMainLeft=33\n[broken\nMainTop=44\n");
    opt_t opt("trivot");
    opt.Load();
    EXPECT_EQ(opt.MainLeft, 33);
    EXPECT_EQ(opt.MainTop, -1);  // fell into another section
    opt.MainTop = 55;
    EXPECT_TRUE(opt.Save());

    opt_t next("trivot");
    next.Load();
    EXPECT_EQ(next.MainLeft, 33);
    EXPECT_EQ(next.MainTop, 55);
}

// The dialog over a stand-in main window.
class OptionDialog : public testing::Test {
protected:
    // Gives the owner a known place and size, from which the expected dialog positions below are
    // worked out.
    OptionDialog()
    {
        owner_.resize(600, 400);
        owner_.move(100, 50);
        owner_.show();
    }

    // Runs Execute with driver called once the dialog is up.
    bool execute(opt_t& opt, std::function<void()> driver)
    {
        bool driven = false;
        // Must be queued before Execute, which doesn't return until the dialog is closed; the
        // timer fires from the event loop running inside it. The driver has to end the dialog
        // itself, or the test hangs.
        QTimer::singleShot(0, &form_, [&] {
            EXPECT_TRUE(form_.isVisible());
            driver();
            driven = true;
        });
        const bool ok = form_.Execute(&opt);
        // Catches an Execute that returns without ever running the driver, which would silently
        // skip all the expectations inside it.
        EXPECT_TRUE(driven);
        return ok;
    }

    // Declared before form_ so that it is built first and destroyed last. A dying widget deletes
    // the children it still has, and form_ is a member that must not be deleted that way.
    QWidget owner_;
    TOptionForm form_{&owner_};
};

TEST_F(OptionDialog, IsBuiltAsDesigned)
{
    EXPECT_EQ(form_.windowTitle(), "trivotのオプション設定");
    EXPECT_EQ(form_.size(), QSize(376, 165));
    // Equal minimum and maximum sizes mean the user can't resize the dialog.
    EXPECT_EQ(form_.minimumSize(), form_.maximumSize());

    // findChild searches by object name and type, so this ties the name to the very widget the
    // public pointer refers to. The same goes for the two buttons.
    EXPECT_EQ(form_.findChild<QCheckBox*>("CBwindowpos"), form_.CBwindowpos);
    EXPECT_EQ(form_.CBwindowpos->text(), "終了時のウインドウ位置を記録して、次回も同じ位置に表示する。");
    EXPECT_EQ(form_.CBwindowpos->geometry(), QRect(12, 12, 353, 17));
    EXPECT_TRUE(form_.CBwindowpos->isChecked());

    EXPECT_EQ(form_.findChild<QPushButton*>("ButtonOK"), form_.ButtonOK);
    EXPECT_EQ(form_.ButtonOK->text(), "OK");
    EXPECT_EQ(form_.ButtonOK->geometry(), QRect(212, 136, 75, 25));
    EXPECT_TRUE(form_.ButtonOK->isDefault());

    EXPECT_EQ(form_.findChild<QPushButton*>("ButtonCancel"), form_.ButtonCancel);
    EXPECT_EQ(form_.ButtonCancel->text(), "キャンセル");
    EXPECT_EQ(form_.ButtonCancel->geometry(), QRect(296, 136, 75, 25));

    // The focus chain is a ring: Tab goes from OK to Cancel and from there back to the check box.
    EXPECT_EQ(form_.ButtonOK->nextInFocusChain(), form_.ButtonCancel);
    EXPECT_EQ(form_.ButtonCancel->nextInFocusChain(), form_.CBwindowpos);

    EXPECT_EQ(form_.font().pixelSize(), 12);
    // families() holds the names asked for, not the font the system found, so this passes on
    // machines without that font.
    EXPECT_EQ(form_.font().families().value(0), "ＭＳ Ｐゴシック");
}

// How a showing of the dialog is ended after the box was switched.
struct EndCase {
    const char* name;
    std::function<void(TOptionForm&)> end;
    bool accepted;
};

class OptionDialogEnd : public OptionDialog, public testing::WithParamInterface<EndCase> {};

// Each ending runs with the preference on and then off, so code that always stored the same value
// would fail one pass. Starting from true, the box is switched to false: an accepted dialog leaves
// false in the record, any other ending leaves true. MainLeft must stay 9 either way.
TEST_P(OptionDialogEnd, OnlyAcceptingStoresTheBox)
{
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before);
        opt_t opt("trivot");
        opt.SaveWindowPos = before;
        opt.MainLeft = 9;
        const bool ok = execute(opt, [&] {
            EXPECT_EQ(form_.CBwindowpos->isChecked(), before);
            // The same form_ serves both passes. The cases that move the focus to a button in the
            // first pass show here, in the second, that each showing puts it back on the check
            // box.
            EXPECT_EQ(form_.focusWidget(), form_.CBwindowpos);
            form_.CBwindowpos->setChecked(!before);
            GetParam().end(form_);
        });
        EXPECT_EQ(ok, GetParam().accepted);
        EXPECT_EQ(opt.SaveWindowPos, GetParam().accepted ? !before : before);
        EXPECT_EQ(opt.MainLeft, 9);
        EXPECT_FALSE(form_.isVisible());
    }
}

// Enter on the check box ends up pressing the default button, OK. Escape and closing the window
// count as cancelling.
INSTANTIATE_TEST_SUITE_P(
    Endings, OptionDialogEnd,
    testing::Values(EndCase{"ok_button", [](TOptionForm& f) { f.ButtonOK->click(); }, true},
                    EndCase{"enter_on_the_box",
                            [](TOptionForm& f) { QTest::keyClick(f.CBwindowpos, Qt::Key_Return); }, true},
                    EndCase{"cancel_button", [](TOptionForm& f) { f.ButtonCancel->click(); }, false},
                    // Enter presses the focused button, Cancel too, not the default OK.
                    EndCase{"enter_on_focused_cancel",
                            [](TOptionForm& f) {
                                // keyClick delivers the key to the widget it is given, whichever
                                // has the focus, so the focus is moved first to match what a user
                                // would have done.
                                f.ButtonCancel->setFocus();
                                QTest::keyClick(f.ButtonCancel, Qt::Key_Return);
                            },
                            false},
                    EndCase{"enter_on_focused_ok",
                            [](TOptionForm& f) {
                                f.ButtonOK->setFocus();
                                QTest::keyClick(f.ButtonOK, Qt::Key_Return);
                            },
                            true},
                    EndCase{"escape", [](TOptionForm& f) { QTest::keyClick(f.CBwindowpos, Qt::Key_Escape); },
                            false},
                    EndCase{"close_box", [](TOptionForm& f) { f.close(); }, false}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(OptionDialog, LaterShowingsOpenWhereTheDialogWasLast)
{
    opt_t opt("trivot");
    QPoint first;
    execute(opt, [&] {
        first = form_.pos();
        form_.ButtonCancel->click();
    });
    // The dialog is 376 by 165: x is 100 + (600 - 376) / 2 = 212, and y is 50 + (400 - 165) / 2 =
    // 50 + 117 = 167, the half being dropped.
    EXPECT_EQ(first, QPoint(212, 167));  // centred over the owner

    // Centring again over the moved owner would give (512, 417), so the second showing at (212,
    // 167) proves the old place is kept.
    owner_.move(400, 300);
    QPoint second;
    execute(opt, [&] {
        second = form_.pos();
        form_.move(second + QPoint(25, 15));  // the user drags it aside
        form_.ButtonCancel->click();
    });
    EXPECT_EQ(second, first);

    QPoint third;
    execute(opt, [&] {
        third = form_.pos();
        form_.ButtonCancel->click();
    });
    // That is (237, 182), the place it was dragged to, even though that showing was cancelled.
    EXPECT_EQ(third, first + QPoint(25, 15));
}

// Where the first showing lands for an owner frame at the screen's edges: a
// coordinate below 0 becomes 0, and nothing else pulls the dialog onto the screen.
// The owner's frame corner and client size; frames of the same window system are
// alike, so the centre does not depend on their thickness.
struct PlaceCase {
    const char* name;
    QPoint owner_pos;
    QSize owner_size;
    QPoint expected;
};

class OptionDialogPlace : public OptionDialog, public testing::WithParamInterface<PlaceCase> {};

// The owner is changed before the first Execute of a form_ new to this case, so no remembered
// position gets in the way.
TEST_P(OptionDialogPlace, FirstShowing)
{
    owner_.resize(GetParam().owner_size);
    owner_.move(GetParam().owner_pos);
    opt_t opt("trivot");
    QPoint shown;
    execute(opt, [&] {
        shown = form_.pos();
        form_.ButtonCancel->click();
    });
    EXPECT_EQ(shown, GetParam().expected);
}

// Past the left edge only, x is -400 - 88 = -488 and becomes 0, while y is 100 + 67 = 167 and
// stays. Past the bottom right, 700 + 112 = 812 and 500 + 117 = 617 are kept as they are. Over an
// owner smaller than the dialog the offsets are negative: 300 - 138 = 162, and (50 - 165) / 2
// rounds toward zero to -57, giving 243, not 242.
INSTANTIATE_TEST_SUITE_P(
    Owners, OptionDialogPlace,
    testing::Values(PlaceCase{"inside", {100, 50}, {600, 400}, {212, 167}},
                    PlaceCase{"past_top_left", {-400, -300}, {200, 100}, {0, 0}},
                    PlaceCase{"past_left_only", {-400, 100}, {200, 300}, {0, 167}},
                    PlaceCase{"past_bottom_right", {700, 500}, {600, 400}, {812, 617}},
                    PlaceCase{"smaller_than_dialog", {300, 300}, {100, 50}, {162, 243}}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

}  // namespace
