// SPDX-License-Identifier: MIT
// The main window: its layout, the start command's checks, runs through the window
// (buttons, progress, the stop question, a close asked for meanwhile), browsing,
// dropping, and the window's place remembered across starts.
#include "main.h"
#include "run/block_writer.h"
#include "guitest.h"

#include <QAccessible>
#include <QProgressBar>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <semaphore>
#include <thread>

#include "application.h"
#include "bad_medium.h"
#include "confirm.h"
#include "text/numtext.h"
#include "option.h"
#include "run_bar.h"
#include "run/repair.h"
#include "text/texts.h"
#include "testutil.h"

namespace {

// Two displays side by side, the primary one 1920 x 1080 at the origin, so that a
// window position recorded on the second one can be tried. Set up before main()
// creates the application.
struct TwoScreens {
    std::string path;
    TwoScreens()
    {
        char name[] = "/tmp/trivot-screens-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0)
            return;
        const std::string json =
            R"({"screens": [{"name": "primary", "x": 0, "y": 0, "width": 1920, "height": 1080},)"
            R"( {"name": "second", "x": 1920, "y": 0, "width": 1920, "height": 1080}]})";
        const bool written = ::write(fd, json.data(), json.size()) == ssize_t(json.size());
        ::close(fd);
        path = name;
        if (written)
            ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).c_str(), 1);
    }
    ~TwoScreens()
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }
} two_screens;

const char* const kNoMajority = "多数決に失敗しました。中止しますか？";
const char* const kSuccess = "修復作業は異常無く終了しました。";
const char* const kAskStop = "中止しますか？";
const char* const kTooMany = "１度に３個までのファイルしかドロップできません。やりなおしてください。";

// Types text into a field as an input method delivers it; QTest::keyClicks cannot
// type anything but ASCII.
void type_into(QLineEdit* field, const QString& text)
{
    field->clear();
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QCoreApplication::sendEvent(field, &commit);
}

// Each test gets its own settings folder and a scratch folder as its working
// directory; the three forms are created as the program's entry creates them.
class MainTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folders_.valid());
    }

    void TearDown() override
    {
        delete MainForm;  // the other two are its children
        MainForm = nullptr;
        ConfirmForm = nullptr;
        OptionForm = nullptr;
    }

    // The window runs its browse dialogs through file_dialog when a test has set it,
    // else as the program does.
    TMainForm* create()
    {
        MainForm = new TMainForm(nullptr, [this](QFileDialog& d) {
            return file_dialog ? file_dialog(d) : exec_file_dialog(d);
        });
        ConfirmForm = new TConfirmForm(MainForm);
        OptionForm = new TOptionForm(MainForm);
        return MainForm;
    }

    TMainForm* create_shown()
    {
        create()->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(MainForm));
        return MainForm;
    }

    std::string path(const QString& name) const { return QDir(folders_.dir()).filePath(name).toStdString(); }

    void fill(const std::string& a, const std::string& b, const std::string& c, const std::string& out)
    {
        MainForm->filename1->setText(QString::fromStdString(a));
        MainForm->filename2->setText(QString::fromStdString(b));
        MainForm->filename3->setText(QString::fromStdString(c));
        MainForm->fileoutname->setText(QString::fromStdString(out));
    }

    std::vector<QPushButton*> seven_buttons() const
    {
        TMainForm* f = MainForm;
        return {f->Button1, f->Button2, f->Button3, f->Button4, f->ButtonOption, f->ButtonQuit, f->ButtonStart};
    }

    // The settings as the next start would read them.
    static opt_t stored()
    {
        opt_t o("trivot");
        o.Load();
        return o;
    }

    static void store(bool save_pos, int left, int top)
    {
        opt_t o("trivot");
        o.MainLeft = left;
        o.MainTop = top;
        ASSERT_TRUE(o.Save());  // SaveWindowPos starts on: the edges are written
        o.SaveWindowPos = save_pos;
        ASSERT_TRUE(o.Save());
    }

    // What closing the window wrote, and where the next start opens it.
    void expect_recorded_and_reopened_at(bool save_pos, QPoint place)
    {
        const opt_t o = stored();
        EXPECT_EQ(o.SaveWindowPos, save_pos);
        EXPECT_EQ(QPoint(o.MainLeft, o.MainTop), place);
        TearDown();
        SetUp();
        EXPECT_EQ(create_shown()->pos(), place);
    }

    TestFolders folders_;
    FileDialogRunner file_dialog;
};

// ---------------------------------------------------------------------------
// The window as designed

TEST_F(MainTest, DesignedLayout)
{
    TMainForm* f = create();
    struct Control {
        const char* name;
        QRect geometry;
        const char* caption;
    };
    const Control controls[] = {
        {"filename1", {16, 24, 397, 20}, ""},        {"Button1", {424, 24, 43, 21}, "参照..."},
        {"filename2", {16, 52, 397, 20}, ""},        {"Button2", {424, 52, 43, 21}, "参照..."},
        {"filename3", {16, 80, 397, 20}, ""},        {"Button3", {424, 80, 43, 21}, "参照..."},
        {"fileoutname", {16, 140, 397, 20}, ""},     {"Button4", {424, 140, 43, 21}, "参照..."},
        {"ButtonStart", {308, 184, 75, 25}, "開始(&S)"}, {"ButtonQuit", {392, 184, 75, 25}, "終了(&X)"},
        {"ButtonOption", {4, 188, 49, 21}, "設定(&O)"},
    };
    for (const Control& c : controls) {
        QWidget* w = f->findChild<QWidget*>(c.name);
        ASSERT_TRUE(w) << c.name;
        EXPECT_EQ(w->geometry(), c.geometry) << c.name;
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(b->text(), c.caption);
            EXPECT_FALSE(b->isDefault());
        }
    }
    EXPECT_EQ(f->Label1->text(), "入力ファイル");
    EXPECT_EQ(f->Label1->pos(), QPoint(8, 8));
    EXPECT_EQ(f->Label2->text(), "出力ファイル");
    EXPECT_EQ(f->Label2->pos(), QPoint(8, 124));
    EXPECT_EQ(f->LabelProgress->pos(), QPoint(72, 192));
    EXPECT_EQ(f->LabelTotal->pos(), QPoint(132, 192));

    // Tab order: fields and buttons as designed, wrapping round.
    const std::vector<QWidget*> order = {f->filename1, f->Button1, f->filename2, f->Button2,
                                         f->filename3, f->Button3, f->fileoutname, f->Button4,
                                         f->ButtonStart, f->ButtonQuit, f->ButtonOption};
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(next_tab_stop(order[i]), order[(i + 1) % order.size()]) << i;
}

TEST_F(MainTest, CreationSetsCaptionAndClearsTheReadOut)
{
    TMainForm* f = create();
    EXPECT_EQ(f->objectName(), "MainForm");
    EXPECT_EQ(f->windowTitle(), "trivot Ver.1.01");
    EXPECT_EQ(f->LabelProgress->text(), "");
    EXPECT_EQ(f->LabelTotal->text(), "");
    EXPECT_TRUE(f->acceptDrops());
    // A fixed window of the designed client size that cannot be maximised.
    EXPECT_EQ(f->size(), QSize(472, 213));
    EXPECT_EQ(f->minimumSize(), f->maximumSize());
    EXPECT_FALSE(f->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(f->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(f->windowFlags() & Qt::WindowCloseButtonHint);
    // The read-out's figures are set in the fixed-pitch font at 13 px.
    EXPECT_EQ(QFontInfo(f->LabelProgress->font()).pixelSize(), 13);
    EXPECT_EQ(f->LabelProgress->font().family(), f->LabelTotal->font().family());
    EXPECT_NE(QFontInfo(f->LabelProgress->font()).family(), QFontInfo(f->font()).family());
}

struct Accelerator {
    const char* name;
    Qt::Key key;
    const char* effect;  // "start", "options" or "quit"
};

void PrintTo(const Accelerator& a, std::ostream* os) { *os << a.name; }

class Accelerators : public MainTest, public testing::WithParamInterface<Accelerator> {};

TEST_P(Accelerators, AltKeyPressesItsButton)
{
    const Accelerator& a = GetParam();
    TMainForm* f = create_shown();
    f->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f));
    f->filename1->setFocus();
    ScriptedAnswers answers;
    bool options_shown = false;
    when_shown(OptionForm, [&] {
        options_shown = true;
        OptionForm->reject();
    });

    QTest::keyClick(f->filename1, a.key, Qt::AltModifier);
    // The button is clicked a moment later, as a pressed button shows.
    const std::string effect = a.effect;
    if (effect == "start") {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.boxes().empty(); }));
        EXPECT_EQ(answers.texts(), std::vector<std::string>{"入力ファイル名[1]が指定されていません。"});
    } else if (effect == "options") {
        EXPECT_TRUE(QTest::qWaitFor([&] { return options_shown; }));
    } else {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !f->isVisible(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, Accelerators,
                         testing::Values(Accelerator{"alt_s_starts", Qt::Key_S, "start"},
                                         Accelerator{"alt_o_opens_options", Qt::Key_O, "options"},
                                         Accelerator{"alt_x_quits", Qt::Key_X, "quit"}),
                         [](const testing::TestParamInfo<Accelerator>& info) {
                             return std::string(info.param.name);
                         });

// What a screen reader says for each field and browse button; the visible texts stay.
TEST_F(MainTest, FieldsAndBrowseButtonsHaveAccessibleNames)
{
    TMainForm* f = create();
    const struct {
        QWidget* control;
        const char* name;
    } rows[] = {{f->filename1, "入力ファイル1"},     {f->Button1, "入力ファイル1を参照"},
                {f->filename2, "入力ファイル2"},     {f->Button2, "入力ファイル2を参照"},
                {f->filename3, "入力ファイル3"},     {f->Button3, "入力ファイル3を参照"},
                {f->fileoutname, "出力ファイル"},    {f->Button4, "出力ファイルを参照"}};
    for (const auto& r : rows) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(r.control);
        ASSERT_TRUE(a) << r.name;
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(r.name));
    }
    for (QPushButton* b : {f->Button1, f->Button2, f->Button3, f->Button4})
        EXPECT_EQ(b->text(), "参照...");
}

