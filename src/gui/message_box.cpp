#include "message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace {

ScriptedAnswers* g_script = nullptr;  // the innermost live script

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The box of the one question that decides what is written (stop, or write 0xFF and
// go on): only a button answers it, never a stray Esc or the close box; and only the
// No button means No.
class AnswerBox : public QMessageBox {
public:
    explicit AnswerBox(QWidget* parent) : QMessageBox(parent)
    {
        connect(this, &QMessageBox::buttonClicked, this, [this](QAbstractButton* b) { answered = b; });
    }
    bool must_answer = false;
    QAbstractButton* answered = nullptr;  // the button the user pressed, if any

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if (must_answer && e->key() == Qt::Key_Escape) {
            e->accept();
            return;
        }
        QMessageBox::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent* e) override
    {
        if (must_answer) {
            e->ignore();
            return;
        }
        QMessageBox::closeEvent(e);
    }
};

// While alive, and for its first second once shown, no key reaches the box: a key
// typed for another program just as the box came up must not answer it. The guard
// sits on the application, since the key goes to whichever button has the focus
// and a mnemonic comes as a shortcut.
class KeyGuard : public QObject {
public:
    explicit KeyGuard(QWidget* box) : box_(box) { qApp->installEventFilter(this); }
    ~KeyGuard() override { qApp->removeEventFilter(this); }
    KeyGuard(const KeyGuard&) = delete;
    KeyGuard& operator=(const KeyGuard&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            if (watched == box_ && !shown_.isValid()) {
                shown_.start();
                // A window manager may flag the modal box rather than the window
                // beneath it.
                QTimer::singleShot(0, box_, [box = box_] {
                    if (QWindow* window = box->windowHandle())
                        window->alert(0);
                });
            }
            return false;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
            break;
        default:
            return false;
        }
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || w->window() != box_)
            return false;
        if (shown_.isValid() && shown_.elapsed() >= kDeafMs)
            return false;
        event->accept();
        return true;
    }

private:
    static constexpr qint64 kDeafMs = 1000;
    QWidget* const box_;
    QElapsedTimer shown_;  // since the box was shown; invalid before
};

// Whether the keyboard is in one of the program's windows. Qt's own idea of the active
// window can lag behind the X server's: a window manager that moves the focus to
// another program may not tell a window that lost it. On X the server is asked where
// the input focus is; elsewhere Qt's idea holds.
bool keyboard_is_ours()
{
    if (!QApplication::activeWindow())
        return false;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return true;
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (!focus)
        return true;
    xcb_window_t w = focus->focus;
    std::free(focus);
    QSet<xcb_window_t> ours;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->internalWinId())
            ours.insert(static_cast<xcb_window_t>(top->internalWinId()));
    // The focus may sit in a child of a window: walk up to the root.
    for (int depth = 0; w != XCB_NONE && w != XCB_INPUT_FOCUS_POINTER_ROOT && depth < 32; ++depth) {
        if (ours.contains(w))
            return true;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!tree)
            break;
        const xcb_window_t parent = tree->parent;
        const bool at_root = parent == tree->root || parent == XCB_NONE;
        std::free(tree);
        if (at_root)
            break;
        w = parent;
    }
    return false;
}

// A place a line may end: the line holds the text up to end, the next begins at next
// (after the spaces a line drops).
struct LineEnd {
    qsizetype end;
    qsizetype next;
};

// Returns the places where a line of paragraph may end, in order: each run of spaces,
// and just after each "/" that has characters of the name on both sides.
std::vector<LineEnd> line_ends(const QString& paragraph)
{
    std::vector<LineEnd> out;
    const qsizetype n = paragraph.size();
    for (qsizetype i = 0; i < n;) {
        if (paragraph[i] == u' ') {
            qsizetype j = i;
            while (j < n && paragraph[j] == u' ')
                ++j;
            out.push_back({i, j});
            i = j;
            continue;
        }
        if (paragraph[i] == u'/' && i > 0 && paragraph[i - 1] != u' ' && i + 1 < n && paragraph[i + 1] != u' ')
            out.push_back({i + 1, i + 1});
        ++i;
    }
    return out;
}

void break_paragraph(const QString& paragraph, const std::function<int(const QString&)>& width, int max_width,
                     QStringList& lines)
{
    const std::vector<LineEnd> ends = line_ends(paragraph);
    const qsizetype n = paragraph.size();
    qsizetype start = 0;
    const auto fits = [&](qsizetype end) { return width(paragraph.mid(start, end - start)) <= max_width; };
    while (start < n && !fits(n)) {
        std::optional<LineEnd> last_fitting;
        qsizetype run_end = n;  // where the first run of the line ends
        for (const LineEnd& e : ends) {
            if (e.end <= start)
                continue;  // a line that would be empty or leading spaces, which stay
            if (!fits(e.end)) {
                run_end = e.end;
                break;
            }
            last_fitting = e;
        }
        if (last_fitting) {
            lines << paragraph.mid(start, last_fitting->end - start);
            start = last_fitting->next;
            if (start == n)
                return;  // only the spaces after the last line were left
            continue;
        }
        // One run wider than the line by itself: broken between characters, as late as
        // fits. run_end never fits, so this ends before it.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, paragraph);
        graphemes.setPosition(start);
        qsizetype cut = graphemes.toNextBoundary();
        for (qsizetype next = graphemes.toNextBoundary(); next != -1 && next < run_end && fits(next);
             next = graphemes.toNextBoundary())
            cut = next;
        lines << paragraph.mid(start, cut - start);
        start = cut;
        if (start == n)
            return;  // one character wider than the line was the last
    }
    lines << paragraph.mid(start);
}

