// SPDX-License-Identifier: MIT
// The last look before a repair: the three inputs with their sizes, the output, and
// the two acknowledgements the risky cases demand (sizes differ: the output will be as
// long as the shortest copy; the output exists: it will be overwritten). Each name is
// shown on one row, shortened in the middle where the dialog is too narrow for it.
#pragma once

#include <QDialog>

#include <string>

#include "layout.h"

class QCheckBox;
class QPushButton;

class TConfirmForm : public QDialog {
    Q_OBJECT

public:
    // Create it with the main window as parent: the first showing is centred over it.
    explicit TConfirmForm(QWidget* parent = nullptr);

    TLabel* Label1;
    TLabel* LabelFile1;
    TLabel* LabelFile1Size;
    TLabel* LabelFile2;
    TLabel* LabelFile2Size;
    TLabel* LabelFile3;
    TLabel* LabelFile3Size;
    TLabel* Label2;
    TLabel* LabelFileout;
    QCheckBox* CBoverwrite;
    TLabel* Label3;
    QCheckBox* CBignoresize;
    QWidget* PanelBottom = nullptr;  // along the bottom edge, whatever the dialog's size
    QWidget* PanelButton = nullptr;  // the right end of PanelBottom, holding OK and Cancel
    QPushButton* ButtonOK;
    QPushButton* ButtonCancel;

    // Refills everything from the four names the start command has checked. The size
    // box is offered when the size texts differ or the true sizes do (the texts are
    // capped at 2 GiB); the overwrite box when a file named output exists. The dialog
    // grows to show the names whole, up to the width of the screen's free area.
    void Fill(const std::string& input1, const std::string& input2, const std::string& input3,
              const std::string& output);

    // Sets OK and the focus, shows the dialog modally; true when it ended with OK.
    // The focus starts on the size box when it is offered, else on the overwrite box
    // when that is, else on OK.
    bool Execute();

    // Puts the size column's right edge where its widest text fits, at least where it
    // was designed, and the names after it.
    void ArrangeColumns();

    // Shows each name in the room the dialog's width leaves it: whole when it fits,
    // else with "…" in its middle, keeping its start and, where there is room, the
    // file's own name after its last "/". The whole name is the label's tooltip and
    // accessible description; the label's text (so its accessible name) is what shows.
    void ElideNames();

    // Both boxes: OK is enabled exactly while both are checked (a box that is not
    // offered stays checked, so it never holds OK back).
    void CBoverwriteClick();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The name labels, each with the whole name it stands for as one row of text.
    struct Name {
        TLabel* label;
        QString whole;
    };
    Name names_[4] = {};
    bool placed_ = false;  // set once the first showing has been placed
    bool grown_ = false;   // the last Fill widened the dialog for its names

    void GrowForNames();
};

extern TConfirmForm* ConfirmForm;
