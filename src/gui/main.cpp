#include "main.h"

#include <QAbstractNativeEventFilter>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "application.h"
#include "names/checks.h"
#include "confirm.h"
#include "evidence/damage.h"
#include "window/drop.h"
#include "file_name.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "window/folder.h"
#include "option.h"
#include "run/session.h"
#include "desktop.h"
#include "run_bar.h"
#include "run_host.h"
#include "text/texts.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#ifndef TRIVOT_PRODUCT_VERSION_TEXT
#define TRIVOT_PRODUCT_VERSION_TEXT "1.01"
#endif

TMainForm* MainForm = nullptr;

namespace {

using texts::kCaption;

QString qs(const std::string& s) { return QString::fromStdString(s); }

void show_error(const std::string& text) { Application->MessageBox(text, kCaption, MB_ICONERROR); }

// Shows a refused start command's message; the command then returns false.
bool refuse(const std::string& text)
{
    show_error(text);
    return false;
}

// The names of a drop, or none when anything in it is not a local file: only files
// from a file manager fill the fields.
std::vector<std::string> dropped_files(const QMimeData* data)
{
    std::vector<std::string> names;
    if (!data || !data->hasUrls())
        return names;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        names.push_back(local_file_name(url));
    }
    return names;
}

// Which saved edges of the main window fit the primary screen, each judged alone: an
// edge recorded on another display does not.
struct SavedEdges {
    bool left = false;
    bool top = false;
};

SavedEdges saved_edges(const opt_t& o)
{
    SavedEdges e;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize size = screen->size();
        e.top = o.MainTop >= 0 && o.MainTop < size.height() - 36;
        e.left = o.MainLeft >= 0 && o.MainLeft < size.width() - 16;
    }
    return e;
}

