// SPDX-License-Identifier: MIT
// What every form of ours shares in its layout: the fonts, controls placed as
// designed, labels that size themselves to their text, and where a frame goes.
#pragma once

#include <QFont>
#include <QLabel>
#include <QPoint>

#include <string>

class QWidget;

// Puts the corner of window's frame at `at` (screen pixels), as pos() reports it.
// Before a window is on the screen it has no frame, and QWidget::move() alone would put
// the client area there: the window would land one title bar too low.
void place_frame(QWidget* window, QPoint at);

// Where a dialog's frame goes the first time it is shown: centred over its owner's
// frame, a coordinate below 0 becoming 0, nothing else pulling it onto the screen.
// The dialog's own frame is not known before it is on the screen; the owner's is taken
// for it, as frames of one window manager are alike. Without an owner, the primary
// screen's centre.
QPoint centred_over_owner(const QWidget* dialog);

// The forms' fonts. Linux has neither of the families the forms were drawn with, and
// fontconfig has no alias for them, so each is followed by the IPA family of the same
// kind (the fixed-pitch one keeps the half-/full-width grid, so right-aligned figures
// line up digit under digit) and then by Noto CJK.
QFont form_font();                  // "ＭＳ Ｐゴシック", 12 px
QFont fixed_font(int pixel_size);   // "ＭＳ ゴシック" (fixed pitch)

// A control placed as the forms were designed: its designed name (also its
// objectName, which the tests find it by), geometry in device-independent pixels,
// and for buttons and check boxes the caption ("&" marks the accelerator).
template <class Control>
Control* place(QWidget* parent, const char* name, int left, int top, int width, int height,
               const char* caption = nullptr)
{
    auto* c = new Control(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setGeometry(left, top, width, height);
    if constexpr (requires { c->setText(QString()); }) {
        if (caption)
            c->setText(QString::fromUtf8(caption));
    }
    return c;
}

// A label that sizes itself to its text as the forms' labels do: the left edge stays
// put, or the right edge for a right-justified one. Shows its text as plain text
// (file names may hold "<" or "&").
class TLabel : public QLabel {
public:
    enum Alignment { LeftJustify, RightJustify };

    // Geometry in device-independent pixels, as designed.
    TLabel(QWidget* parent, const char* name, int left, int top, int width, int height,
           Alignment alignment = LeftJustify);

    void setCaption(const std::string& text);
    std::string caption() const { return text().toStdString(); }

    // Resizes to the text, keeping the anchored edge (after a text or font change).
    void adjustBounds();

    // The anchored edge: x of the left edge, or of the right edge for RightJustify.
    int anchor() const { return anchor_; }
    void setAnchor(int x);

private:
    Alignment alignment_;
    int anchor_;  // x of the left edge, or of the right edge for RightJustify
};
