// SPDX-License-Identifier: MIT
// trivot-cli's host of the repair run: progress on the standard error when it is a
// terminal, messages as "trivot: " lines, and the question at an undecided byte
// answered from the terminal or a pipe, or by a fixed rule.
#pragma once

#include "options.h"
#include "run/repair.h"

#include <cstdint>
#include <string>
#include <vector>

class CliHost : public RunHost {
public:
    // can_ask: answers can be read from the standard input (a terminal or a pipe).
    CliHost(Undecided mode, bool can_ask, bool quiet, bool show_progress)
        : mode_(mode), can_ask_(can_ask), quiet_(quiet), show_progress_(show_progress)
    {
    }

    int message_box(const std::string& text, unsigned flags) override;
    void set_progress(const std::string& text) override { progress_ = text; }
    void set_total(const std::string& text) override { total_ = text; }
    void update() override { draw_progress(); }
    void process_messages() override { draw_progress(); }
    void undecided_at(std::uint64_t offset) override { offset_ = offset; }
    // Under a fixed No: Filled once the positions with a line of their own were met.
    Later later_undecided() override;
    // Said on the standard error unless quiet: the input is read again sector by sector.
    void read_trouble(int input, std::uint64_t offset) override;
    // The names the inputs were given by, for read_trouble.
    void set_inputs(std::vector<std::string> names) { names_ = std::move(names); }
    // A caught SIGINT, SIGTERM or SIGHUP ends the run.
    bool stop_requested() override;

    // Returns met (the undecided positions the run met) when some had no line of
    // their own, else 0.
    std::uint64_t total_if_unlisted(std::uint64_t met) const { return met > listed_ ? met : 0; }
    void finish() { clear_progress(); }

private:
    int ask(const std::string& question);
    int ask_stdin(const std::string& prompt);
    void draw_progress();
    void clear_progress();

    const Undecided mode_;
    const bool can_ask_;
    const bool quiet_;
    const bool show_progress_;
    bool progress_shown_ = false;
    std::string progress_, total_;
    std::uint64_t offset_ = 0;
    std::uint64_t met_ = 0, listed_ = 0;  // positions asked about, and given a line
    std::vector<std::string> names_;
};