struct EnterKey {
    const char* name;
    const char* button;
    const char* effect;  // "browse", "start", "options" or "quit"
};

void PrintTo(const EnterKey& e, std::ostream* os) { *os << e.name; }

class EnterOnAButton : public MainTest, public testing::WithParamInterface<EnterKey> {};

// Enter on the focused button presses it, as Space does.
TEST_P(EnterOnAButton, PressesIt)
{
    const EnterKey& e = GetParam();
    TMainForm* f = create_shown();
    auto* button = f->findChild<QPushButton*>(e.button);
    ASSERT_TRUE(button);
    button->setFocus();
    ScriptedAnswers answers;
    bool browsed = false, options_shown = false;
    file_dialog = [&](QFileDialog&) {
        browsed = true;
        return int(QDialog::Rejected);
    };
    when_shown(OptionForm, [&] {
        options_shown = true;
        OptionForm->reject();
    });
    QTest::keyClick(button, Qt::Key_Return);
    const std::string effect = e.effect;
    if (effect == "browse") {
        EXPECT_TRUE(browsed);
    } else if (effect == "start") {
        EXPECT_EQ(answers.texts(), std::vector<std::string>{"入力ファイル名[1]が指定されていません。"});
    } else if (effect == "options") {
        EXPECT_TRUE(QTest::qWaitFor([&] { return options_shown; }));
    } else {
        EXPECT_FALSE(f->isVisible());
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, EnterOnAButton,
                         testing::Values(EnterKey{"browse_1", "Button1", "browse"},
                                         EnterKey{"browse_2", "Button2", "browse"},
                                         EnterKey{"browse_3", "Button3", "browse"},
                                         EnterKey{"browse_output", "Button4", "browse"},
                                         EnterKey{"start", "ButtonStart", "start"},
                                         EnterKey{"options", "ButtonOption", "options"},
                                         EnterKey{"quit", "ButtonQuit", "quit"}),
                         [](const testing::TestParamInfo<EnterKey>& info) {
                             return std::string(info.param.name);
                         });

// No button is the window's default: Enter in a field starts nothing.
TEST_F(MainTest, EnterInAFieldDoesNothing)
{
    TMainForm* f = create_shown();
    ScriptedAnswers answers;
    for (QLineEdit* field : {f->filename1, f->fileoutname}) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
    }
    Application->ProcessMessages();
    EXPECT_TRUE(answers.boxes().empty());
}

// ---------------------------------------------------------------------------
// The start command's checks

struct Check {
    const char* name;
    const char* f1;
    const char* f2;
    const char* f3;
    const char* out;
    const char* message;
};

void PrintTo(const Check& c, std::ostream* os) { *os << c.name; }

class Checks : public MainTest, public testing::WithParamInterface<Check> {};

TEST_P(Checks, FirstFailureShowsItsMessageAndChangesNothing)
{
    // a, b and c exist; lnk is a symbolic link to a, hard a hard link to b; dir a folder.
    for (const char* n : {"a", "b", "c"})
        write_file(path(n), random_bytes(100, 1));
    ASSERT_EQ(::symlink("a", path("lnk").c_str()), 0);
    ASSERT_EQ(::link(path("b").c_str(), path("hard").c_str()), 0);
    QDir(folders_.dir()).mkdir("dir");
    // dangling is a symbolic link to a file in a folder that is not there (a stick's
    // mount point with no stick).
    ASSERT_EQ(::symlink("elsewhere/fixed.iso", path("dangling").c_str()), 0);

    const Check& c = GetParam();
    TMainForm* f = create();
    fill(c.f1, c.f2, c.f3, c.out);
    bool confirmation_shown = false;
    when_shown(ConfirmForm, [&] {
        confirmation_shown = true;
        ConfirmForm->reject();
    });

    ScriptedAnswers answers;
    EXPECT_FALSE(f->Execute());
    ASSERT_EQ(answers.boxes().size(), 1u);
    EXPECT_EQ(answers.boxes()[0].text, c.message);
    EXPECT_EQ(answers.boxes()[0].caption, "trivot");
    EXPECT_EQ(answers.boxes()[0].flags, unsigned(MB_ICONERROR));
    EXPECT_FALSE(confirmation_shown);
    EXPECT_EQ(f->filename1->text(), c.f1);
    EXPECT_EQ(f->filename2->text(), c.f2);
    EXPECT_EQ(f->filename3->text(), c.f3);
    EXPECT_EQ(f->fileoutname->text(), c.out);
    for (QPushButton* b : seven_buttons())
        EXPECT_TRUE(b->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Start, Checks,
    testing::Values(
        Check{"all_empty_names_input_1", "", "", "", "", "入力ファイル名[1]が指定されていません。"},
        Check{"input_2_empty", "a", "", "", "", "入力ファイル名[2]が指定されていません。"},
        Check{"input_3_empty", "a", "b", "", "o", "入力ファイル名[3]が指定されていません。"},
        Check{"output_empty", "a", "b", "c", "", "出力ファイル名が指定されていません。"},
        Check{"inputs_1_2_equal_before_output_compared", "a", "a", "c", "a",
              "入力ファイルに同じファイル名が指定されています。"},
        Check{"inputs_1_3_equal", "a", "b", "a", "o", "入力ファイルに同じファイル名が指定されています。"},
        Check{"inputs_2_3_equal", "a", "b", "b", "o", "入力ファイルに同じファイル名が指定されています。"},
        Check{"equal_missing_names", "x", "x", "c", "o", "入力ファイルに同じファイル名が指定されています。"},
        // One file under two spellings would be counted as two agreeing copies.
        Check{"same_file_other_spelling", "a", "./a", "c", "o",
              "入力ファイルに同じファイル名が指定されています。"},
        Check{"same_file_symbolic_link", "a", "b", "lnk", "o",
              "入力ファイルに同じファイル名が指定されています。"},
        Check{"same_file_hard_link", "hard", "a", "b", "o",
              "入力ファイルに同じファイル名が指定されています。"},
        // Names that do not exist are compared as text only.
        Check{"missing_names_compared_as_text", "x", "./x", "c", "o", "入力ファイル[1] x がありません。"},
        Check{"output_equals_input_1", "a", "b", "c", "a", "入力ファイル名と出力ファイル名が同じです。"},
        Check{"output_equals_input_3_before_existence", "m1", "m2", "c", "c",
              "入力ファイル名と出力ファイル名が同じです。"},
        // An output that is an input under another name would be that copy destroyed.
        Check{"output_is_input_spelt_otherwise", "a", "b", "c", "./b", "入力ファイル名と出力ファイル名が同じです。"},
        Check{"output_is_a_symbolic_link_to_an_input", "a", "b", "c", "lnk",
              "入力ファイル名と出力ファイル名が同じです。"},
        Check{"output_is_a_hard_link_to_an_input", "a", "b", "c", "hard",
              "入力ファイル名と出力ファイル名が同じです。"},
        // Written through, the link would make the file wherever it points.
        Check{"output_is_a_symbolic_link_to_nothing", "a", "b", "c", "dangling",
              "出力ファイル dangling は存在しないファイルを指すシンボリックリンクです。リンク先には書き込みません。"},
        Check{"output_link_to_nothing_before_missing_input", "m1", "b", "c", "dangling",
              "出力ファイル dangling は存在しないファイルを指すシンボリックリンクです。リンク先には書き込みません。"},
        Check{"input_1_missing", "m1", "b", "c", "o", "入力ファイル[1] m1 がありません。"},
        Check{"input_2_missing_named", "a", "missing file", "c", "o",
              "入力ファイル[2] missing file がありません。"},
        Check{"input_3_missing", "a", "b", "m3", "o", "入力ファイル[3] m3 がありません。"},
        Check{"blank_is_a_name_not_empty", "a", " ", "c", "o", "入力ファイル[2]   がありません。"},
        Check{"no_trimming", "a ", "b", "c", "o", "入力ファイル[1] a  がありません。"}),
    [](const testing::TestParamInfo<Check>& info) { return std::string(info.param.name); });

TEST_F(MainTest, CancelledConfirmationShowsNothingAndWritesNothing)
{
    for (const char* n : {"a", "b", "c"})
        write_file(path(n), random_bytes(100, 1));
    TMainForm* f = create();
    fill("a", "b", "c", "out");
    when_shown(ConfirmForm, [] { ConfirmForm->ButtonCancel->click(); });
    ScriptedAnswers answers;
    f->ButtonStartClick();
    EXPECT_TRUE(answers.boxes().empty());
    EXPECT_FALSE(QFileInfo::exists("out"));
    for (QPushButton* b : seven_buttons())
        EXPECT_TRUE(b->isEnabled());
}

// A folder passes the existence check and shows size 0; the run cannot open it.
TEST_F(MainTest, FolderAsInputIsConfirmedThenReportedByTheRun)
{
    QDir(folders_.dir()).mkdir("d");
    for (const char* n : {"b", "c"})
        write_file(path(n), random_bytes(100, 1));
    TMainForm* f = create();
    fill("d", "b", "c", "out");
    QString size_shown;
    when_shown(ConfirmForm, [&] {
        size_shown = ConfirmForm->LabelFile1Size->text();
        ConfirmForm->CBignoresize->click();
        ConfirmForm->ButtonOK->click();
    });
    ScriptedAnswers answers;
    f->ButtonStartClick();
    EXPECT_EQ(size_shown.toStdString(), size_text("d"));
    EXPECT_EQ(answers.texts(), std::vector<std::string>{"入力ファイル d がオープンできません。\n理由: フォルダです"});
    EXPECT_FALSE(QFileInfo::exists("out"));
}

// The user was told the output is new; a file that appears under its name while the
// confirmation is open is somebody else's and stays as it is.
TEST_F(MainTest, OutputThatAppearsAfterTheConfirmationIsNotOverwritten)
{
    for (const char* n : {"a", "b", "c"})
        write_file(path(n), random_bytes(100, 1));
    TMainForm* f = create();
    fill("a", "b", "c", "out");
    when_shown(ConfirmForm, [&] {
        EXPECT_FALSE(ConfirmForm->CBoverwrite->isEnabled()) << "the output did not exist yet";
        write_file(path("out"), {'m', 'i', 'n', 'e'});
        ConfirmForm->ButtonOK->click();
    });
    ScriptedAnswers answers;
    f->ButtonStartClick();
    EXPECT_EQ(answers.texts(), std::vector<std::string>{"出力ファイル out が作成できません。\n理由: 同じ名前のファイルがあります"});
    EXPECT_EQ(read_file(path("out")), (std::vector<unsigned char>{'m', 'i', 'n', 'e'}));
}

// ---------------------------------------------------------------------------
// Runs through the window

// Three copies of one random file, each damaged where the others are sound, and
// (optionally) one position where all three differ.
struct Copies {
    std::vector<unsigned char> original;
    std::vector<std::size_t> undecided;
};

Copies make_copies(const std::string& a, const std::string& b, const std::string& c, std::size_t size,
                   std::vector<std::size_t> undecided)
{
    Copies k{random_bytes(size, 7), undecided};
    std::vector<unsigned char> x = k.original, y = k.original, z = k.original;
    x[0] ^= 1;
    y[size / 2] ^= 1;
    z[size - 1] ^= 1;
    for (std::size_t u : undecided) {
        x[u] = 1;
        y[u] = 2;
        z[u] = 3;
    }
    write_file(a, x);
    write_file(b, y);
    write_file(c, z);
    return k;
}

TEST_F(MainTest, CleanRunOfTypedJapaneseNamesReportsSuccess)
{
    TMainForm* f = create_shown();
    const Copies k = make_copies(path("壊れた1.bin"), path("壊れた2.bin"), path("壊れた3.bin"), 100000, {});
    type_into(f->filename1, "壊れた1.bin");
    type_into(f->filename2, "壊れた2.bin");
    type_into(f->filename3, "壊れた3.bin");
    type_into(f->fileoutname, "修復.bin");
    ASSERT_EQ(f->filename2->text(), "壊れた2.bin");

    accept_confirmation();
    ScriptedAnswers answers;
    f->ButtonStartClick();
    ASSERT_EQ(answers.boxes().size(), 1u);
    EXPECT_EQ(answers.boxes()[0].text, kSuccess);
    EXPECT_EQ(answers.boxes()[0].flags, unsigned(MB_ICONINFORMATION));
    EXPECT_EQ(read_file(path("修復.bin")), k.original);
    EXPECT_EQ(f->LabelProgress->text(), "");
    EXPECT_EQ(f->LabelTotal->text(), "");
}

// A copy on failing media: input 1 has a bad 4 KiB unit, which the medium hides (the
// file holds other bytes there, so that a byte read from it would show in the output).
// The other two decide every byte there; a box says what was left out and how it was
// decided, then the run is clean.
TEST_F(MainTest, UnreadableBytesAreToldAndThenTheSuccessMessage)
{
    TMainForm* f = create_shown();
    const std::uint64_t bad = kBlockSize + 12 * 1024;
    const std::vector<unsigned char> original = random_bytes(2 * kBlockSize + 5000, 19);
    std::vector<unsigned char> hidden = original;
    flip(hidden, bad, bad + 4096);
    write_file(path("a"), hidden);
    write_file(path("b"), original);
    write_file(path("c"), original);
    struct stat st;
    ASSERT_EQ(::stat(path("a").c_str(), &st), 0);
    BadMedium medium({{bad, 4096}}, {});
    medium.only = st.st_ino;
    f->SetDisk(&medium);
    fill("a", "b", "c", "out");
    accept_confirmation();

    ScriptedAnswers answers;
    f->ButtonStartClick();
    EXPECT_EQ(answers.texts(),
              (std::vector<std::string>{"入力ファイル[1] a の 4,096 バイト（1 か所）が読み込めませんでした。"
                                        "その位置は残りの入力ファイルで多数決しました。",
                                        kSuccess}));
    for (const ShownBox& box : answers.boxes())
        EXPECT_EQ(box.flags, unsigned(MB_ICONINFORMATION));
    EXPECT_TRUE(read_file(path("out")) == original);  // 16 MiB: no dump of the difference
    EXPECT_GT(medium.failed, 0);
}

// The stop question as the window asks it about the byte at offset: the question, then
// the position in grouped decimal and in hexadecimal.
std::string question_at(std::uint64_t offset)
{
    char hex[24];
    std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(offset));
    return std::string(kNoMajority) + "\n位置: " + grouped(offset) + " (0x" + hex + ")";
}