// A screen reader calls a plain widget a filler; the program's window is a frame.
QAccessibleInterface* main_form_accessible(const QString& key, QObject* object)
{
    if (key == QLatin1String("TMainForm") && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

xcb_atom_t intern(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : XCB_NONE;
    std::free(r);
    return atom;
}

// On X: the window manager's request to close the form (WM_DELETE_WINDOW), seen before
// Qt drops it for a window a modal box blocks, is handed to the form. Qt still handles
// every event itself.
class CloseWatch : public QAbstractNativeEventFilter {
public:
    CloseWatch(TMainForm* form, xcb_connection_t* c)
        : form_(form), protocols_(intern(c, "WM_PROTOCOLS")), delete_(intern(c, "WM_DELETE_WINDOW"))
    {
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        if ((e->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* m = static_cast<const xcb_client_message_event_t*>(message);
        // Unblocked, the window gets it as a close event.
        if (m->format == 32 && m->type == protocols_ && protocols_ != XCB_NONE && m->data.data32[0] == delete_ &&
            form_->internalWinId() && m->window == static_cast<xcb_window_t>(form_->internalWinId()) &&
            QApplication::activeModalWidget())
            form_->CloseAskedUnderBox();
        return false;
    }

private:
    TMainForm* const form_;
    const xcb_atom_t protocols_;
    const xcb_atom_t delete_;
};

}  // namespace

TMainForm::TMainForm(QWidget* parent, FileDialogRunner runFileDialog)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      run_file_dialog_(std::move(runFileDialog))
{
    static const bool framed = (QAccessible::installFactory(main_form_accessible), true);
    (void)framed;
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QString::fromLatin1(kCaption));
    setFont(form_font());
    setFixedSize(472, 213);

    Label1 = new TLabel(this, "Label1", 8, 8, 65, 12);
    Label1->setCaption("入力ファイル");
    filename1 = place<TFileNameEdit>(this, "filename1", 16, 24, 397, 20);
    Button1 = place<QPushButton>(this, "Button1", 424, 24, 43, 21, "参照...");
    filename2 = place<TFileNameEdit>(this, "filename2", 16, 52, 397, 20);
    Button2 = place<QPushButton>(this, "Button2", 424, 52, 43, 21, "参照...");
    filename3 = place<TFileNameEdit>(this, "filename3", 16, 80, 397, 20);
    Button3 = place<QPushButton>(this, "Button3", 424, 80, 43, 21, "参照...");
    Label2 = new TLabel(this, "Label2", 8, 124, 65, 12);
    Label2->setCaption("出力ファイル");
    fileoutname = place<TFileNameEdit>(this, "fileoutname", 16, 140, 397, 20);
    Button4 = place<QPushButton>(this, "Button4", 424, 140, 43, 21, "参照...");
    ButtonStart = place<QPushButton>(this, "ButtonStart", 308, 184, 75, 25, "開始(&S)");
    ButtonQuit = place<QPushButton>(this, "ButtonQuit", 392, 184, 75, 25, "終了(&X)");
    ButtonOption = place<QPushButton>(this, "ButtonOption", 4, 188, 49, 21, "設定(&O)");

    const QFont figures = fixed_font(13);
    LabelProgress = new TLabel(this, "LabelProgress", 72, 192, 56, 13);
    LabelProgress->setFont(figures);
    LabelProgress->setCaption("   140MB");
    LabelTotal = new TLabel(this, "LabelTotal", 132, 192, 42, 13);
    LabelTotal->setFont(figures);
    LabelTotal->setCaption("/999MB");
    ProgressBar = place<TProgressBar>(this, "ProgressBar", 16, 164, 451, 16);

    QWidget* order[] = {filename1, Button1, filename2, Button2, filename3, Button3,
                        fileoutname, Button4, ButtonStart, ButtonQuit, ButtonOption};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // What a screen reader says: four browse buttons all called "参照..." beside four
    // unnamed fields tell the user nothing.
    const struct {
        QLineEdit* field;
        QPushButton* browse;
        const char* name;
    } named[] = {{filename1, Button1, "入力ファイル1"},
                 {filename2, Button2, "入力ファイル2"},
                 {filename3, Button3, "入力ファイル3"},
                 {fileoutname, Button4, "出力ファイル"}};
    for (const auto& n : named) {
        n.field->setAccessibleName(QString::fromUtf8(n.name));
        n.browse->setAccessibleName(QString::fromUtf8(n.name) + QStringLiteral("を参照"));
        n.field->installEventFilter(this);
    }
    // Enter presses the focused button, as Space does; outside a dialog Qt leaves
    // that to Space alone. No button is the window's default: Enter in a field does
    // nothing.
    for (QPushButton* b : {Button1, Button2, Button3, Button4, ButtonStart, ButtonQuit, ButtonOption})
        b->setAutoDefault(true);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(ButtonStart, &QPushButton::clicked, this, [this] { ButtonStartClick(); });
    connect(ButtonQuit, &QPushButton::clicked, this, [this] { ButtonQuitClick(); });
    connect(ButtonOption, &QPushButton::clicked, this, [this] { ButtonOptionClick(); });

    // During a run 終了's own Alt+X is disabled with the button; these two ask whether
    // to end the run instead. Alt+X then ends the program, as the close box does.
    stop_keys_[0] = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    stop_keys_[1] = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_X), this);
    for (QShortcut* key : stop_keys_) {
        key->setEnabled(false);
        connect(key, &QShortcut::activated, this, [this, key] { AskToStop(key == stop_keys_[1]); });
    }

    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->connection()) {
        close_watch_ = std::make_unique<CloseWatch>(this, x11->connection());
        qApp->installNativeEventFilter(close_watch_.get());
    }

    opt = new opt_t("trivot");
    FormCreate();
}

TMainForm::~TMainForm() { delete opt; }

void TMainForm::FormCreate()
{
    setWindowTitle(QStringLiteral("trivot Ver.") + QStringLiteral(TRIVOT_PRODUCT_VERSION_TEXT));
    LabelProgress->setCaption("");
    LabelTotal->setCaption("");
    setAcceptDrops(true);
    opt->Load();
}

void TMainForm::FormShow()
{
    const SavedEdges edges = saved_edges(*opt);
    if (edges.left && edges.top) {
        PlaceFrame(QPoint(opt->MainLeft, opt->MainTop));
    } else if (edges.left || edges.top) {
        // The other edge stays where the system puts the window, and a window manager
        // decides that only once the window is on the screen.
        place_one_edge_ = true;
    }
}

