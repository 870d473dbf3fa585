// SPDX-License-Identifier: MIT
// The window's host of the repair run: progress in the two labels, boxes through
// Application, the message loop run once per block. The stop question names the
// position and offers to answer the rest of the run alike.
#pragma once

#include "damage.h"
#include "repair.h"

#include <cstdint>
#include <functional>
#include <string>

class TLabel;

class WindowHost : public RunHost {
public:
    // update shows label changes now (the form repaints).
    WindowHost(TLabel* progress, TLabel* total, std::function<void()> update)
        : progress_(progress), total_(total), update_(std::move(update))
    {
    }
    int message_box(const std::string& text, unsigned flags) override;
    void set_progress(const std::string& text) override;
    void set_total(const std::string& text) override;
    void update() override { update_(); }
    void process_messages() override;
    void undecided_at(std::uint64_t offset) override { offset_ = offset; }

private:
    TLabel* const progress_;
    TLabel* const total_;
    const std::function<void()> update_;
    std::uint64_t offset_ = 0;    // of the undecided byte asked about next
    bool fill_the_rest_ = false;  // No was given for every later undecided byte
};

// The box after a run that went on past undecided bytes: how many were filled with
// 0xFF, then, as the command line's summary words it, what each input lost the vote on.
std::string filled_text(std::uint64_t filled, const DamageCount& damage, const std::string* inputs);