// The box after a run that filled undecided bytes: the count, then what inputs a, b and
// c lost the vote on.
std::string filled(const char* count, const char* lost_a, const char* lost_b, const char* lost_c)
{
    return std::string("多数決に失敗した ") + count + " バイトを 0xFF で埋めました。\n" +
           "入力ファイル[1] a: " + lost_a + " バイト不一致\n" + "入力ファイル[2] b: " + lost_b +
           " バイト不一致\n" + "入力ファイル[3] c: " + lost_c + " バイト不一致";
}

TEST(QuestionAt, GroupedDecimalAndCapitalHexadecimal)
{
    EXPECT_EQ(question_at(12345678), std::string(kNoMajority) + "\n位置: 12,345,678 (0xBC614E)");
}

struct StopAnswer {
    const char* name;
    int answer;
};

void PrintTo(const StopAnswer& s, std::ostream* os) { *os << s.name; }

class StopQuestion : public MainTest, public testing::WithParamInterface<StopAnswer> {};

// During the run the buttons are disabled and the fields stay live; afterwards the
// buttons are back, whatever the answer, and no success is reported. A No is told
// how many bytes were filled; a stop is not.
TEST_P(StopQuestion, ButtonsDuringAndAfterAndNoSuccessBox)
{
    TMainForm* f = create_shown();
    const std::size_t size = 3 * 1024 * 1024 + 5;
    const Copies k = make_copies(path("a"), path("b"), path("c"), size, {1000});
    fill("a", "b", "c", "out");
    accept_confirmation();

    ScriptedAnswers answers({GetParam().answer});
    bool checked = false;
    answers.on_box = [&](const ShownBox& box) {
        if (box.flags != (MB_YESNO | MB_ICONERROR))
            return;
        checked = true;
        EXPECT_TRUE(box.offered_same_answer);
        EXPECT_TRUE(f->Running());
        for (QPushButton* b : seven_buttons())
            EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
        for (QLineEdit* e : {f->filename1, f->filename2, f->filename3, f->fileoutname})
            EXPECT_TRUE(e->isEnabled() && !e->isReadOnly());
        EXPECT_TRUE(f->acceptDrops());
        EXPECT_EQ(f->LabelProgress->text(), "開始");
        EXPECT_EQ(f->LabelTotal->text(), "/4MB");
    };
    f->ButtonStartClick();

    EXPECT_TRUE(checked);
    EXPECT_FALSE(f->Running());
    for (QPushButton* b : seven_buttons())
        EXPECT_TRUE(b->isEnabled());
    std::vector<unsigned char> expected;
    std::vector<std::string> texts = {question_at(1000)};
    if (GetParam().answer == IDNO) {
        expected = k.original;
        expected[1000] = 0xFF;
        // Each copy has one byte of its own wrong; at 1000 nobody lost.
        texts.push_back(filled("1", "1", "1", "1"));
        EXPECT_EQ(answers.boxes().back().flags, unsigned(MB_ICONINFORMATION));
    }  // a stop in the first block leaves an empty output
    EXPECT_EQ(answers.texts(), texts);
    EXPECT_EQ(read_file(path("out")), expected);
}

INSTANTIATE_TEST_SUITE_P(Run, StopQuestion,
                         testing::Values(StopAnswer{"no_goes_on", IDNO}, StopAnswer{"yes_stops", IDYES}),
                         [](const testing::TestParamInfo<StopAnswer>& info) {
                             return std::string(info.param.name);
                         });

// Two damaged stretches that no two copies agree on, 5,000 bytes in all: 2,500 from
// 12,345,678, and 2,500 across the end of the second block.
constexpr std::size_t kStretch1 = 12345678;
constexpr std::size_t kStretch2 = 2 * kBlockSize - 1000;
constexpr std::size_t kStretchLength = 2500;

struct Stretch {
    const char* name;
    std::vector<ScriptedAnswer> answers;
    std::vector<std::size_t> asked_at;  // the offsets of the questions shown
    bool stopped;
};

void PrintTo(const Stretch& s, std::ostream* os) { *os << s.name; }

class UndecidedStretch : public MainTest, public testing::WithParamInterface<Stretch> {};

