// SPDX-License-Identifier: MIT
// The program's window: three fields for the damaged copies, one for the output, a
// browse button beside each, start, quit and settings buttons and the progress
// read-out; the start command that checks the names, asks for confirmation and runs
// the repair; browsing and dropping files; the remembered window position.
#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "file_dialog.h"
#include "file_name.h"
#include "layout.h"
#include "run/repair.h"

class Disk;
class QAbstractNativeEventFilter;
class RunSession;
class QPushButton;
class QShortcut;
class TProgressBar;
class WindowHost;
class opt_t;

class TMainForm : public QWidget {
    Q_OBJECT

public:
    // runFileDialog runs the browse buttons' dialog once SelectFile has set it up.
    explicit TMainForm(QWidget* parent = nullptr, FileDialogRunner runFileDialog = exec_file_dialog);
    ~TMainForm() override;

    TFileNameEdit* filename1;
    QPushButton* Button1;
    TFileNameEdit* filename2;
    QPushButton* Button2;
    TFileNameEdit* filename3;
    QPushButton* Button3;
    TFileNameEdit* fileoutname;
    QPushButton* Button4;
    QPushButton* ButtonStart;
    QPushButton* ButtonQuit;
    TLabel* Label1;
    TLabel* Label2;
    QPushButton* ButtonOption;
    TLabel* LabelProgress;
    TLabel* LabelTotal;
    // Beside the read-out, in the free row above the bottom buttons: visible during a run.
    TProgressBar* ProgressBar;
    opt_t* opt;  // owned; exists before FormCreate runs

    // Caption, cleared read-out, drop target, then the settings.
    void FormCreate();
    // At the first showing: moves to the saved edges that fit the primary screen.
    void FormShow();
    // Records the window's position and saves the settings.
    void FormClose();

    // The seven buttons; the edit fields stay as they are.
    void EnableButtons(bool enable);
    // The start command: checks the names, confirms, repairs. True when a repair ran
    // and ended clean.
    bool Execute();

    void ButtonStartClick();
    void ButtonQuitClick();
    void ButtonOptionClick();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

    // The file-open dialog, starting in the folder of path (the program's own folder
    // when path has none), run by the form's file dialog runner. On OK stores the
    // chosen name in path and returns true.
    bool SelectFile(std::string& path, bool mustExist);

    // Up to three dropped names spread over the input fields; more are refused with a
    // message and change nothing. Files dropped anywhere on the window, the edit
    // fields included, come here.
    void WMDropFiles(const std::vector<std::string>& names);

    // The repair run, with this window standing behind it: "開始" painted before
    // anything is opened, progress in LabelProgress and LabelTotal, boxes through
    // Application. The run goes on on a thread of its own while this one keeps the
    // window live (it returns when the run has ended): the close box, Esc and Alt+X
    // ask whether to end it. The stop question names the position and offers to
    // answer the rest of the run alike; a run that filled undecided bytes with 0xFF
    // and was not stopped ends with a box that says how many, and what each input
    // lost the vote on. True when the run ended clean and nobody asked to end it.
    bool RepairFiles(const std::string& output, int count, const std::string* inputs,
                     const RunOptions& options = {});
    // The block loop of a run over the files session holds, on the run's own thread
    // (the session's vote, with its flush). True when it ended clean so far: without a
    // stop, a failure or an undecided byte.
    bool MergeFiles(RunSession& session);

    // Repaints now, so label changes show before long work.
    void Update();

    // What the runs' files are opened on from now on: a test's failing disk, or the
    // system's (null, as at the start).
    void SetDisk(Disk* disk) { disk_ = disk; }

    // True while a repair run is under way.
    bool Running() const { return running_; }

    // During a run: asks texts::kAskStop; Yes ends the run at its next piece, and with
    // then_close the window closes once the run has ended. Otherwise nothing.
    void AskToStop(bool then_close);

    // The window manager asked to close the window while a box kept it from closing
    // (Qt drops such a request). During a run it is kept: once the run's box is
    // answered it is acted on as a close during the run is (the stop question, or the
    // window closes when that answer ended the run); under a box after the run the
    // window closes once the run's boxes are done. Otherwise nothing.
    void CloseAskedUnderBox();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Files dragged over an edit field go to the window's drop rules, not into the
    // field's text; text dragged there stays the field's business.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PlaceFrame(QPoint at);
    // A box of the run was answered: a close kept meanwhile is acted on now.
    void RunBoxAnswered(unsigned flags, int answer);
    void Browse(TFileNameEdit* field, std::initializer_list<TFileNameEdit*> above, bool mustExist,
                QWidget* next);

    FileDialogRunner run_file_dialog_;
    bool shown_ = false;
    bool place_one_edge_ = false;  // one saved edge waits for the system's placement
    bool running_ = false;
    Disk* disk_ = nullptr;          // what the runs' files are opened on; null: the system's
    bool close_requested_ = false;  // the window was asked to close during a run
    bool close_under_box_ = false;  // asked to close while a box of the run was up
    std::unique_ptr<QAbstractNativeEventFilter> close_watch_;  // sees closes Qt drops
    WindowHost* run_ = nullptr;     // the host of the run on its own thread, while it goes on
    bool asking_stop_ = false;      // texts::kAskStop is up
    QShortcut* stop_keys_[2] = {};  // Esc and Alt+X, live only during a run
};

extern TMainForm* MainForm;
