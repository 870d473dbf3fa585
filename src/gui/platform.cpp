#include "platform.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTranslator>
#include <QTreeView>
#include <QWindow>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

TApplication g_application;
ScriptedAnswers* g_script = nullptr;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Qt's own dialogs keep their history, last folder and view in a settings file of
// Qt's (QtProject.conf, in the user's and the system's configuration folders); the
// program keeps no state but its own settings file, which names its file outright and
// so does not go through these folders. They are put under /dev/null, where no file
// can ever be: Qt reads nothing there, and gives up writing before it creates so much
// as a lock file.
void keep_qt_settings_nowhere()
{
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
}

// The file list's columns as a Japanese system shows them. Qt writes the size and the
// date in the system's locale, whatever the program's, and calls a folder "Folder";
// the other texts of its list come from its Japanese catalogue or the MIME database.
class JapaneseFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    enum Column { Name, Size, Type, Modified };

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || !index.isValid())
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        const QFileInfo info = files->fileInfo(source);
        const QLocale japanese;  // the default locale, Japanese once Initialize has run
        switch (index.column()) {
        case Size:
            if (info.isDir())
                return QString();
            return japanese.formattedDataSize(files->size(source));
        case Type:
            if (info.isRoot())
                return QStringLiteral("ドライブ");
            if (info.isDir())
                return QStringLiteral("フォルダ");
            break;
        case Modified:
            return japanese.toString(files->lastModified(source), QLocale::ShortFormat);
        default:
            break;
        }
        return QIdentityProxyModel::data(index, role);
    }
};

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

TApplication* Application = &g_application;
const char* const kSameAnswer = "以降の位置にも同じように答える";

void TApplication::Initialize()
{
    static bool done = false;
    if (done || !QCoreApplication::instance())
        return;
    done = true;

    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    // Dates and sizes in the file dialog as a Japanese system writes them.
    QLocale::setDefault(japanese);
    // Debian's qt6-translations-l10n; without it Qt's texts stay English.
    auto* qt = new QTranslator(QCoreApplication::instance());
    if (qt->load(japanese, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    keep_qt_settings_nowhere();
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags)
{
    return MessageBox(text, caption, flags, nullptr);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags,
                             bool* same_for_rest)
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
        parent = main_form_;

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

TOpenDialog::TOpenDialog(QWidget* parent, const QString& caption, const QString& folder)
    : QFileDialog(parent, caption, folder)
{
    // Qt's own dialog: it looks alike on every desktop and speaks Qt's Japanese.
    setOption(QFileDialog::DontUseNativeDialog);
    setProxyModel(new JapaneseFileColumns(this));
    // Qt would restore the columns' widths from its settings, which it no longer keeps:
    // wide enough for a whole date and a size, the rest for the names.
    if (auto* list = findChild<QTreeView*>(QStringLiteral("treeView"))) {
        const QFontMetrics m(list->font());
        const int pad = 3 * m.averageCharWidth();
        QHeaderView* header = list->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(JapaneseFileColumns::Name, QHeaderView::Stretch);
        header->resizeSection(JapaneseFileColumns::Size, m.horizontalAdvance(QStringLiteral("1,023.99 KiB")) + pad);
        header->resizeSection(JapaneseFileColumns::Type, m.horizontalAdvance(QStringLiteral("アーカイブファイル")) + pad);
        header->resizeSection(JapaneseFileColumns::Modified,
                              m.horizontalAdvance(QStringLiteral("2000/00/00 00:00")) + pad);
    }
}

void TOpenDialog::accept()
{
    // An existing file's folder exists; for a new name (the output) the dialog itself
    // would take any folder, and the run would only later fail to create the file.
    if (fileMode() == QFileDialog::AnyFile) {
        const QStringList chosen = selectedFiles();
        if (!chosen.isEmpty() && !chosen.first().isEmpty()) {
            const QFileInfo name(chosen.first());
            if (!name.isDir() && !QFileInfo(name.absolutePath()).isDir()) {
                QMessageBox::warning(this, windowTitle(),
                                     QFileDialog::tr("%1\nDirectory not found.\nPlease verify the "
                                                     "correct directory name was given.")
                                         .arg(QDir::toNativeSeparators(name.absolutePath())));
                return;
            }
        }
    }
    QFileDialog::accept();
}

void place_frame(QWidget* window, QPoint at)
{
    window->move(at);
    if (window->windowHandle())
        window->windowHandle()->setFramePosition(at);
}

QPoint centred_over_owner(const QWidget* dialog)
{
    const QWidget* owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    QRect over;
    QSize frame_extra;  // the frame around a client area
    if (owner) {
        over = owner->frameGeometry();
        frame_extra = over.size() - owner->size();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        over = screen->geometry();
    }
    if (!over.isValid())
        return dialog->pos();
    const QSize outer = dialog->size() + frame_extra;
    return {std::max(over.x() + (over.width() - outer.width()) / 2, 0),
            std::max(over.y() + (over.height() - outer.height()) / 2, 0)};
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

void TLabel::setAnchor(int x)
{
    anchor_ = x;
    adjustBounds();
}

void TLabel::adjustBounds()
{
    const QSize hint = sizeHint();
    const int left = alignment_ == RightJustify ? anchor_ - hint.width() : anchor_;
    setGeometry(left, y(), hint.width(), hint.height());
}