TEST_P(UndecidedStretch, OneAnswerForTheRestOfTheRun)
{
    const Stretch& st = GetParam();
    std::vector<std::size_t> undecided;
    for (std::size_t start : {kStretch1, kStretch2})
        for (std::size_t k = start; k < start + kStretchLength; ++k)
            undecided.push_back(k);
    TMainForm* f = create_shown();
    const Copies k = make_copies(path("a"), path("b"), path("c"), 2 * kBlockSize + 4096, undecided);
    fill("a", "b", "c", "out");
    accept_confirmation();

    ScriptedAnswers answers(st.answers);
    f->ButtonStartClick();

    std::vector<std::string> texts;
    for (std::size_t at : st.asked_at)
        texts.push_back(question_at(at));
    for (const ShownBox& box : answers.boxes())
        if (box.flags == (MB_YESNO | MB_ICONERROR)) {
            EXPECT_TRUE(box.offered_same_answer);
        }
    const std::vector<unsigned char> out = read_file(path("out"));
    if (st.stopped) {
        EXPECT_EQ(answers.texts(), texts);  // nothing after a stop
        EXPECT_EQ(out.size(), kBlockSize);  // the stop's block is not written
        return;
    }
    texts.push_back(filled("5,000", "1", "1", "1"));
    EXPECT_EQ(answers.texts(), texts);
    std::vector<unsigned char> expected = k.original;
    for (std::size_t u : undecided)
        expected[u] = 0xFF;
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);  // 16 MiB: no dump of the difference
}

INSTANTIATE_TEST_SUITE_P(
    Run, UndecidedStretch,
    testing::Values(Stretch{"ticked_no_fills_every_one", {ticked(IDNO)}, {kStretch1}, false},
                    Stretch{"unticked_no_asks_again", {IDNO, IDNO, ticked(IDNO)},
                            {kStretch1, kStretch1 + 1, kStretch1 + 2}, false},
                    Stretch{"ticked_yes_stops", {IDNO, ticked(IDYES)}, {kStretch1, kStretch1 + 1}, true},
                    Stretch{"yes_stops", {IDYES}, {kStretch1}, true}),
    [](const testing::TestParamInfo<Stretch>& info) { return std::string(info.param.name); });

// The texts a label was painted with, in order, once installed as its event filter.
struct PaintLog : QObject {
    std::vector<std::string> painted;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            painted.push_back(static_cast<QLabel*>(o)->text().toStdString());
        return false;
    }
    bool has(const std::string& text) const { return std::find(painted.begin(), painted.end(), text) != painted.end(); }
};

// The window repaints during the run: the progress label is painted with each
// block's figure before the next block is read.
TEST_F(MainTest, ProgressIsPaintedAtEveryBlock)
{
    TMainForm* f = create_shown();
    make_copies(path("a"), path("b"), path("c"), 3 * kBlockSize, {});
    fill("a", "b", "c", "out");

    PaintLog log;
    f->LabelProgress->installEventFilter(&log);
    accept_confirmation();
    ScriptedAnswers answers;
    f->ButtonStartClick();
    f->LabelProgress->removeEventFilter(&log);

    EXPECT_EQ(answers.texts(), std::vector<std::string>{kSuccess});
    for (const char* figure : {"開始", "     8MB", "    16MB", "    24MB"})
        EXPECT_NE(std::find(log.painted.begin(), log.painted.end(), figure), log.painted.end()) << figure;
}

// The output removed while the run went on: after the message that says so, no
// summary of bytes filled in a file that is no longer there.
TEST_F(MainTest, NoFillSummaryForAnOutputFoundGone)
{
    TMainForm* f = create_shown();
    make_copies(path("a"), path("b"), path("c"), kBlockSize + 4096, {100});
    fill("a", "b", "c", "out");
    accept_confirmation();
    ScriptedAnswers answers({IDNO});
    answers.on_box = [this](const ShownBox& box) {
        if (box.flags == (MB_YESNO | MB_ICONERROR))
            ::unlink(path("out").c_str());
    };
    f->ButtonStartClick();
    EXPECT_EQ(answers.texts(), (std::vector<std::string>{question_at(100), texts::output_replaced(f->fileoutname->name())}));
}

// The bar across the window: in the free row above the bottom buttons, named for a
// screen reader, out of the tab order, hidden between runs; the window itself a frame.
TEST_F(MainTest, ProgressBarBesideTheDesignedControls)
{
    TMainForm* f = create_shown();
    EXPECT_EQ(f->ProgressBar->geometry(), QRect(16, 164, 451, 16));
    EXPECT_EQ(f->ProgressBar->objectName(), "ProgressBar");
    EXPECT_EQ(f->ProgressBar->accessibleName(), "進み具合");
    EXPECT_EQ(f->ProgressBar->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(f->ProgressBar->isVisible());
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(f);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->role(), QAccessible::Window);
}

// What the bar showed each time it was painted: its text, its accessible value, and
// whether it was busy.
struct BarLog : QObject {
    struct Seen {
        std::string text;
        double value;
        bool busy;
    };
    std::vector<Seen> painted;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            auto* bar = static_cast<QProgressBar*>(o);
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(bar);
            const double value = a && a->valueInterface() ? a->valueInterface()->currentValue().toDouble() : -1;
            painted.push_back({bar->text().toStdString(), value, bar->maximum() == 0});
        }
        return false;
    }
};

// During a run the bar's value (what a screen reader announces) rises block by block
// to 100, and the final flush shows as busy with its own text; afterwards the bar
// goes. The labels keep their figures meanwhile.
TEST_F(MainTest, ProgressBarRisesAndShowsTheFlush)
{
    TMainForm* f = create_shown();
    make_copies(path("a"), path("b"), path("c"), 3 * kBlockSize, {});
    fill("a", "b", "c", "out");

    BarLog log;
    f->ProgressBar->installEventFilter(&log);
    accept_confirmation();
    ScriptedAnswers answers;
    f->ButtonStartClick();
    f->ProgressBar->removeEventFilter(&log);

    EXPECT_EQ(answers.texts(), std::vector<std::string>{kSuccess});
    std::vector<double> values;
    bool flush_seen = false;
    for (const BarLog::Seen& s : log.painted) {
        if (s.busy)
            flush_seen = flush_seen || s.text == "書き出し中…";
        else if (values.empty() || values.back() != s.value)
            values.push_back(s.value);
    }
    EXPECT_EQ(values, (std::vector<double>{0, 33, 66, 100}));
    EXPECT_TRUE(flush_seen);
    EXPECT_FALSE(f->ProgressBar->isVisible());
}

// The close box during a run asks whether to end the run; answered No, the run goes on
// to its end and the window stays.
TEST_F(MainTest, CloseAskedForDuringRunAndRefusedLetsTheRunGoOn)
{
    TMainForm* f = create_shown();
    const Copies k = make_copies(path("a"), path("b"), path("c"), kBlockSize + 4096, {100, kBlockSize + 100});
    fill("a", "b", "c", "out");
    accept_confirmation();

    ScriptedAnswers answers({IDNO, IDNO, IDNO});
    bool up_after_close = false;
    answers.on_box = [&](const ShownBox& box) {
        if (box.text == kAskStop) {
            up_after_close = f->isVisible();
        } else if (answers.boxes().size() == 1) {
            // Arrives before the run's next call: the run waits for the answer.
            QTimer::singleShot(0, f, [f] { f->windowHandle()->close(); });
        }
    };
    f->ButtonStartClick();

    EXPECT_TRUE(up_after_close);
    EXPECT_EQ(answers.texts(), (std::vector<std::string>{question_at(100), kAskStop, question_at(kBlockSize + 100),
                                                         filled("2", "1", "1", "1")}));
    EXPECT_TRUE(f->isVisible()) << "the request was dropped";
    EXPECT_EQ(read_file(path("out")).size(), k.original.size());  // the run went to its end
}

// The window manager's close while the undecided question is up (Qt drops it for the
// blocked window; the form is told of it): kept until the question is answered, then
// acted on as a close during the run. No asks whether to end the run, Yes there ends
// it with the whole block before and closes the window; Yes to the question ended the
// run already, and the window closes.
struct CloseUnderQuestion {
    const char* name;
    std::vector<ScriptedAnswer> answers;
    std::vector<std::string> asked;  // after the question
    std::size_t output;              // bytes the output holds at the end
    bool closes;
};

void PrintTo(const CloseUnderQuestion& c, std::ostream* os) { *os << c.name; }

class CloseUnderTheQuestion : public MainTest, public testing::WithParamInterface<CloseUnderQuestion> {};

TEST_P(CloseUnderTheQuestion, IsActedOnOnceItIsAnswered)
{
    const CloseUnderQuestion& c = GetParam();
    TMainForm* f = create_shown();
    const Copies k = make_copies(path("a"), path("b"), path("c"), 2 * kBlockSize + 4096, {kBlockSize + 100});
    fill("a", "b", "c", "out");
    accept_confirmation();
    ScriptedAnswers answers(c.answers);
    bool visible_at_stop_question = false;
    answers.on_box = [&](const ShownBox& box) {
        if (answers.boxes().size() == 1)
            f->CloseAskedUnderBox();
        if (box.text == kAskStop)
            visible_at_stop_question = f->isVisible();
    };
    f->ButtonStartClick();

    std::vector<std::string> texts = {question_at(kBlockSize + 100)};
    texts.insert(texts.end(), c.asked.begin(), c.asked.end());
    EXPECT_EQ(answers.texts(), texts);
    if (std::find(c.asked.begin(), c.asked.end(), kAskStop) != c.asked.end()) {
        EXPECT_TRUE(visible_at_stop_question);
    }
    const std::vector<unsigned char> out = read_file(path("out"));
    ASSERT_EQ(out.size(), c.output);
    // The whole block before the undecided byte is the original's.
    const auto before = static_cast<std::ptrdiff_t>(std::min(c.output, kBlockSize));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + before, k.original.begin()));
    EXPECT_EQ(f->isVisible(), !c.closes);
    EXPECT_FALSE(f->Running());
}

