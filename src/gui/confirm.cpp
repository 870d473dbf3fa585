#include "confirm.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

#include "file_name.h"
#include "io/file_names.h"
#include "text/numtext.h"

TConfirmForm* ConfirmForm = nullptr;

namespace {
// The designed columns: sizes from 8 to 170 (27 characters of the fixed-pitch font),
// the names 10 pixels after them.
constexpr int kSizesLeft = 8;
constexpr int kSizesRight = 170;
constexpr int kNamesGap = 10;
// Between a name's end and the dialog's right edge, as between its left edge and the sizes.
constexpr int kNamesMargin = kSizesLeft;

// The owner's window, which the dialog is placed over and whose frame stands for the
// dialog's own before that is on the screen.
const QWidget* owner_of(const QWidget* dialog)
{
    return dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
}

// How much wider than its client area a window's frame is.
int frame_extra(const QWidget* dialog)
{
    const int own = dialog->frameGeometry().width() - dialog->width();
    if (own > 0 || !owner_of(dialog))
        return own;
    return owner_of(dialog)->frameGeometry().width() - owner_of(dialog)->width();
}

// The free area (without panels) of the screen the dialog goes to.
QRect free_area(const QWidget* dialog)
{
    const QWidget* owner = owner_of(dialog);
    const QScreen* screen = owner ? owner->screen() : dialog->screen();
    return screen ? screen->availableGeometry() : QRect();
}

// whole in at most room pixels, "…" in its middle: the start stays, and the file's own
// name after the last "/" stays whole where room is left for a piece of the start too.
QString elided(const QString& whole, const QFontMetrics& metrics, int room)
{
    const QString middle = metrics.elidedText(whole, Qt::ElideMiddle, room);
    const qsizetype slash = whole.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return middle;
    const QString own = whole.mid(slash);
    if (middle.endsWith(own))
        return middle;
    // The middle fell inside the file's own name: the folder gives way instead.
    const QString start = metrics.elidedText(whole.left(slash), Qt::ElideRight, room - metrics.horizontalAdvance(own));
    return start.size() > 1 ? start + own : middle;
}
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

    names_[0].label = LabelFile1;
    names_[1].label = LabelFile2;
    names_[2].label = LabelFile3;
    names_[3].label = LabelFileout;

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
    const std::string* const names[4] = {&input1, &input2, &input3, &output};
    for (int i = 0; i < 4; ++i)
        names_[i].whole = one_row(*names[i]);
    // One column width for the three, so that the figures line up digit under digit
    // however large the largest is.
    const std::vector<std::string> sizes = size_texts({input1, input2, input3});
    LabelFile1Size->setCaption(sizes[0]);
    LabelFile2Size->setCaption(sizes[1]);
    LabelFile3Size->setCaption(sizes[2]);
    ArrangeColumns();
    GrowForNames();
    ElideNames();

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

void TConfirmForm::GrowForNames()
{
    int needed = 0;
    for (const Name& n : names_) {
        n.label->setText(n.whole);
        needed = std::max(needed, n.label->anchor() + n.label->sizeHint().width() + kNamesMargin);
    }
    // Never narrower than it is: the user's size stays, and short names need no less.
    const int widest = free_area(this).width() - frame_extra(this);
    const int width = std::max(this->width(), std::min(needed, widest));
    grown_ = width > this->width();
    if (grown_)
        resize(width, height());
}

void TConfirmForm::ElideNames()
{
    for (const Name& n : names_) {
        if (!n.label)
            return;  // still being built
        const int room = width() - n.label->anchor() - kNamesMargin;
        n.label->setText(n.whole);
        const int whole_width = n.label->sizeHint().width();
        if (whole_width > room) {
            // The label takes a pixel or so around its text.
            const QFontMetrics metrics(n.label->font());
            const int around = whole_width - metrics.horizontalAdvance(n.whole);
            n.label->setText(elided(n.whole, metrics, std::max(0, room - around)));
        }
        n.label->adjustBounds();
        // A name may look like markup ("<b>"); the tooltip would render it.
        n.label->setToolTip(Qt::mightBeRichText(n.whole)
                                ? QStringLiteral("<p style='white-space:pre'>") + n.whole.toHtmlEscaped() +
                                      QStringLiteral("</p>")
                                : n.whole);
        n.label->setAccessibleDescription(n.whole);
    }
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
    ElideNames();
    QDialog::resizeEvent(event);
}

void TConfirmForm::showEvent(QShowEvent* event)
{
    // Qt's own centring puts the client area where the frame should go. Placed by the
    // program, the dialog counts as moved: later showings open where the user left it.
    if (!event->spontaneous()) {
        QPoint at = pos();
        bool move = false;
        if (!placed_) {
            placed_ = move = true;
            at = centred_over_owner(this);
        }
        // Widened for long names, it is pulled back from the screen's right edge:
        // the names' ends are what tells the copies apart.
        const QRect area = free_area(this);
        const int outer = width() + frame_extra(this);
        if (grown_ && area.isValid() && at.x() + outer > area.x() + area.width()) {
            at.setX(std::max(area.x(), area.x() + area.width() - outer));
            move = true;
        }
        if (move)
            place_frame(this, at);
    }
    QDialog::showEvent(event);
}