void TMainForm::PlaceFrame(QPoint at)
{
    // Otherwise the window would creep down by its title bar at every start.
    place_frame(this, at);
}

void TMainForm::FormClose()
{
    opt->MainLeft = pos().x();
    opt->MainTop = pos().y();
    opt->Save();  // a store that cannot be written must not keep the program open
}

void TMainForm::EnableButtons(bool enable)
{
    for (QPushButton* b : {Button1, Button2, Button3, Button4, ButtonOption, ButtonQuit, ButtonStart})
        b->setEnabled(enable);
}

bool TMainForm::Execute()
{
    // Taken exactly as they stand: no trimming, and a name that is not UTF-8 as the
    // bytes it came with.
    const std::string in[3] = {filename1->name(), filename2->name(), filename3->name()};
    const std::string out = fileoutname->name();

    if (auto refused = check_names({in[0], in[1], in[2]}, out))
        return refuse(*refused);

    ConfirmForm->Fill(in[0], in[1], in[2], out);
    if (!ConfirmForm->Execute())
        return false;

    const std::string inputs[3] = {in[0], in[1], in[2]};
    // The user agreed to replace the output only if it was there when asked; one that
    // appears meanwhile is not theirs to lose.
    RunOptions options;
    options.exclusive = !ConfirmForm->CBoverwrite->isEnabled();
    // Disabling the buttons moves the focus off the one that started the run; it goes
    // back there afterwards, unless the user has put it somewhere else meanwhile.
    const QPointer<QWidget> had_focus = focusWidget();
    EnableButtons(false);
    const QPointer<QWidget> moved_to = focusWidget();
    running_ = true;
    const bool result = RepairFiles(out, 3, inputs, options);
    running_ = false;
    EnableButtons(true);
    if (had_focus && focusWidget() == moved_to && had_focus->isEnabled())
        had_focus->setFocus(Qt::OtherFocusReason);
    return result;
}

void TMainForm::ButtonStartClick()
{
    if (Execute())
        Application->MessageBox(texts::kDone, kCaption, MB_ICONINFORMATION);
    // The window was asked to close while the run went on; now it can.
    if (close_requested_) {
        close_requested_ = false;
        close();
    }
}

void TMainForm::ButtonQuitClick() { close(); }

void TMainForm::ButtonOptionClick() { OptionForm->Execute(opt); }

