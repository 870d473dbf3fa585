#include "platform.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <unistd.h>

#include <climits>
#include <cstdio>

namespace {

TApplication g_application;
ScriptedAnswers* g_script = nullptr;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The box of the one question that decides what is written (stop, or write 0xFF and
// go on): only a button answers it, never a stray Esc or the close box.
class AnswerBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool must_answer = false;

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

TApplication* Application = &g_application;

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags)
{
    if (g_script)
        return g_script->answer({text, caption, flags});

    const bool yesno = (flags & 0xF) == MB_YESNO;
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    if (!parent)
        parent = main_form_;

    AnswerBox box(parent);
    box.setWindowTitle(qs(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(qs(text));
    if (flags & MB_ICONERROR)
        box.setIcon(QMessageBox::Critical);
    else if (flags & MB_ICONINFORMATION)
        box.setIcon(QMessageBox::Information);

    QAbstractButton* yes = nullptr;
    if (yesno) {
        box.must_answer = true;
        box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        QPushButton* y = box.addButton(QMessageBox::Yes);
        QPushButton* n = box.addButton(QMessageBox::No);
        y->setText(QStringLiteral("はい(&Y)"));
        n->setText(QStringLiteral("いいえ(&N)"));
        box.setDefaultButton(y);
        yes = y;
    } else {
        QPushButton* ok = box.addButton(QMessageBox::Ok);
        ok->setText(QStringLiteral("OK"));
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
    }
    box.exec();
    if (!yesno)
        return IDOK;
    return box.clickedButton() == yes ? IDYES : IDNO;
}

void TApplication::ProcessMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::string TApplication::ExeName() const
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath().toStdString();
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void TApplication::ShowException(const std::exception& e)
{
    // Without an application object there is nothing to show a box with.
    if (!QCoreApplication::instance()) {
        std::fprintf(stderr, "%s: %s\n", Title.c_str(), e.what());
        return;
    }
    MessageBox(e.what(), Title, MB_ICONERROR);
}

int TApplication::Run()
{
    if (!main_form_)
        return 0;
    main_form_->show();
    return QApplication::exec();
}

bool TrivotApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Application->ShowException(e);
    }
    return false;
}

ScriptedAnswers::ScriptedAnswers(std::vector<int> answers)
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

int ScriptedAnswers::answer(const ShownBox& box)
{
    boxes_.push_back(box);
    if (on_box)
        on_box(box);  // box, not boxes_.back(): on_box may bring up further boxes
    if ((box.flags & 0xF) != MB_YESNO) {
        if (next_ < answers_.size() && answers_[next_] == IDOK)
            ++next_;
        return IDOK;
    }
    if (next_ >= answers_.size() || (answers_[next_] != IDYES && answers_[next_] != IDNO))
        qFatal("ScriptedAnswers: no Yes/No answer scripted for \"%s\"", box.text.c_str());
    return answers_[next_++];
}

QFont form_font()
{
    QFont f;
    f.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"),
                   QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans JP")});
    f.setPixelSize(12);
    return f;
}

QFont fixed_font(int pixel_size)
{
    QFont f;
    f.setFamilies({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic"),
                   QStringLiteral("Noto Sans Mono CJK JP"), QStringLiteral("Noto Sans CJK JP")});
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPixelSize(pixel_size);
    return f;
}

TLabel::TLabel(QWidget* parent, const char* name, int left, int top, int width, int height,
               Alignment alignment)
    : QLabel(parent), alignment_(alignment), anchor_(alignment == RightJustify ? left + width : left)
{
    setObjectName(QString::fromLatin1(name));
    setTextFormat(Qt::PlainText);
    setAlignment((alignment == RightJustify ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    setGeometry(left, top, width, height);
}

void TLabel::setCaption(const std::string& text)
{
    setText(qs(text));
    adjustBounds();
}

void TLabel::adjustBounds()
{
    const QSize hint = sizeHint();
    const int left = alignment_ == RightJustify ? anchor_ - hint.width() : anchor_;
    setGeometry(left, y(), hint.width(), hint.height());
}
