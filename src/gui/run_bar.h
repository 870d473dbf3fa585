// SPDX-License-Identifier: MIT
// The bar across the main window that shows how far a run is: hidden between runs;
// during one its value is the percentage of input 1's size written, its text the
// percentage with the time left and the speed once they can be estimated; busy while
// the output is flushed to its device, or while a try of the end is settled.
#pragma once

#include <QElapsedTimer>
#include <QProgressBar>

#include <cstdint>
#include <optional>

class TProgressBar : public QProgressBar {
public:
    explicit TProgressBar(QWidget* parent);

    // A run begins: shown, empty, its clock started.
    void Start();
    // done bytes written of size1 (none: a size unknown, as of a pipe, and the bar busy).
    void Written(std::uint64_t done, std::optional<std::uint64_t> size1);
    // The final flush: busy, "書き出し中…".
    void Flushing();
    // Settling the end by a published hash, try n of m: busy, "試行 N / M".
    void Attempt(int n, int m);
    // The run has ended: hidden.
    void Finish();

    // What the bar reads, also while busy (Qt's own text is blank then).
    QString text() const override { return caption_; }

private:
    void Busy(const QString& caption);

    QString caption_;
    QElapsedTimer since_;  // since the run began
};
