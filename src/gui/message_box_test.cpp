// SPDX-License-Identifier: MIT
// The message boxes: the real ones (icons, buttons, which keys answer) and the seam
// that answers them in tests, both reached as the forms reach them, through
// Application.
#include "message_box.h"
#include "guitest.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "application.h"
#include "text/texts.h"

namespace {

QMessageBox* shown_box()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Runs act on the next message box once it is on the screen, from inside its exec().
void when_box_shown(std::function<void(QMessageBox*)> act)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QMessageBox* box = shown_box()) {
            timer->stop();
            timer->deleteLater();
            act(box);
        }
    });
    timer->start(5);
}

void press(QMessageBox* box, Qt::Key key)
{
    QWidget* target = box->focusWidget() ? box->focusWidget() : box;
    QTest::keyClick(target, key);
}

QPushButton* button_with(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == text)
            return qobject_cast<QPushButton*>(b);
    }
    return nullptr;
}

// A name of 200 characters under folders, as long names on a USB stick are.
std::string long_path()
{
    std::string path = "/media/usb/ダウンロード";
    for (int i = 0; QString::fromStdString(path).size() < 180; ++i)
        path += "/写真集" + std::to_string(2020 + i) + "年夏の旅行-北海道と東北";
    path += "/disk-image-copy.iso";
    return path;
}

// The words no line may end inside, and that every line is no wider than room.
void expect_broken_well(const QStringList& lines, const QString& text, const QFontMetrics& metrics, int room)
{
    for (const QString& line : lines)
        EXPECT_LE(metrics.horizontalAdvance(line), room) << line.toStdString();
    for (const char* word : {"バイト不一致", "置き換えられました。", "実行中に変更されました。"}) {
        if (!text.contains(QString::fromUtf8(word)))
            continue;
        bool whole = false;
        for (const QString& line : lines)
            whole = whole || line.contains(QString::fromUtf8(word));
        EXPECT_TRUE(whole) << word << " is broken in\n" << lines.join(u'\n').toStdString();
    }
    // Nothing lost or added but the spaces a line break takes.
    QString joined = lines.join(QString());
    QString original = text;
    joined.remove(u' ');
    original.remove(u' ').remove(u'\n');
    EXPECT_EQ(joined, original);
}

}  // namespace

// Where lines break, measured by characters: at "\n", at the last space or "/" in a
// name that fits, inside a run only when the run alone is too wide.
TEST(BreakLines, BreaksAtTheLastPlaceThatFits)
{
    struct Row {
        const char* text;
        int max_width;
        QStringList lines;
    };
    const Row rows[] = {
        {"abc def", 10, {"abc def"}},
        {"ab\n\ncd", 10, {"ab", "", "cd"}},
        {"出力ファイル abc が削除されました。", 12, {"出力ファイル abc", "が削除されました。"}},
        // A path breaks between its folders; the sentence after it stays whole.
        {"出力ファイル /home/user/data/disk.iso が置き換えられました。", 20,
         {"出力ファイル /home/user/", "data/disk.iso", "が置き換えられました。"}},
        // A "/" that starts or ends a name is no place to break.
        {"488MB /4,096MB", 8, {"488MB", "/4,096MB"}},
        {"a/ b", 2, {"a/", "b"}},
        // A run wider than the line by itself, and what follows it.
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"abcdefgh ij", 5, {"abcde", "fgh", "ij"}},
        {"置き換えられました。 x", 5, {"置き換えら", "れました。", "x"}},
        // Leading spaces stay; the spaces at a break go.
        {"  abc def", 6, {"  abc", "def"}},
        {"abc   def", 4, {"abc", "def"}},
        // A character is never split, even when it alone is too wide.
        {"\U0001F600\U0001F600\U0001F600", 3, {"\U0001F600", "\U0001F600", "\U0001F600"}},
        {"\U0001F600\U0001F600", 1, {"\U0001F600", "\U0001F600"}},
    };
    const auto by_characters = [](const QString& line) { return int(line.size()); };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(break_lines(QString::fromUtf8(row.text), by_characters, row.max_width), row.lines);
    }
}