INSTANTIATE_TEST_SUITE_P(
    Run, CloseUnderTheQuestion,
    testing::Values(
        CloseUnderQuestion{"no_then_stop_yes_stops_and_closes",
                           {IDNO, IDYES},
                           {kAskStop, "出力ファイルには中止までの 8,388,608 バイトが書かれています。"},
                           kBlockSize,
                           true},
        CloseUnderQuestion{"no_then_stop_no_goes_on", {IDNO, IDNO}, {kAskStop, filled("1", "1", "1", "1")},
                           2 * kBlockSize + 4096, false},
        CloseUnderQuestion{"yes_ended_the_run_and_closes", {IDYES}, {}, kBlockSize, true}),
    [](const testing::TestParamInfo<CloseUnderQuestion>& info) { return std::string(info.param.name); });

// Holds the run's thread at the first read of an input at offset at, and meanwhile
// runs act on the window's thread; the read goes on once release() is called there.
// A window that ran its run on its own thread would never get to act: the test then
// fails after a minute instead of hanging. The window's runs read through it while it
// lives.
class HeldRead {
public:
    HeldRead(TMainForm* window, off_t at, std::function<void(HeldRead&)> act)
        : window_(window), disk_({.read = [this, window, at, act](int fd, void* buf, std::size_t len) {
              if (::lseek(fd, 0, SEEK_CUR) == at && !held_.exchange(true)) {
                  QMetaObject::invokeMethod(window, [this, act] { act(*this); }, Qt::QueuedConnection);
                  if (!released_.try_acquire_for(std::chrono::minutes(1)))
                      timed_out_ = true;
              }
              return ::read(fd, buf, len);
          }})
    {
        window_->SetDisk(&disk_);
    }
    ~HeldRead() { window_->SetDisk(nullptr); }
    void release() { released_.release(); }
    bool held() const { return held_; }
    bool timed_out() const { return timed_out_; }

private:
    std::atomic<bool> held_ = false;
    std::atomic<bool> timed_out_ = false;
    std::binary_semaphore released_{0};
    TMainForm* window_;
    FaultyDisk disk_;  // last: gone before the members its read uses
};

// The window answers while the run waits on a slow medium: a timer fires, the labels
// show the last block done, a field takes typing (and the run keeps its own names).
TEST_F(MainTest, WindowAnswersWhileTheRunWaitsForARead)
{
    TMainForm* f = create_shown();
    const Copies k = make_copies(path("a"), path("b"), path("c"), 2 * kBlockSize + 100, {});
    fill("a", "b", "c", "out");
    accept_confirmation();
    bool fired = false;
    QString progress, total, typed;
    bool buttons_off = true;
    // Written in place, block 0 is shown done before block 1 is read, whenever a
    // second core would have finished writing it.
    ScopedSpareCore in_place(false);
    HeldRead held(f, kBlockSize, [&](HeldRead& h) {
        progress = f->LabelProgress->text();
        total = f->LabelTotal->text();
        for (QPushButton* b : seven_buttons())
            buttons_off = buttons_off && !b->isEnabled();
        type_into(f->filename1, "別の名前");
        typed = f->filename1->text();
        QTimer::singleShot(20, f, [&] {
            fired = true;
            h.release();
        });
    });
    ScriptedAnswers answers;
    f->ButtonStartClick();

    EXPECT_TRUE(held.held());
    EXPECT_FALSE(held.timed_out()) << "the window's thread did not answer while the run waited";
    EXPECT_TRUE(fired);
    EXPECT_EQ(progress, "     8MB");
    EXPECT_EQ(total, "/17MB");
    EXPECT_TRUE(buttons_off);
    EXPECT_EQ(typed, "別の名前");
    EXPECT_EQ(answers.texts(), std::vector<std::string>{kSuccess});
    EXPECT_TRUE(read_file(path("out")) == k.original);  // 16 MiB: no dump of the difference
}

// "開始" is on the window, painted, before the run opens its first input.
TEST_F(MainTest, StartIsPaintedBeforeTheInputsAreOpened)
{
    TMainForm* f = create_shown();
    make_copies(path("a"), path("b"), path("c"), 1000, {});
    fill("a", "b", "c", "out");
    PaintLog log;
    f->LabelProgress->installEventFilter(&log);
    std::vector<std::string> painted_at_open;
    QString shown_at_open;
    FaultyDisk spy(FaultyDisk::Calls{.open = [&](const char* name, int flags, mode_t mode) {
        if (QThread::currentThread() != f->thread() && shown_at_open.isEmpty()) {
            // The run's first open: what the window has painted so far, and shows.
            QMetaObject::invokeMethod(
                f,
                [&] {
                    shown_at_open = f->LabelProgress->text();
                    painted_at_open = log.painted;
                },
                Qt::BlockingQueuedConnection);
        }
        return ::open(name, flags, mode);
    }});
    f->SetDisk(&spy);
    accept_confirmation();
    ScriptedAnswers answers;
    f->ButtonStartClick();
    f->LabelProgress->removeEventFilter(&log);
    EXPECT_EQ(shown_at_open, "開始");
    EXPECT_NE(std::find(painted_at_open.begin(), painted_at_open.end(), "開始"), painted_at_open.end());
}

// The total is painted as soon as input 1 is open, while input 2's open is still
// under way (held here as a slow medium would hold it).
TEST_F(MainTest, TotalIsPaintedOnceInput1IsOpen)
{
    TMainForm* f = create_shown();
    make_copies(path("a"), path("b"), path("c"), 3 * 1024 * 1024 + 1, {});
    fill(path("a"), path("b"), path("c"), path("out"));
    PaintLog log;
    f->LabelTotal->installEventFilter(&log);
    bool painted_while_held = false;
    QString shown_while_held;
    const std::string second = path("b");
    FaultyDisk spy(FaultyDisk::Calls{.open = [&](const char* name, int flags, mode_t mode) {
        if (QThread::currentThread() != f->thread() && name == second) {
            // The window goes on meanwhile; its paints are looked at from its thread.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!painted_while_held && std::chrono::steady_clock::now() < deadline) {
                QMetaObject::invokeMethod(
                    f,
                    [&] {
                        shown_while_held = f->LabelTotal->text();
                        painted_while_held = log.has("/4MB");
                    },
                    Qt::BlockingQueuedConnection);
                if (!painted_while_held)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return ::open(name, flags, mode);
    }});
    f->SetDisk(&spy);
    accept_confirmation();
    ScriptedAnswers answers;
    f->ButtonStartClick();
    f->LabelTotal->removeEventFilter(&log);
    EXPECT_TRUE(painted_while_held) << "the total was not painted before input 2 was opened";
    EXPECT_EQ(shown_while_held, "/4MB");
    EXPECT_EQ(answers.texts(), std::vector<std::string>{kSuccess});
    EXPECT_EQ(f->LabelTotal->text(), "");
}

// Ending a run from the window: the close box, Esc or Alt+X while a read waits in the
// third block. Yes ends the run there, leaving exactly the two whole blocks before and
// no success box; the close box and Alt+X then close the window, Esc leaves it open.
// No drops the request: the run goes to its end and the window stays.
enum class Ask { CloseBox, Escape, AltX };

struct StopRequest {
    const char* name;
    Ask how;
    int answer;
    bool closes;
};

void PrintTo(const StopRequest& s, std::ostream* os) { *os << s.name; }

class EndingARun : public MainTest, public testing::WithParamInterface<StopRequest> {};

TEST_P(EndingARun, StopsAtTheNextPieceOrGoesOn)
{
    const StopRequest& c = GetParam();
    TMainForm* f = create_shown();
    const Copies k = make_copies(path("a"), path("b"), path("c"), 3 * kBlockSize + 100, {});
    fill("a", "b", "c", "out");
    accept_confirmation();
    ScriptedAnswers answers({c.answer});
    HeldRead held(f, 2 * kBlockSize, [&](HeldRead& h) {
        // Keys reach the window's shortcuts only when it is active, as the window
        // manager makes it again once the confirmation has gone; offscreen can leave
        // the gone confirmation as the active window.
        QApplication::setActiveWindow(f);
        EXPECT_EQ(QApplication::activeWindow(), f);
        switch (c.how) {
        case Ask::CloseBox: f->windowHandle()->close(); break;
        case Ask::Escape: QTest::keyClick(f->filename2, Qt::Key_Escape); break;
        case Ask::AltX: QTest::keyClick(f->filename2, Qt::Key_X, Qt::AltModifier); break;
        }
        // The question was answered before the read goes on.
        h.release();
    });
    f->filename2->setFocus();
    f->ButtonStartClick();

    ASSERT_TRUE(held.held());
    EXPECT_FALSE(held.timed_out());
    ASSERT_FALSE(answers.boxes().empty());
    EXPECT_EQ(answers.boxes()[0].text, kAskStop);
    EXPECT_EQ(answers.boxes()[0].caption, "trivot");
    EXPECT_EQ(answers.boxes()[0].flags, unsigned(MB_YESNO | MB_ICONERROR));
    EXPECT_FALSE(answers.boxes()[0].offered_same_answer);
    const std::vector<unsigned char> out = read_file(path("out"));
    if (c.answer == IDYES) {
        // No success box; what the output holds instead.
        EXPECT_EQ(answers.texts(), (std::vector<std::string>{
                                       kAskStop, "出力ファイルには中止までの 16,777,216 バイトが書かれています。"}));
        EXPECT_EQ(answers.boxes().back().flags, unsigned(MB_ICONINFORMATION));
        ASSERT_EQ(out.size(), 2 * kBlockSize);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), k.original.begin()));
    } else {
        EXPECT_EQ(answers.texts(), (std::vector<std::string>{kAskStop, kSuccess}));
        EXPECT_TRUE(out == k.original);
    }
    EXPECT_EQ(f->isVisible(), !c.closes);
    // Closed, the window has recorded its place, as at any close.
    EXPECT_EQ(QFileInfo::exists(folders_.config() + "/Orvo/trivot.conf"), c.closes);
    EXPECT_FALSE(f->Running());
    for (QPushButton* b : seven_buttons())
        EXPECT_TRUE(b->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Run, EndingARun,
    testing::Values(StopRequest{"close_box_yes_stops_and_closes", Ask::CloseBox, IDYES, true},
                    StopRequest{"close_box_no_goes_on", Ask::CloseBox, IDNO, false},
                    StopRequest{"escape_yes_stops_and_stays", Ask::Escape, IDYES, false},
                    StopRequest{"escape_no_goes_on", Ask::Escape, IDNO, false},
                    StopRequest{"alt_x_yes_stops_and_closes", Ask::AltX, IDYES, true},
                    StopRequest{"alt_x_no_goes_on", Ask::AltX, IDNO, false}),
    [](const testing::TestParamInfo<StopRequest>& info) { return std::string(info.param.name); });

