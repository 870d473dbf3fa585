// SPDX-License-Identifier: MIT
// The window's host of the repair run: progress in the two labels, boxes through
// Application, the window repainted once per block. The run may go on on a thread of
// its own: every call it makes is then carried over to the window's thread, labels
// without waiting, boxes and repaints waiting for the window. The stop question names
// the position and offers to answer the rest of the run alike. A person's request to
// end the run (the close box, Esc, Alt+X) reaches the run through stop_requested.
#pragma once

#include "evidence/damage.h"
#include "run/repair.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class QWidget;
class TLabel;
class TProgressBar;
class RunDesktop;

class WindowHost : public RunHost {
public:
    // window owns the labels and shows the boxes; update shows label changes now (the
    // form repaints). Both are used on window's thread only.
    // bar, when given, shows the run's figures beside the labels.
    WindowHost(QWidget* window, TLabel* progress, TLabel* total, std::function<void()> update,
               TProgressBar* bar = nullptr, RunDesktop* desktop = nullptr)
        : window_(window), progress_(progress), total_(total), update_(std::move(update)), bar_(bar),
          desktop_(desktop)
    {
    }
    int message_box(const std::string& text, unsigned flags) override;
    void set_progress(const std::string& text) override;
    void set_total(const std::string& text) override;
    void update() override;
    // On the window's thread: runs the message loop once. From the run's own thread:
    // the window repaints the block's figure; its loop runs by itself.
    void process_messages() override;
    void undecided_at(std::uint64_t offset) override { offset_ = offset; }
    Later later_undecided() override { return fill_the_rest_ ? Later::Filled : Later::Ask; }
    void written(std::uint64_t done, std::optional<std::uint64_t> size1) override;
    void flushing() override;
    // Waits while the window holds the run (a person is being asked whether to end
    // it); true once they said so.
    bool stop_requested() override;

    // From the window's thread, around the question whether to end the run: hold()
    // keeps the run at its next look, release() lets it go on, ending it when stop.
    void hold();
    void release(bool stop);
    // A person agreed to end the run.
    bool stop_agreed() const;
    // The text of the last box with an OK button the run showed (its end, when it
    // failed), or "".
    const std::string& last_told() const { return last_told_; }
    // Called on the window's thread as each box of the run is answered, before the run
    // has the answer: flags as asked, the answer given.
    void on_answered(std::function<void(unsigned flags, int answer)> f) { answered_ = std::move(f); }

private:
    // Tells answered_ of the answer to a box with flags; returns the answer.
    int answered(unsigned flags, int answer);
    // Runs f on the window's thread and waits for its result.
    template <class F>
    auto on_window(F f) -> decltype(f());
    // Runs f on the window's thread, without waiting when that is another one.
    template <class F>
    void post_to_window(F f);

    QWidget* const window_;
    TLabel* const progress_;
    TLabel* const total_;
    const std::function<void()> update_;
    TProgressBar* const bar_;  // may be null
    RunDesktop* const desktop_;  // may be null; used on the window's thread
    std::function<void(unsigned, int)> answered_;  // may be empty
    std::string last_told_;
    std::uint64_t offset_ = 0;    // of the undecided byte asked about next
    bool fill_the_rest_ = false;  // No was given for every later undecided byte

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;  // guarded by mutex_
    bool stop_ = false;  // guarded by mutex_
};

// The box after a run that went on past undecided bytes: how many were filled with
// 0xFF, then, as the command line's summary words it, what each input lost the vote on.
std::string filled_text(std::uint64_t filled, const DamageCount& damage, const std::string* inputs);
