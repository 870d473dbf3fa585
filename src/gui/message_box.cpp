#include "message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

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

}  // namespace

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
    box.exec();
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