struct FocusCase {
    const char* name;
    const char* started_from;  // the control that has the focus when the run starts
    const char* moved_during;  // where the user puts the focus during the run, or ""
    const char* after;
};

void PrintTo(const FocusCase& c, std::ostream* os) { *os << c.name; }

class FocusAfterRun : public MainTest, public testing::WithParamInterface<FocusCase> {};

// The focus goes back where it was when the run started, unless the user put it
// somewhere else meanwhile.
TEST_P(FocusAfterRun, ReturnsToWhereItWas)
{
    const FocusCase& c = GetParam();
    TMainForm* f = create_shown();
    make_copies(path("a"), path("b"), path("c"), 100000, {500});
    fill("a", "b", "c", "out");
    auto* start_from = f->findChild<QWidget*>(c.started_from);
    ASSERT_TRUE(start_from);
    start_from->setFocus();
    accept_confirmation();
    ScriptedAnswers answers({IDNO});
    answers.on_box = [&](const ShownBox& box) {
        if (box.flags == (MB_YESNO | MB_ICONERROR) && *c.moved_during)
            f->findChild<QWidget*>(c.moved_during)->setFocus();
    };
    if (start_from == f->ButtonStart)
        QTest::keyClick(f->ButtonStart, Qt::Key_Return);
    else
        QTest::keyClick(start_from, Qt::Key_S, Qt::AltModifier);  // its accelerator
    EXPECT_TRUE(QTest::qWaitFor([&] { return answers.boxes().size() == 2; }));
    ASSERT_TRUE(f->focusWidget());
    EXPECT_EQ(f->focusWidget()->objectName(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Run, FocusAfterRun,
    testing::Values(FocusCase{"start_button", "ButtonStart", "", "ButtonStart"},
                    FocusCase{"alt_s_in_a_field", "filename3", "", "filename3"},
                    FocusCase{"moved_by_the_user", "ButtonStart", "fileoutname", "fileoutname"}),
    [](const testing::TestParamInfo<FocusCase>& info) { return std::string(info.param.name); });

// The keyboard alone: the output's browse button, then Enter starts the run.
TEST_F(MainTest, AfterBrowsingTheOutputEnterStarts)
{
    TMainForm* f = create_shown();
    const Copies k = make_copies(path("a"), path("b"), path("c"), 100000, {});
    fill("a", "b", "c", "");
    file_dialog = [&](QFileDialog& d) {
        d.selectFile(QString::fromStdString(path("out")));
        return int(QDialog::Accepted);
    };
    f->Button4->setFocus();
    QTest::keyClick(f->Button4, Qt::Key_Return);
    ASSERT_EQ(f->focusWidget(), f->ButtonStart);

    accept_confirmation();
    ScriptedAnswers answers;
    QTest::keyClick(f->focusWidget(), Qt::Key_Return);
    EXPECT_EQ(answers.texts(), std::vector<std::string>{kSuccess});
    EXPECT_EQ(read_file(path("out")), k.original);
}

// ---------------------------------------------------------------------------
// Browsing

struct Browse {
    const char* name;
    int button;                 // 1 to 4
    const char* fields[4];      // "@" stands for the scratch folder
    const char* start;          // expected starting folder; "<exe>" for the program's own
    bool must_exist;
    const char* focus_after;
};

void PrintTo(const Browse& b, std::ostream* os) { *os << b.name; }

class Browsing : public MainTest, public testing::WithParamInterface<Browse> {
protected:
    QString expand(const char* s) const { return QString::fromUtf8(s).replace("@", folders_.dir()); }
};

TEST_P(Browsing, StartsInTheRightFolderAndMovesTheFocusOn)
{
    const Browse& c = GetParam();
    QDir(folders_.dir()).mkpath("sub");
    TMainForm* f = create_shown();
    QLineEdit* fields[] = {f->filename1, f->filename2, f->filename3, f->fileoutname};
    QPushButton* buttons[] = {f->Button1, f->Button2, f->Button3, f->Button4};
    for (int i = 0; i < 4; ++i)
        fields[i]->setText(expand(c.fields[i]));

    const QString chosen = folders_.dir() + "/sub/選んだ.bin";
    QString start, title;
    QFileDialog::FileMode mode{};
    QFileDialog::AcceptMode accept_mode{};
    bool confirm_overwrite = true, native = true;
    QStringList filters;
    file_dialog = [&](QFileDialog& d) {
        start = d.directory().absolutePath();
        title = d.windowTitle();
        mode = d.fileMode();
        accept_mode = d.acceptMode();
        confirm_overwrite = !d.testOption(QFileDialog::DontConfirmOverwrite);
        native = !d.testOption(QFileDialog::DontUseNativeDialog);
        filters = d.nameFilters();
        d.selectFile(chosen);
        return int(QDialog::Accepted);
    };
    ScriptedAnswers answers;
    buttons[c.button - 1]->click();

    const QString expected_start =
        QString(c.start) == "<exe>" ? QFileInfo(QCoreApplication::applicationFilePath()).absolutePath()
                                    : QDir::cleanPath(expand(c.start));
    EXPECT_EQ(start, expected_start);
    EXPECT_EQ(title, "ファイル");
    EXPECT_EQ(mode, c.must_exist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    EXPECT_EQ(accept_mode, QFileDialog::AcceptOpen);
    if (!c.must_exist) {
        EXPECT_FALSE(confirm_overwrite);
    }
    EXPECT_FALSE(native);
    EXPECT_EQ(filters, QStringList{"ファイル(*.*) (*)"});
    EXPECT_TRUE(answers.boxes().empty());
    EXPECT_EQ(fields[c.button - 1]->text(), chosen);
    ASSERT_TRUE(f->focusWidget());
    EXPECT_EQ(f->focusWidget()->objectName(), c.focus_after);
    for (int i = 0; i < 4; ++i) {
        if (i != c.button - 1) {
            EXPECT_EQ(fields[i]->text(), expand(c.fields[i]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Browse, Browsing,
    testing::Values(
        Browse{"button1_empty_program_folder", 1, {"", "", "", ""}, "<exe>", true, "filename2"},
        Browse{"button1_bare_name_program_folder", 1, {"a.zip", "", "", ""}, "<exe>", true, "filename2"},
        Browse{"button1_own_folder", 1, {"@/sub/a.zip", "", "", ""}, "@/sub", true, "filename2"},
        Browse{"button2_folder_of_input_1", 2, {"@/sub/a.zip", "", "", ""}, "@/sub", true, "filename3"},
        Browse{"button2_own_text_first", 2, {"@/sub/a.zip", "@/b.zip", "", ""}, "@", true, "filename3"},
        Browse{"button2_input_1_bare_root", 2, {"a.zip", "", "", ""}, "/", true, "filename3"},
        Browse{"button2_bare_own_name_program_folder", 2, {"@/sub/a.zip", "b.zip", "", ""}, "<exe>", true,
               "filename3"},
        Browse{"button3_folder_of_input_2", 3, {"@/a.zip", "@/sub/b.zip", "", ""}, "@/sub", true,
               "fileoutname"},
        Browse{"button3_input_2_empty_folder_of_input_1", 3, {"@/sub/a.zip", "", "", ""}, "@/sub", true,
               "fileoutname"},
        Browse{"button4_only_input_1", 4, {"@/sub/a.zip", "", "", ""}, "@/sub", false, "ButtonStart"},
        Browse{"button4_nearest_above", 4, {"@/a.zip", "b.zip", "@/sub/c.zip", ""}, "@/sub", false,
               "ButtonStart"},
        Browse{"button4_all_empty_root", 4, {"", "", "", ""}, "/", false, "ButtonStart"},
        Browse{"button4_file_at_root", 4, {"", "", "/c.zip", ""}, "/", false, "ButtonStart"}),
    [](const testing::TestParamInfo<Browse>& info) { return std::string(info.param.name); });

TEST_F(MainTest, CancelledBrowseChangesNothingAndShowsNothing)
{
    TMainForm* f = create_shown();
    f->filename2->setText("/tmp/x.zip");
    f->Button4->setFocus();
    file_dialog = [](QFileDialog&) { return int(QDialog::Rejected); };
    ScriptedAnswers answers;
    f->Button2->click();
    EXPECT_EQ(f->filename2->text(), "/tmp/x.zip");
    EXPECT_EQ(f->focusWidget(), f->Button4);
    EXPECT_TRUE(answers.boxes().empty());
}

// The names the dialog's file list shows, once it has read the folder.
QStringList listed(QFileDialog& d)
{
    QStringList names;
    if (auto* view = d.findChild<QListView*>("listView")) {
        const QModelIndex root = view->rootIndex();
        for (int r = 0; r < view->model()->rowCount(root); ++r)
            names << view->model()->index(r, 0, root).data().toString();
    }
    return names;
}

// The real dialog: its one filter lists names without a dot, the output's dialog takes
// a name that does not exist yet, and an input's refuses one.
// A name in a folder that is missing: the dialog opens with its name box empty, not
// with the missing folder's name in it.
TEST_F(MainTest, DialogForANameInAMissingFolderHasAnEmptyNameBox)
{
    TMainForm* f = create_shown();
    f->fileoutname->setText(QString::fromStdString(path("ウンロード/写真集3.iso")));
    QString shown = "unseen";
    file_dialog = [&](QFileDialog& d) {
        d.open();
        if (auto* name = d.findChild<QLineEdit*>("fileNameEdit"))
            shown = name->text();
        d.reject();
        return d.result();
    };
    f->Button4->click();
    EXPECT_EQ(shown, "");
}

TEST_F(MainTest, RealDialogListsEveryFileAndAppliesMustExist)
{
    for (const char* n : {"noext", "a.zip"})
        write_file(path(n), {1});
    TMainForm* f = create_shown();
    f->filename3->setText(QString::fromStdString(path("a.zip")));

    QStringList names;
    file_dialog = [&](QFileDialog& d) {
        d.open();
        EXPECT_TRUE(QTest::qWaitFor([&] { return listed(d).size() >= 2; }));
        names = listed(d);
        auto* name = d.findChild<QLineEdit*>("fileNameEdit");
        name->setText("new.bin");
        QTest::keyClick(name, Qt::Key_Return);
        return d.result();
    };
    f->Button4->click();
    names.sort();
    EXPECT_EQ(names, (QStringList{"a.zip", "noext"}));
    EXPECT_EQ(f->fileoutname->text().toStdString(), path("new.bin"));

    // The dialog refuses a missing name with a warning of its own, then stays open.
    bool warned = false, refused = false;
    file_dialog = [&](QFileDialog& d) {
        d.open();
        auto* watch = new QTimer(&d);
        QObject::connect(watch, &QTimer::timeout, [&] {
            if (auto* box = d.findChild<QMessageBox*>(); box && box->isVisible()) {
                warned = true;
                box->done(QMessageBox::Ok);
            }
        });
        watch->start(5);
        auto* name = d.findChild<QLineEdit*>("fileNameEdit");
        name->setText("missing.bin");
        QTest::keyClick(name, Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return warned; }));
        refused = d.isVisible();
        d.reject();
        return d.result();
    };
    f->filename1->setText(QString::fromStdString(path("a.zip")));
    f->Button1->click();
    EXPECT_TRUE(refused);
    EXPECT_EQ(f->filename1->text().toStdString(), path("a.zip"));
}

// The output's dialog, which takes a name that does not exist yet, refuses one whose
// folder does not exist (or is a file) with its own warning and stays open.
TEST_F(MainTest, OutputDialogRefusesANameInAMissingFolder)
{
    write_file(path("a.zip"), {1});
    TMainForm* f = create_shown();
    f->fileoutname->setText(QString::fromStdString(path("old.bin")));

    std::vector<std::pair<QString, bool>> tries;  // the warning, whether the dialog stayed
    file_dialog = [&](QFileDialog& d) {
        d.open();
        auto* name = d.findChild<QLineEdit*>("fileNameEdit");
        for (const char* typed : {"missing/new.bin", "a.zip/new.bin"}) {
            QString warning;
            auto* watch = new QTimer(&d);
            QObject::connect(watch, &QTimer::timeout, [&] {
                if (auto* box = d.findChild<QMessageBox*>(); box && box->isVisible()) {
                    warning = box->text();
                    box->done(QMessageBox::Ok);
                }
            });
            watch->start(5);
            name->setText(typed);
            QTest::keyClick(name, Qt::Key_Return);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !warning.isEmpty(); })) << typed;
            delete watch;
            tries.emplace_back(warning, d.isVisible());
        }
        name->setText("new.bin");
        QTest::keyClick(name, Qt::Key_Return);
        return d.result();
    };
    ScriptedAnswers answers;
    f->Button4->click();
    ASSERT_EQ(tries.size(), 2u);
    EXPECT_TRUE(tries[0].first.startsWith(QString::fromStdString(path("missing")) + "\n")) << tries[0].first.toStdString();
    EXPECT_TRUE(tries[0].first.contains("ディレクトリが見つかりません")) << tries[0].first.toStdString();
    EXPECT_TRUE(tries[0].second);
    EXPECT_TRUE(tries[1].first.startsWith(QString::fromStdString(path("a.zip")) + "\n"));
    EXPECT_TRUE(tries[1].second);
    EXPECT_EQ(f->fileoutname->text().toStdString(), path("new.bin"));
    EXPECT_TRUE(answers.boxes().empty());
}

// ---------------------------------------------------------------------------
// Dropping

// Sends a drag entering w (a point inside it) and, when it is taken, the drop; then
// lets the window handle it. Returns whether the drag was accepted. Qt hands the drag
// to the first widget from w up that takes it, as it does with a drag from outside.
bool drop_onto(QWidget* w, QMimeData* data)
{
    const QPoint inside = w->rect().center();
    QDragEnterEvent enter(inside, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &enter);
    QDropEvent drop(inside, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &drop);
    QCoreApplication::processEvents();
    return enter.isAccepted();
}

// Files as a file manager offers them: as URLs, and as the same URLs in plain text.
bool drop_files(QWidget* w, const QStringList& names)
{
    QMimeData data;
    QList<QUrl> urls;
    QStringList text;
    for (const QString& n : names) {
        urls << QUrl::fromLocalFile(n);
        text << urls.back().toString();
    }
    data.setUrls(urls);
    data.setText(text.join('\n'));
    return drop_onto(w, &data);
}

struct Drop {
    const char* name;
    const char* before[3];
    QStringList dropped;
    const char* after[3];
};

void PrintTo(const Drop& d, std::ostream* os) { *os << d.name; }

class Dropping : public MainTest, public testing::WithParamInterface<Drop> {};

TEST_P(Dropping, SpreadsNamesOverTheInputFields)
{
    const Drop& d = GetParam();
    TMainForm* f = create();
    QLineEdit* fields[] = {f->filename1, f->filename2, f->filename3};
    for (int i = 0; i < 3; ++i)
        fields[i]->setText(d.before[i]);
    ScriptedAnswers answers;
    EXPECT_TRUE(drop_files(f, d.dropped));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fields[i]->text(), d.after[i]) << i;
    EXPECT_EQ(f->fileoutname->text(), "");  // never filled by a drop
    EXPECT_TRUE(answers.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Drop, Dropping,
    testing::Values(
        Drop{"one_into_empty_window", {"", "", ""}, {"/d/x"}, {"/d/x", "", ""}},
        Drop{"one_fills_second", {"/p", "", ""}, {"/d/x"}, {"/p", "/d/x", ""}},
        Drop{"one_fills_third", {"/p", "/q", ""}, {"/d/x"}, {"/p", "/q", "/d/x"}},
        Drop{"one_into_the_gap", {"/p", "", "/r"}, {"/d/x"}, {"/p", "/d/x", "/r"}},
        Drop{"one_replaces_first_when_full", {"/p", "/q", "/r"}, {"/d/x"}, {"/d/x", "/q", "/r"}},
        Drop{"two_into_empty_window", {"", "", ""}, {"/d/x", "/d/y"}, {"", "/d/x", "/d/y"}},
        Drop{"two_when_only_first_filled", {"/p", "", ""}, {"/d/x", "/d/y"}, {"/p", "/d/x", "/d/y"}},
        Drop{"two_when_only_second_filled", {"", "/q", ""}, {"/d/x", "/d/y"}, {"/d/x", "/q", "/d/y"}},
        Drop{"two_when_first_two_filled", {"/p", "/q", ""}, {"/d/x", "/d/y"}, {"/d/x", "/d/y", ""}},
        Drop{"two_when_full", {"/p", "/q", "/r"}, {"/d/x", "/d/y"}, {"/d/x", "/d/y", "/r"}},
        Drop{"three_replace_all_in_listed_order", {"/p", "", ""}, {"/d/z", "/d/y", "/d/x"},
             {"/d/z", "/d/y", "/d/x"}},
        Drop{"names_as_they_come", {"", "", ""}, {"/データ/壊れた 1.bin"}, {"/データ/壊れた 1.bin", "", ""}}),
    [](const testing::TestParamInfo<Drop>& info) { return std::string(info.param.name); });

TEST_F(MainTest, FourFilesAreRefusedWithTheMessage)
{
    TMainForm* f = create();
    fill("/p", "", "/r", "");
    ScriptedAnswers answers;
    drop_files(f, {"/d/1", "/d/2", "/d/3", "/d/4"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.boxes().empty(); }));
    ASSERT_EQ(answers.boxes().size(), 1u);
    EXPECT_EQ(answers.boxes()[0].text, kTooMany);
    EXPECT_EQ(answers.boxes()[0].flags, unsigned(MB_ICONERROR));
    EXPECT_EQ(f->filename1->text(), "/p");
    EXPECT_EQ(f->filename2->text(), "");
    EXPECT_EQ(f->filename3->text(), "/r");
}

TEST_F(MainTest, DropsOfAnythingButLocalFilesAreRefused)
{
    TMainForm* f = create();
    ScriptedAnswers answers;
    QMimeData web;
    web.setUrls({QUrl("https://example.org/a.zip")});
    EXPECT_FALSE(drop_onto(f, &web));
    QMimeData mixed;
    mixed.setUrls({QUrl::fromLocalFile("/d/x"), QUrl("https://example.org/a.zip")});
    EXPECT_FALSE(drop_onto(f, &mixed));
    QMimeData text;
    text.setText("/d/x");
    EXPECT_FALSE(drop_onto(f, &text));
    EXPECT_EQ(f->filename1->text(), "");
    EXPECT_TRUE(answers.boxes().empty());
}

class DropOnAField : public MainTest, public testing::WithParamInterface<const char*> {};

// A field is where a user naturally drops files: the window's rules hold there too,
// the output field included, and no field takes the names as text.
TEST_P(DropOnAField, FollowsTheWindowsRules)
{
    TMainForm* f = create();
    auto* target = f->findChild<QLineEdit*>(GetParam());
    ASSERT_TRUE(target);
    fill("/p", "", "", "/out");
    ScriptedAnswers answers;
    EXPECT_TRUE(drop_files(target, {"/d/x", "/d/y"}));
    EXPECT_EQ(f->filename1->text(), "/p");
    EXPECT_EQ(f->filename2->text(), "/d/x");
    EXPECT_EQ(f->filename3->text(), "/d/y");
    EXPECT_EQ(f->fileoutname->text(), "/out");
    EXPECT_TRUE(answers.boxes().empty());

    drop_files(target, {"/d/1", "/d/2", "/d/3", "/d/4"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.boxes().empty(); }));
    EXPECT_EQ(answers.texts(), std::vector<std::string>{kTooMany});
    EXPECT_EQ(f->filename1->text(), "/p");
    EXPECT_EQ(f->filename2->text(), "/d/x");
    EXPECT_EQ(f->filename3->text(), "/d/y");
    EXPECT_EQ(f->fileoutname->text(), "/out");

    // A web address is no file: refused, and not typed into the field either.
    QMimeData web;
    web.setUrls({QUrl("https://example.org/a.zip")});
    web.setText("https://example.org/a.zip");
    EXPECT_FALSE(drop_onto(target, &web));
    EXPECT_FALSE(target->text().contains("example.org"));
}

