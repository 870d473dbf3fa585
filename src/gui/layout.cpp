/*
 * Works out where windows and labels go and which fonts they use. centred_over_owner() only
 * computes a frame corner from the dialog's current size, so that size must be set before;
 * place_frame() does the moving. TLabel stores one fixed edge, and a new caption or anchor runs
 * adjustBounds(), which derives the rest of the geometry from text and font.
 */
#include "layout.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

void place_frame(QWidget* window, QPoint at)
{
    window->move(at);
    // windowHandle() is null until the window has a native handle; until then move() alone sets
    // the position.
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
    // An owner frame at x 100, 472 wide, and a dialog 376 wide with no frame give 100 + 96 / 2 =
    // 148.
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
    setText(QString::fromStdString(text));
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
    // With the anchor at 170, a hint 100 wide puts the left edge at 70 and one 162 wide at 8.
    const int left = alignment_ == RightJustify ? anchor_ - hint.width() : anchor_;
    setGeometry(left, y(), hint.width(), hint.height());
}
