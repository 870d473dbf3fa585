// SPDX-License-Identifier: MIT
// The one preference of the program (record the main window's position at exit), the
// position itself, their per-user store, and the small dialog that switches the
// preference.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

class QCheckBox;
class QPushButton;
class QShowEvent;

// The settings record, owned by the main window. Lives in the per-user store under
// "Software\Orvo\<Name>": the registry key of that path on Windows, the file
// $XDG_CONFIG_HOME/Orvo/<Name>.conf (or ~/.config/...) elsewhere.
class opt_t {
public:
    // Name: the program's key in the store ("trivot"). Edges start at -1 (none).
    explicit opt_t(std::string name);

    std::string Name;
    bool SaveWindowPos;  // record the window position at exit
    int32_t MainLeft;    // left edge of the main window's frame, screen pixels; -1: none
    int32_t MainTop;     // top edge of the main window's frame, screen pixels; -1: none

    void SetDefault();  // SaveWindowPos = true; the edges are left alone

    // Reads the store; never creates it. A missing store or value leaves the field as
    // it is. A stored value that is not a 32-bit integer stops the reading there (the
    // values before it keep what was read) and is reported in an error box naming it.
    // Always true.
    bool Load();

    // Writes SaveWindowPos (1 or 0), and the two edges only while it is on, so edges
    // recorded earlier survive a switched-off preference. False when the store cannot
    // be created or written; nothing is shown.
    bool Save();
};

// The options dialog. Create it with the main window as its parent: the first showing
// is centred over that window, later showings open where the dialog was last.
class TOptionForm : public QDialog {
    Q_OBJECT

public:
    explicit TOptionForm(QWidget* parent = nullptr);

    QPushButton* ButtonOK;      // default button, accepts
    QPushButton* ButtonCancel;  // Esc and the close box do the same
    QCheckBox* CBwindowpos;     // the preference

    // Modal. Shows opt's preference; OK stores the box into opt and returns true,
    // anything else returns false and leaves opt as it was.
    bool Execute(opt_t* opt);
    void LoadFrom(opt_t* opt);
    void StoreTo(opt_t* opt);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool placed_ = false;  // set once the first showing has been placed
};

extern TOptionForm* OptionForm;