INSTANTIATE_TEST_SUITE_P(Drop, DropOnAField,
                         testing::Values("filename1", "filename2", "filename3", "fileoutname"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Names from an old archive, in Shift_JIS: テスト1.bin ... as bytes that are not UTF-8.
std::string shift_jis(const char* tail) { return std::string("\x83\x65\x83\x58\x83\x67") + tail; }

// A file manager sends a name that is not UTF-8 with its bytes percent-escaped; the
// field shows U+FFFD for them, and the start command opens exactly that file. Once
// the text is edited, the name is what the field shows.
TEST_F(MainTest, DroppedNamesThatAreNotUtf8AreRepairedExactly)
{
    TMainForm* f = create_shown();
    const std::string folder = folders_.dir().toStdString() + "/";
    const std::string names[3] = {folder + shift_jis("1.bin"), folder + shift_jis("2.bin"),
                                  folder + shift_jis("3.bin")};
    const Copies k = make_copies(names[0], names[1], names[2], 100000, {});
    // Qt's own removal of the scratch folder does not see such names.
    struct Unlink {
        const std::string* names;
        ~Unlink()
        {
            for (int i = 0; i < 3; ++i)
                ::unlink(names[i].c_str());
        }
    } unlink_afterwards{names};
    QByteArray uris;
    for (const std::string& n : names)
        uris += "file://" + QByteArray::fromStdString(n).toPercentEncoding("/") + "\r\n";
    ASSERT_TRUE(uris.contains("%83e%83X%83g1.bin"));
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"), uris);
    ASSERT_TRUE(drop_onto(f->filename2, &data));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f->filename3->text().isEmpty(); }));
    EXPECT_EQ(f->filename1->text(), QString::fromStdString(folder) + QStringLiteral("\uFFFDe\uFFFDX\uFFFDg1.bin"));
    EXPECT_EQ(f->filename3->name(), names[2]);
    f->fileoutname->setText(QString::fromStdString(path("修復.bin")));

    accept_confirmation();
    ScriptedAnswers answers;
    f->ButtonStartClick();
    EXPECT_EQ(answers.texts(), std::vector<std::string>{kSuccess});
    EXPECT_EQ(read_file(path("修復.bin")), k.original);

    // Typed into, the field holds what it shows: no file has that name.
    f->filename1->setFocus();
    f->filename1->end(false);
    QTest::keyClicks(f->filename1, "x");
    const std::string typed = f->filename1->text().toStdString();
    EXPECT_EQ(typed, folder + "\xEF\xBF\xBD" "e\xEF\xBF\xBDX\xEF\xBF\xBDg1.binx");
    f->ButtonStartClick();
    EXPECT_EQ(answers.texts(), (std::vector<std::string>{kSuccess, "入力ファイル[1] " + typed + " がありません。"}));
}