// QMessageBox wraps a text wider than its usual width itself, wherever Qt's line
// breaking allows, which in Japanese is between any two characters. Such a text is
// given to the box already broken into lines that fit that width, so that it keeps
// its word wrap off and its width stays within what it was; a text that fits is
// left alone, and the box looks as it always did.
void break_long_text(QMessageBox& box, const QString& text)
{
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    if (!label || !screen || !box.layout())
        return;
    // The width up to which QMessageBox keeps a text on unwrapped lines.
    const int usual_width = qMin(screen->availableGeometry().width() / 2, 500);
    label->setWordWrap(false);
    box.layout()->activate();
    const int whole = box.layout()->totalMinimumSize().width();
    if (whole <= usual_width)
        return;
    // Wider than the usual width, the text is what makes the box as wide as it is.
    const int room = usual_width - (whole - label->minimumSizeHint().width());
    const QFontMetrics metrics = label->fontMetrics();
    const auto measure = [&metrics](const QString& line) { return metrics.horizontalAdvance(line); };
    box.setText(break_lines(text, measure, room).join(u'\n'));
}

}  // namespace

QStringList break_lines(const QString& text, const std::function<int(const QString&)>& width, int max_width)
{
    QStringList lines;
    for (const QString& paragraph : text.split(u'\n'))
        break_paragraph(paragraph, width, max_width, lines);
    return lines;
}

const char* const kSameAnswer = "以降の位置にも同じように答える";

int message_box(const std::string& text, const std::string& caption, unsigned flags, bool* same_for_rest,
                QWidget* owner)
{
    const bool yesno = (flags & 0xF) == MB_YESNO;
    if (!yesno)
        same_for_rest = nullptr;
    if (same_for_rest)
        *same_for_rest = false;
    if (g_script)
        return g_script->answer({text, caption, flags, same_for_rest != nullptr}, same_for_rest);

    QWidget* parent = QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    // Another program has the keyboard: the box must not take it from there. The
    // window asks for the user's attention instead (the taskbar flashes).
    const bool in_background = !keyboard_is_ours();
    if (!parent)
        parent = owner;

    AnswerBox box(parent);
    box.setWindowTitle(qs(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(qs(text));
    if (flags & MB_ICONERROR)
        box.setIcon(QMessageBox::Critical);
    else if (flags & MB_ICONINFORMATION)
        box.setIcon(QMessageBox::Information);

    QAbstractButton* no = nullptr;
    QCheckBox* same = nullptr;
    if (yesno) {
        box.must_answer = true;
        box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        QPushButton* y = box.addButton(QMessageBox::Yes);
        QPushButton* n = box.addButton(QMessageBox::No);
        y->setText(QStringLiteral("はい(&Y)"));
        n->setText(QStringLiteral("いいえ(&N)"));
        box.setDefaultButton(y);
        no = n;
        if (same_for_rest) {
            same = new QCheckBox(QString::fromUtf8(kSameAnswer));
            same->setObjectName(QStringLiteral("CBsameanswer"));
            box.setCheckBox(same);
        }
    } else {
        QPushButton* ok = box.addButton(QMessageBox::Ok);
        ok->setText(QStringLiteral("OK"));
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
    }
    std::optional<KeyGuard> deaf;
    if (in_background) {
        box.setAttribute(Qt::WA_ShowWithoutActivating);
        // A window manager may still hand a new modal box the focus: for its first
        // second the box does not take it at all, then it can be clicked into.
        box.setWindowFlag(Qt::WindowDoesNotAcceptFocus);
        QTimer::singleShot(1000, &box, [&box] {
            if (QWindow* window = box.windowHandle())
                window->setFlag(Qt::WindowDoesNotAcceptFocus, false);
        });
        // Not QApplication::alert, which believes Qt's idea of the active window.
        if (QWindow* window = owner ? owner->window()->windowHandle() : nullptr)
            window->alert(0);
        deaf.emplace(&box);
    }
    break_long_text(box, qs(text));
    box.exec();
    deaf.reset();
    if (!yesno)
        return IDOK;
    // A box ended without an answer (the session closing, the box hidden by the
    // system) stops the run rather than write 0xFF on nobody's word.
    if (!box.answered)
        return IDYES;
    if (same)
        *same_for_rest = same->isChecked();
    return box.answered == no ? IDNO : IDYES;
}

ScriptedAnswers::ScriptedAnswers(std::vector<ScriptedAnswer> answers)
    : answers_(std::move(answers)), previous_(g_script)
{
    g_script = this;
}

ScriptedAnswers::~ScriptedAnswers() { g_script = previous_; }

std::vector<std::string> ScriptedAnswers::texts() const
{
    std::vector<std::string> out;
    for (const ShownBox& b : boxes_)
        out.push_back(b.text);
    return out;
}

int ScriptedAnswers::answer(const ShownBox& box, bool* same_for_rest)
{
    boxes_.push_back(box);
    if (on_box)
        on_box(box);  // box, not boxes_.back(): on_box may bring up further boxes
    if ((box.flags & 0xF) != MB_YESNO) {
        if (next_ < answers_.size() && answers_[next_].id == IDOK)
            ++next_;
        return IDOK;
    }
    if (next_ >= answers_.size() || (answers_[next_].id != IDYES && answers_[next_].id != IDNO))
        qFatal("ScriptedAnswers: no Yes/No answer scripted for \"%s\"", box.text.c_str());
    const ScriptedAnswer& a = answers_[next_++];
    if (a.same_for_rest && !same_for_rest)
        qFatal("ScriptedAnswers: \"%s\" has no check box to tick", box.text.c_str());
    if (same_for_rest)
        *same_for_rest = a.same_for_rest;
    return a.id;
}
