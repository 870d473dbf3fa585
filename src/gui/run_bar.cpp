/*
 * Switches a progress bar between a 0 to 100 range and Qt's busy display, a range of 0 to 0. The
 * caption is kept apart from the value, so text() has words in both modes. Start sets the clock
 * whose seconds Written passes on, and Finish resets it all.
 */
#include "run_bar.h"

#include "window/progress.h"

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("進み具合"));
    hide();
}

void TProgressBar::Start()
{
    since_.start();
    setRange(0, 100);
    setValue(0);
    caption_ = QStringLiteral("0%");
    show();
    update();
}

void TProgressBar::Written(std::uint64_t done, std::optional<std::uint64_t> size1)
{
    const std::uint64_t total = size1.value_or(0);
    const double seconds = since_.isValid() ? static_cast<double>(since_.elapsed()) / 1000.0 : 0.0;
    // A size of 0 counts as unknown, so no percentage is taken of it.
    if (total == 0) {
        Busy(QString());
        return;
    }
    setRange(0, 100);
    caption_ = QString::fromStdString(progress_bar_text(done, total, seconds));
    setValue(progress_percent(done, total));
    update();
}

void TProgressBar::Flushing() { Busy(QStringLiteral("書き出し中…")); }

void TProgressBar::Attempt(int n, int m) { Busy(QStringLiteral("試行 %1 / %2").arg(n).arg(m)); }

void TProgressBar::Finish()
{
    hide();
    since_.invalidate();
    caption_.clear();
    setRange(0, 100);
    setValue(0);
}

void TProgressBar::Busy(const QString& caption)
{
    caption_ = caption;
    setRange(0, 0);
    update();
}
