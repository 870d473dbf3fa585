#include "confirm.h"

#include <QCheckBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>

#include <algorithm>

#include "files.h"
#include "numtext.h"

TConfirmForm* ConfirmForm = nullptr;

namespace {
// The designed columns: sizes from 8 to 170 (27 characters of the fixed-pitch font),
// the names 10 pixels after them.
constexpr int kSizesLeft = 8;
constexpr int kSizesRight = 170;
constexpr int kNamesGap = 10;
}  // namespace

TConfirmForm::TConfirmForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("ConfirmForm"));
    setWindowTitle(QStringLiteral("trivot 実行確認"));
    setFont(form_font());
    // The designed 544 x 240 is the whole window with its frame; this is its client area.
    resize(536, 213);

    const QFont figures = fixed_font(12);
    Label1 = new TLabel(this, "Label1", 8, 8, 75, 12);
    Label1->setCaption("ファイルサイズ");
    Label3 = new TLabel(this, "Label3", 180, 8, 77, 12);
    Label3->setCaption("入力ファイル名");
    LabelFile1Size = new TLabel(this, "LabelFile1Size", 8, 28, 162, 12, TLabel::RightJustify);
    LabelFile1 = new TLabel(this, "LabelFile1", 180, 28, 52, 12);
    LabelFile2Size = new TLabel(this, "LabelFile2Size", 8, 48, 162, 12, TLabel::RightJustify);
    LabelFile2 = new TLabel(this, "LabelFile2", 180, 48, 52, 12);
    LabelFile3Size = new TLabel(this, "LabelFile3Size", 8, 68, 162, 12, TLabel::RightJustify);
    LabelFile3 = new TLabel(this, "LabelFile3", 180, 68, 52, 12);
    for (TLabel* l : {LabelFile1Size, LabelFile2Size, LabelFile3Size}) {
        l->setFont(figures);
        l->setCaption("1,234,567,890 (1,234,567KB)");
    }
    CBignoresize = place<QCheckBox>(this, "CBignoresize", 100, 92, 305, 17,
                                    "入力ファイルのサイズが違うことを承知している。");
    Label2 = new TLabel(this, "Label2", 8, 136, 65, 12);
    Label2->setCaption("出力ファイル");
    LabelFileout = new TLabel(this, "LabelFileout", 100, 136, 62, 12);
    CBoverwrite = place<QCheckBox>(this, "CBoverwrite", 100, 156, 233, 17,
                                   "出力ファイルが存在するが、上書きする。");

    PanelBottom = place<QWidget>(this, "PanelBottom", 0, 184, 536, 29);
    PanelButton = place<QWidget>(PanelBottom, "PanelButton", 367, 0, 169, 29);
    ButtonOK = place<QPushButton>(PanelButton, "ButtonOK", 2, 2, 75, 25, "OK");
    ButtonCancel = place<QPushButton>(PanelButton, "ButtonCancel", 82, 2, 75, 25, "キャンセル");
    ButtonOK->setDefault(true);

    setTabOrder(CBignoresize, CBoverwrite);
    setTabOrder(CBoverwrite, ButtonOK);
    setTabOrder(ButtonOK, ButtonCancel);

    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
    // Esc and the close box reject as well.
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    // toggled, not clicked: a box set by the program updates OK as a click would.
    connect(CBignoresize, &QCheckBox::toggled, this, [this] { CBoverwriteClick(); });
    connect(CBoverwrite, &QCheckBox::toggled, this, [this] { CBoverwriteClick(); });
}

void TConfirmForm::Fill(const std::string& input1, const std::string& input2,
                        const std::string& input3, const std::string& output)
{
    LabelFile1->setCaption(input1);
    LabelFile2->setCaption(input2);
    LabelFile3->setCaption(input3);
    // One column width for the three, so that the figures line up digit under digit
    // however large the largest is.
    const std::vector<std::string> sizes = size_texts({input1, input2, input3});
    LabelFile1Size->setCaption(sizes[0]);
    LabelFile2Size->setCaption(sizes[1]);
    LabelFile3Size->setCaption(sizes[2]);
    ArrangeColumns();
    LabelFileout->setCaption(output);

    CBignoresize->setChecked(true);
    CBignoresize->setEnabled(false);
    if (sizes[1] != sizes[0] || sizes[2] != sizes[0] || sizes[2] != sizes[1]) {
        CBignoresize->setChecked(false);
        CBignoresize->setEnabled(true);
    }

    CBoverwrite->setChecked(true);
    CBoverwrite->setEnabled(false);
    if (file_exists(output)) {
        CBoverwrite->setChecked(false);
        CBoverwrite->setEnabled(true);
    }
}

void TConfirmForm::ArrangeColumns()
{
    // The sizes keep their designed right edge while they fit; the figures of larger
    // files push it, and the names after it, to the right rather than out of the
    // dialog's left edge.
    int widest = 0;
    for (const TLabel* l : {LabelFile1Size, LabelFile2Size, LabelFile3Size})
        widest = std::max(widest, l->width());
    const int right = std::max(kSizesRight, kSizesLeft + widest);
    for (TLabel* l : {LabelFile1Size, LabelFile2Size, LabelFile3Size})
        l->setAnchor(right);
    for (TLabel* l : {Label3, LabelFile1, LabelFile2, LabelFile3})
        l->setAnchor(right + kNamesGap);
}

bool TConfirmForm::Execute()
{
    if (CBoverwrite->isEnabled()) {
        CBoverwrite->setFocus();
        ButtonOK->setEnabled(false);
    } else {
        ButtonOK->setEnabled(true);
        ButtonOK->setFocus();
    }
    if (CBignoresize->isEnabled()) {
        CBignoresize->setFocus();
        ButtonOK->setEnabled(false);
    }
    return exec() == QDialog::Accepted;
}

void TConfirmForm::CBoverwriteClick()
{
    ButtonOK->setEnabled(CBoverwrite->isChecked() && CBignoresize->isChecked());
}

void TConfirmForm::resizeEvent(QResizeEvent* event)
{
    // The panels' alignment: PanelBottom along the bottom, PanelButton at its right end.
    const QSize client = event->size();
    if (!PanelBottom)
        return QDialog::resizeEvent(event);
    PanelBottom->setGeometry(0, client.height() - PanelBottom->height(), client.width(),
                             PanelBottom->height());
    PanelButton->move(client.width() - PanelButton->width(), 0);
    QDialog::resizeEvent(event);
}

void TConfirmForm::showEvent(QShowEvent* event)
{
    // Qt's own centring puts the client area where the frame should go. Placed by the
    // program, the dialog counts as moved: later showings open where the user left it.
    if (!placed_ && !event->spontaneous()) {
        placed_ = true;
        place_frame(this, centred_over_owner(this));
    }
    QDialog::showEvent(event);
}