// The real messages with a long name, measured in the font of a box.
TEST(BreakLines, RealMessagesInTheBoxFont)
{
    QMessageBox box;
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_TRUE(label);
    const QFontMetrics metrics = label->fontMetrics();
    const std::string path = long_path();
    const std::string texts_[] = {
        texts::output_replaced(path),
        texts::input_changed(1, path),
        texts::filled_bytes(1234567) + "\n" + texts::lost_line(0, path, 1234567),
    };
    const int room = 380;
    for (const std::string& t : texts_) {
        const QString text = QString::fromStdString(t);
        const QStringList lines =
            break_lines(text, [&](const QString& line) { return metrics.horizontalAdvance(line); }, room);
        EXPECT_GT(lines.size(), 2);
        expect_broken_well(lines, text, metrics, room);
    }
}

// A box with a long name comes up no wider than a box ever was, its text on lines that
// each fit it, broken at the name's folders and never inside a word. A short text is
// shown as it is given.
TEST(MessageBox, LongNamesBreakBetweenFoldersAndFit)
{
    const QString text = QString::fromStdString(texts::output_replaced(long_path()));
    QString shown;
    bool word_wrap = true;
    int label_width = 0, box_width = 0, screen_width = 0;
    QFontMetrics metrics(QApplication::font());
    when_box_shown([&](QMessageBox* box) {
        QTest::qWait(50);  // the box settles its size once shown
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        shown = box->text();
        word_wrap = label->wordWrap();
        label_width = label->contentsRect().width();
        box_width = box->width();
        screen_width = box->screen()->availableGeometry().width();
        metrics = label->fontMetrics();
        box->defaultButton()->click();
    });
    Application->MessageBox(text.toStdString(), "trivot", MB_ICONERROR);
    EXPECT_FALSE(word_wrap);
    EXPECT_LE(box_width, qMin(screen_width / 2, 500));
    const QStringList lines = shown.split(u'\n');
    EXPECT_GT(lines.size(), 2);
    expect_broken_well(lines, text, metrics, label_width);
    EXPECT_TRUE(lines.front().endsWith(u'/')) << lines.front().toStdString();
}