// Text dragged onto a field (a name selected in an editor) is the field's own business.
TEST_F(MainTest, TextDroppedOnAFieldIsInserted)
{
    TMainForm* f = create();
    QMimeData text;
    text.setText("/d/typed elsewhere");
    EXPECT_TRUE(drop_onto(f->fileoutname, &text));
    EXPECT_EQ(f->fileoutname->text(), "/d/typed elsewhere");
    EXPECT_EQ(f->filename1->text(), "");
}

// ---------------------------------------------------------------------------
// The window's place

struct Placement {
    const char* name;
    bool stored;
    bool save_pos;
    int left, top;
    bool left_applied, top_applied;
};

void PrintTo(const Placement& p, std::ostream* os) { *os << p.name; }

class Placing : public MainTest, public testing::WithParamInterface<Placement> {};

TEST_P(Placing, SavedEdgesThatFitThePrimaryScreenAreApplied)
{
    const Placement& p = GetParam();
    ASSERT_EQ(QGuiApplication::primaryScreen()->size(), QSize(1920, 1080));
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    // Where the system puts the window by itself.
    const QPoint system = create_shown()->pos();
    TearDown();
    SetUp();

    if (p.stored)
        store(p.save_pos, p.left, p.top);
    TMainForm* f = create_shown();
    // A single edge is applied once the window has been placed and painted.
    const QPoint expected(p.left_applied ? p.left : system.x(), p.top_applied ? p.top : system.y());
    (void)QTest::qWaitFor([&] { return f->pos() == expected; }, 1000);
    EXPECT_EQ(f->pos(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Place, Placing,
    testing::Values(
        Placement{"first_start_system_place", false, true, 0, 0, false, false},
        Placement{"both_fit", true, true, 100, 200, true, true},
        Placement{"origin", true, true, 0, 0, true, true},
        Placement{"preference_off_still_applied", true, false, 300, 250, true, true},
        Placement{"top_2000_ignored_left_kept", true, true, 100, 2000, true, false},
        Placement{"top_last_that_fits", true, true, 100, 1080 - 37, true, true},
        Placement{"top_first_that_does_not", true, true, 100, 1080 - 36, true, false},
        Placement{"left_last_that_fits", true, true, 1920 - 17, 40, true, true},
        Placement{"left_first_that_does_not", true, true, 1920 - 16, 40, false, true},
        Placement{"left_minus_5_ignored", true, true, -5, 40, false, true},
        Placement{"none_recorded", true, true, -1, -1, false, false},
        Placement{"left_on_second_display", true, true, 2000, 300, false, true}),
    [](const testing::TestParamInfo<Placement>& info) { return std::string(info.param.name); });

TEST_F(MainTest, ClosingRecordsThePlaceAndTheNextStartOpensThere)
{
    EXPECT_FALSE(QFileInfo::exists(folders_.config() + "/Orvo"));  // a first start creates nothing
    TMainForm* f = create_shown();
    EXPECT_FALSE(QFileInfo::exists(folders_.config() + "/Orvo"));
    f->move(321, 234);
    f->ButtonQuit->click();
    EXPECT_FALSE(f->isVisible());
    expect_recorded_and_reopened_at(true, QPoint(321, 234));
}

// Switched off in the options dialog: the edges recorded earlier stay and are used.
TEST_F(MainTest, PreferenceSwitchedOffKeepsTheOldPlace)
{
    store(true, 100, 120);
    TMainForm* f = create_shown();
    ASSERT_EQ(f->pos(), QPoint(100, 120));
    when_shown(OptionForm, [] {
        OptionForm->CBwindowpos->setChecked(false);
        OptionForm->ButtonOK->click();
    });
    f->ButtonOption->click();
    EXPECT_FALSE(f->opt->SaveWindowPos);
    EXPECT_TRUE(stored().SaveWindowPos);  // nothing is written until the window closes

    f->move(500, 400);
    f->windowHandle()->close();
    EXPECT_FALSE(f->isVisible());
    expect_recorded_and_reopened_at(false, QPoint(100, 120));
}

TEST_F(MainTest, StoredValueOfWrongTypeIsReportedAndTheWindowOpens)
{
    QDir(folders_.config()).mkpath("Orvo");
    std::ofstream(folders_.config().toStdString() + "/Orvo/trivot.conf") << "[General]\nMainLeft=abc\n";
    ScriptedAnswers answers;
    TMainForm* f = create_shown();
    ASSERT_EQ(answers.boxes().size(), 1u);
    EXPECT_EQ(answers.boxes()[0].flags, unsigned(MB_ICONERROR));
    EXPECT_TRUE(f->isVisible());
}

TEST_F(MainTest, StoreThatCannotBeWrittenDoesNotKeepTheProgramOpen)
{
    TMainForm* f = create_shown();
    // The settings folder is a file now: nothing can be created in it.
    const std::string blocked = folders_.dir().toStdString() + "/not-a-folder";
    write_file(blocked, {1});
    ::setenv("XDG_CONFIG_HOME", blocked.c_str(), 1);
    ScriptedAnswers answers;
    f->ButtonQuit->click();
    EXPECT_FALSE(f->isVisible());
    EXPECT_TRUE(answers.boxes().empty());
}

}  // namespace