bool TMainForm::RepairFiles(const std::string& output, int count, const std::string* inputs,
                            const RunOptions& options)
{
    // Painted before the first input is opened, which on a slow or failing medium can
    // take long; the whole window, so that nothing of the confirmation stays on it.
    LabelProgress->setCaption(texts::kStart);
    LabelTotal->setCaption("");
    Update();

    // From the first read to the close: sleep held off, the taskbar entry's progress.
    RunDesktop desktop;
    QElapsedTimer run_time;
    run_time.start();
    WindowHost host(this, LabelProgress, LabelTotal, [this] { Update(); }, ProgressBar, &desktop);
    host.on_answered([this](unsigned flags, int answer) { RunBoxAnswered(flags, answer); });
    DamageCount damage(count);
    RunOptions counted = options;
    counted.observers.push_back(&damage);
    if (!counted.disk)
        counted.disk = disk_;
    // The session keeps its own copies of the names: the fields stay live, and what is
    // typed into them now is for the next run.
    RunSession session(host, output, count, inputs, counted);
    const std::vector<std::string>& names = session.names();
    std::exception_ptr failure;
    // The steps of a run on its own thread: open, the block loop, close. The window has
    // no published hash to verify the result by.
    QThread* worker = QThread::create([&] {
        try {
            if (session.open().ran()) {
                MergeFiles(session);
                session.close();
            }
        } catch (...) {
            failure = std::current_exception();
        }
    });
    QEventLoop loop;
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    run_ = &host;
    for (QShortcut* key : stop_keys_)
        key->setEnabled(true);
    ProgressBar->Start();
    worker->start();
    // The window goes on answering, and the run's calls come through here. The loop
    // ends only once the run has returned: no box nor question of it is left.
    loop.exec();
    worker->wait();
    delete worker;
    desktop.Release();
    ProgressBar->Finish();
    for (QShortcut* key : stop_keys_)
        key->setEnabled(false);
    run_ = nullptr;
    // A request kept for a box that was never answered is the window's to act on now.
    if (close_under_box_) {
        close_under_box_ = false;
        close_requested_ = true;
    }
    if (failure)
        std::rethrow_exception(failure);
    // Told the desktop before the boxes, which wait for someone to come back.
    {
        const RunOutcome& o = session.outcome();
        const bool stopped = o.end == RunEnd::Stopped || o.end == RunEnd::Interrupted || host.stop_agreed();
        const std::string end = o.clean() && !stopped ? std::string(texts::kDone) : host.last_told();
        if (!end.empty())
            desktop.Ended(end, run_time.elapsed());
    }

    const RunOutcome& outcome = session.outcome();
    damage.finish();
    const bool ended_early =
        outcome.end == RunEnd::Stopped || outcome.end == RunEnd::Interrupted || host.stop_agreed();
    // An output found gone holds nothing of what the summary would count.
    if (!ended_early && outcome.filled > 0 && !outcome.output_gone)
        Application->MessageBox(filled_text(outcome.filled, damage, names.data()), kCaption, MB_ICONINFORMATION);
    // A person ended the run: the output keeps the whole blocks before the stop, and
    // says so rather than pass for a result.
    if (host.stop_agreed() && outcome.ran() && !outcome.output_gone)
        Application->MessageBox(texts::stopped_length(outcome.output_length), kCaption, MB_ICONINFORMATION);
    // What the output rests on when a copy could not be read everywhere, before the
    // success message.
    std::string absent;
    for (std::size_t i = 0; i < outcome.reading.size() && i < names.size(); ++i)
        if (const std::string line = texts::absent_box(static_cast<int>(i), names[i], outcome.reading[i]); !line.empty())
            absent += (absent.empty() ? "" : "\n") + line;
    if (!absent.empty())
        Application->MessageBox(absent, kCaption, MB_ICONINFORMATION);
    return outcome.clean() && !ended_early;
}

void TMainForm::AskToStop(bool then_close)
{
    if (!run_ || asking_stop_)
        return;
    asking_stop_ = true;
    // The run waits at its next piece until the answer, so that a Yes ends it there
    // and no question of its own comes up over this one.
    run_->hold();
    const bool stop = Application->MessageBox(texts::kAskStop, kCaption, MB_YESNO | MB_ICONERROR) == IDYES;
    // Still the same run: its loop in RepairFiles cannot end below this box.
    run_->release(stop);
    asking_stop_ = false;
    if (stop && then_close)
        close_requested_ = true;
}

void TMainForm::CloseAskedUnderBox()
{
    // Under the stop question the user is being asked that very thing.
    if (asking_stop_)
        return;
    if (run_)
        close_under_box_ = true;
    else if (running_)
        close_requested_ = true;
}

void TMainForm::RunBoxAnswered(unsigned flags, int answer)
{
    if (!close_under_box_)
        return;
    close_under_box_ = false;
    // Only a No to the undecided question lets the run go on; any other box of the run
    // ends it.
    if ((flags & 0xF) == MB_YESNO && answer == IDNO) {
        // The box answered has just gone, and with it the keyboard until the window
        // manager gives it back to the window: asked before, the stop question would
        // come up as one raised behind another program's back. Not waited for long:
        // the user may have gone elsewhere meanwhile.
        if (!QApplication::activeWindow()) {
            QEventLoop back;
            QTimer::singleShot(1000, &back, &QEventLoop::quit);
            connect(qApp, &QGuiApplication::focusWindowChanged, &back, [&back](QWindow* w) {
                if (w)
                    back.quit();
            });
            back.exec();
        }
        AskToStop(true);
    } else {
        close_requested_ = true;
    }
}

bool TMainForm::MergeFiles(RunSession& session) { return session.vote().clean(); }

void TMainForm::Update() { repaint(); }