// What a real box looks like and which of its buttons it has.
TEST(MessageBox, ShowsTextCaptionIconAndButtonsOfItsFlags)
{
    struct Row {
        unsigned flags;
        QMessageBox::Icon icon;
        QStringList buttons;
    };
    const Row rows[] = {
        {MB_ICONERROR, QMessageBox::Critical, {"OK"}},
        {MB_ICONINFORMATION, QMessageBox::Information, {"OK"}},
        {MB_YESNO | MB_ICONERROR, QMessageBox::Critical, {"はい(&Y)", "いいえ(&N)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags);
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
        QString default_button;
        when_box_shown([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
            default_button = box->defaultButton() ? box->defaultButton()->text() : QString();
            box->defaultButton()->click();
        });
        Application->MessageBox("入力ファイル <a&b> がありません。", "trivot", row.flags);
        EXPECT_EQ(title, "trivot");
        EXPECT_EQ(text, "入力ファイル <a&b> がありません。");
        EXPECT_EQ(icon, row.icon);
        buttons.sort();
        QStringList expected = row.buttons;
        expected.sort();
        EXPECT_EQ(buttons, expected);
        EXPECT_EQ(default_button, row.buttons.first());
    }
}

// The stop question decides whether 0xFF is written: only a button may answer it.
struct AnswerCase {
    const char* name;
    unsigned flags;
    std::vector<Qt::Key> ignored_keys;  // pressed first; the box must stay up
    bool try_close;                     // then the close box; the box must stay up
    std::function<void(QMessageBox*)> answer;
    int expected;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class Answering : public testing::TestWithParam<AnswerCase> {};

TEST_P(Answering, OnlyTheRightInputsAnswer)
{
    const AnswerCase& c = GetParam();
    // The program's window has the keyboard, as when the user started what asks.
    QWidget window;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    bool stayed_up = true;
    bool answered = false;
    bool active = false;
    when_box_shown([&](QMessageBox* box) {
        for (Qt::Key key : c.ignored_keys) {
            press(box, key);
            stayed_up = stayed_up && box->isVisible();
        }
        if (c.try_close) {
            box->close();
            stayed_up = stayed_up && box->isVisible();
        }
        // Accelerators reach only the active window.
        active = QTest::qWaitForWindowActive(box);
        c.answer(box);
        // Should the answer not have ended the box, end it rather than hang the test.
        answered = QTest::qWaitFor([box] { return !box->isVisible(); });
        if (!answered)
            box->buttons().first()->click();
    });
    const int result = Application->MessageBox("多数決に失敗しました。中止しますか？", "trivot", c.flags);
    ASSERT_TRUE(answered) << (active ? "" : "the box never became the active window");
    EXPECT_EQ(result, c.expected);
    EXPECT_TRUE(stayed_up);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, Answering,
    testing::Values(
        AnswerCase{"yesno_enter_is_yes", MB_YESNO | MB_ICONERROR, {}, false,
                   [](QMessageBox* b) { press(b, Qt::Key_Return); }, IDYES},
        AnswerCase{"yesno_no_button", MB_YESNO | MB_ICONERROR, {}, false,
                   [](QMessageBox* b) { button_with(b, "いいえ(&N)")->click(); }, IDNO},
        AnswerCase{"yesno_esc_and_close_box_ignored", MB_YESNO | MB_ICONERROR, {Qt::Key_Escape},
                   true, [](QMessageBox* b) { button_with(b, "いいえ(&N)")->click(); }, IDNO},
        AnswerCase{"yesno_alt_n", MB_YESNO | MB_ICONERROR, {}, false,
                   [](QMessageBox* b) {
                       QTest::keyClick(b->focusWidget(), Qt::Key_N, Qt::AltModifier);
                   },
                   IDNO},
        // Ended by the system without an answer: a stop, never a No.
        AnswerCase{"yesno_hidden_is_yes", MB_YESNO | MB_ICONERROR, {}, false,
                   [](QMessageBox* b) { b->hide(); }, IDYES},
        AnswerCase{"yesno_rejected_is_yes", MB_YESNO | MB_ICONERROR, {}, false,
                   [](QMessageBox* b) { b->reject(); }, IDYES},
        AnswerCase{"yesno_done_is_yes", MB_YESNO | MB_ICONERROR, {}, false,
                   [](QMessageBox* b) { b->done(QMessageBox::No); }, IDYES},
        AnswerCase{"ok_by_esc", MB_ICONERROR, {}, false,
                   [](QMessageBox* b) { press(b, Qt::Key_Escape); }, IDOK},
        AnswerCase{"ok_by_close_box", MB_ICONINFORMATION, {}, false,
                   [](QMessageBox* b) { b->close(); }, IDOK}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// A box that comes up while another program has the keyboard (whether it takes the
// focus is the window manager's part, seen end to end): a key that arrives at once (typed for that program) answers nothing, neither
// Return on the default Yes nor an accelerator. A button still answers.
TEST(Background, KeysAtOnceAnswerNothing)
{
    ASSERT_FALSE(QApplication::activeWindow());
    bool stayed_up = false;
    when_box_shown([&](QMessageBox* box) {
        press(box, Qt::Key_Return);
        QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Y, Qt::AltModifier);
        stayed_up = box->isVisible();
        button_with(box, "いいえ(&N)")->click();
    });
    const int result = Application->MessageBox("多数決に失敗しました。中止しますか？", "trivot", MB_YESNO | MB_ICONERROR);
    EXPECT_TRUE(stayed_up);
    EXPECT_EQ(result, IDNO);
}

// The box of the stop question with its check box: unticked when it comes up; the
// answer and the box as they were when a button was pressed.
struct SameAnswerCase {
    const char* name;
    bool tick;
    const char* button;  // "はい(&Y)" or "いいえ(&N)", or nullptr: hidden without an answer
    int expected;
    bool same_for_rest;
};

void PrintTo(const SameAnswerCase& c, std::ostream* os) { *os << c.name; }

class SameAnswer : public testing::TestWithParam<SameAnswerCase> {};

TEST_P(SameAnswer, CheckBoxGoesWithTheAnswer)
{
    const SameAnswerCase& c = GetParam();
    QString box_text;
    bool unticked_at_first = false;
    when_box_shown([&](QMessageBox* box) {
        QCheckBox* same = box->checkBox();
        ASSERT_TRUE(same);
        box_text = same->text();
        unticked_at_first = !same->isChecked();
        if (c.tick)
            same->click();
        if (c.button)
            button_with(box, c.button)->click();
        else
            box->hide();
    });
    bool same_for_rest = !c.same_for_rest;
    const int answer = Application->MessageBox("多数決に失敗しました。中止しますか？\n位置: 1,000 (0x3E8)", "trivot",
                                               MB_YESNO | MB_ICONERROR, &same_for_rest);
    EXPECT_EQ(box_text, kSameAnswer);
    EXPECT_EQ(box_text, "以降の位置にも同じように答える");
    EXPECT_TRUE(unticked_at_first);
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(same_for_rest, c.same_for_rest);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, SameAnswer,
    testing::Values(SameAnswerCase{"no", false, "いいえ(&N)", IDNO, false},
                    SameAnswerCase{"ticked_no", true, "いいえ(&N)", IDNO, true},
                    SameAnswerCase{"ticked_yes", true, "はい(&Y)", IDYES, true},
                    SameAnswerCase{"ticked_then_hidden", true, nullptr, IDYES, false}),
    [](const testing::TestParamInfo<SameAnswerCase>& info) { return std::string(info.param.name); });

// The plain Yes/No box and the OK boxes have no check box.
TEST(MessageBox, OnlyTheAskingOverloadOffersTheCheckBox)
{
    for (const unsigned flags : {unsigned(MB_YESNO | MB_ICONERROR), unsigned(MB_ICONERROR)}) {
        bool had_box = true;
        when_box_shown([&](QMessageBox* box) {
            had_box = box->checkBox() != nullptr;
            box->defaultButton()->click();
        });
        Application->MessageBox("q", "trivot", flags);
        EXPECT_FALSE(had_box) << flags;
    }
}

TEST(ScriptedAnswers, AnswersWithoutShowingAndRecords)
{
    ScriptedAnswers answers({IDNO, IDOK, IDYES});
    int seen_by_hook = 0;
    answers.on_box = [&](const ShownBox&) {
        ++seen_by_hook;
        EXPECT_EQ(shown_box(), nullptr);
    };
    EXPECT_EQ(Application->MessageBox("q1", "trivot", MB_YESNO | MB_ICONERROR), IDNO);
    // An OK box uses up a scripted IDOK ...
    EXPECT_EQ(Application->MessageBox("e1", "trivot", MB_ICONERROR), IDOK);
    // ... but never an answer meant for a question.
    EXPECT_EQ(Application->MessageBox("e2", "trivot", MB_ICONERROR), IDOK);
    EXPECT_EQ(Application->MessageBox("q2", "trivot", MB_YESNO | MB_ICONERROR), IDYES);
    EXPECT_EQ(Application->MessageBox("i1", "cap", MB_ICONINFORMATION), IDOK);
    EXPECT_EQ(answers.texts(), (std::vector<std::string>{"q1", "e1", "e2", "q2", "i1"}));
    EXPECT_EQ(answers.boxes().back().caption, "cap");
    EXPECT_EQ(answers.boxes().back().flags, unsigned(MB_ICONINFORMATION));
    EXPECT_EQ(seen_by_hook, 5);
}

TEST(ScriptedAnswers, TicksTheCheckBoxOfBoxesThatOfferIt)
{
    ScriptedAnswers answers({IDNO, ticked(IDNO), ticked(IDYES)});
    bool same = true;
    EXPECT_EQ(Application->MessageBox("q1", "trivot", MB_YESNO | MB_ICONERROR, &same), IDNO);
    EXPECT_FALSE(same);
    EXPECT_EQ(Application->MessageBox("q2", "trivot", MB_YESNO | MB_ICONERROR, &same), IDNO);
    EXPECT_TRUE(same);
    EXPECT_EQ(Application->MessageBox("q3", "trivot", MB_YESNO | MB_ICONERROR, &same), IDYES);
    EXPECT_TRUE(same);
    ASSERT_EQ(answers.boxes().size(), 3u);
    EXPECT_TRUE(answers.boxes()[0].offered_same_answer);
}

TEST(ScriptedAnswers, InnerScriptHandsBackToOuter)
{
    ScriptedAnswers outer({IDYES});
    {
        ScriptedAnswers inner({IDNO});
        EXPECT_EQ(Application->MessageBox("inner", "trivot", MB_YESNO | MB_ICONERROR), IDNO);
    }
    EXPECT_EQ(Application->MessageBox("outer", "trivot", MB_YESNO | MB_ICONERROR), IDYES);
    EXPECT_EQ(outer.texts(), std::vector<std::string>{"outer"});
}