bool TMainForm::SelectFile(std::string& path, bool mustExist)
{
    std::string folder = directory_of(path);
    if (folder.empty())
        folder = directory_of(Application->ExeName());

    // The dialog takes "//" (what a file at the root gives with its "/" added) for a
    // folder name it does not know; for the system it is the root.
    TOpenDialog dialog(this, QStringLiteral("ファイル"), QDir::cleanPath(qs(folder)));
    // "*.*" alone would hide every name without a dot; the pattern is the last
    // parenthesis, and the list shows only the description before it.
    dialog.setNameFilter(QStringLiteral("ファイル(*.*) (*)"));
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (mustExist) {
        dialog.setFileMode(QFileDialog::ExistingFile);
    } else {
        // An existing output is acknowledged in the confirmation, not here.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    // Qt's dialog has no error channel of its own: it ends with a name or a cancel.
    const int result = run_file_dialog_(dialog);
    if (result != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return false;
    path = QFile::encodeName(chosen.first()).toStdString();
    return true;
}

void TMainForm::Browse(TFileNameEdit* field, std::initializer_list<TFileNameEdit*> above, bool mustExist,
                       QWidget* next)
{
    std::string path = field->name();
    // An empty field starts in the folder of the nearest field above that has one,
    // else at the root; the first field's own empty text means the program's folder.
    if (path.empty() && above.size() > 0) {
        path = "/";
        for (TFileNameEdit* f : above) {
            const std::string folder = directory_of(f->name());
            if (!folder.empty()) {
                path = folder + "/";
                break;
            }
        }
    }
    if (!SelectFile(path, mustExist))
        return;
    field->setName(path);
    next->setFocus();
}

void TMainForm::Button1Click() { Browse(filename1, {}, true, filename2); }
void TMainForm::Button2Click() { Browse(filename2, {filename1}, true, filename3); }
void TMainForm::Button3Click() { Browse(filename3, {filename2, filename1}, true, fileoutname); }
void TMainForm::Button4Click() { Browse(fileoutname, {filename3, filename2, filename1}, false, ButtonStart); }

void TMainForm::WMDropFiles(const std::vector<std::string>& names)
{
    TFileNameEdit* const fields[3] = {filename1, filename2, filename3};
    const std::optional<std::vector<int>> targets = drop_targets(
        names.size(), {fields[0]->text().isEmpty(), fields[1]->text().isEmpty(), fields[2]->text().isEmpty()});
    if (!targets) {
        show_error(texts::kTooManyDropped);
        return;
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        fields[(*targets)[i]]->setName(names[i]);
}

void TMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous() && !shown_) {
        shown_ = true;
        FormShow();
    }
}

void TMainForm::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!place_one_edge_)
        return;
    place_one_edge_ = false;
    // Painted, so placed by the system: now one saved edge can replace its own.
    QTimer::singleShot(0, this, [this] {
        const SavedEdges edges = saved_edges(*opt);
        QPoint at = pos();
        if (edges.left)
            at.setX(opt->MainLeft);
        if (edges.top)
            at.setY(opt->MainTop);
        PlaceFrame(at);
    });
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (running_ || run_) {
        // The program never ends while a run is writing: asked whether to end the run,
        // a Yes ends it and the window closes once it has returned. The settings wait
        // for that close: saving them now would wait on a disk the run keeps busy.
        event->ignore();
        AskToStop(true);
        return;
    }
    FormClose();
    event->accept();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    const bool field = watched == filename1 || watched == filename2 || watched == filename3 ||
                       watched == fileoutname;
    if (!field)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!drag->mimeData() || !drag->mimeData()->hasUrls())
            return false;
        if (!dropped_files(drag->mimeData()).empty())
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!drop->mimeData() || !drop->mimeData()->hasUrls())
            return false;
        dropEvent(drop);
        return true;
    }
    default:
        return false;
    }
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event)
{
    if (!dropped_files(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TMainForm::dropEvent(QDropEvent* event)
{
    std::vector<std::string> names = dropped_files(event->mimeData());
    if (names.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Handled once the drop has finished, so that the file manager is not kept waiting
    // on the message box of a drop of too many files.
    QTimer::singleShot(0, this, [this, names = std::move(names)] { WMDropFiles(names); });
}
