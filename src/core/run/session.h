// SPDX-License-Identifier: MIT
// A repair run as the steps a front end takes, with what the run opened held from the
// first open to the close: every step after the open works on the held descriptors,
// never on the names again. Each step tells the host what the run always told it and
// returns the outcome as it stands; the front end renders the rest.
#pragma once

#include "io/disk.h"
#include "io/file_id.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "run/buffer.h"
#include "run/repair.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class RunSession {
public:
    // The run of the count inputs (in order) into output, as options say; nothing is
    // opened yet. The host and the observers must outlive the session.
    RunSession(RunHost& host, std::string output, int count, const std::string* inputs, RunOptions options);
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    // Opens the inputs (the standard input for kStandardStream when options allow),
    // allocates the buffers and creates the output, once the caller has checked the
    // names. The host is told the total as soon as input 1 is open. When one of them
    // fails the host is shown why, the total is taken back, nothing else is done and
    // the outcome does not say ran(): an existing output is as it was.
    const RunOutcome& open();

    // After an open that ran: the block loop (MergeFiles) with the options' observers
    // and reading policy; then the buffers go and the output is flushed to its device,
    // so that what comes after reads and mends what the device holds. A flush that
    // fails is shown and makes a complete run a WriteError.
    const RunOutcome& vote();

    // After the vote (and whatever read or mended the held files meanwhile): whether the
    // inputs are what they were at the open and the output is still at its name (each
    // that is not is shown), then the files are closed; a close that fails is shown and
    // makes a complete run a WriteError.
    const RunOutcome& close();

    const RunOutcome& outcome() const { return outcome_; }
    int count() const { return count_; }
    const std::vector<std::string>& names() const { return names_; }
    const RunOptions& options() const { return options_; }
    // The name the output was created under; none for one written through a
    // descriptor, or a check, which writes nothing.
    const std::string* output_name() const
    {
        return options_.no_output || options_.output_descriptor >= 0 ? nullptr : &output_;
    }

    // The files held, open from a successful open to the close.
    const InputFile& input(int i) const { return inputs_[static_cast<std::size_t>(i)]; }
    const OutputFile& output() const { return out_; }
    // For the steps that read and mend the held files after the vote.
    InputFile* held_inputs() { return inputs_.get(); }
    OutputFile& held_output() { return out_; }
    // After the close: input i, and the output, as they were when they were closed,
    // each when it still had a name then: what a file written after the run (a report)
    // must not be. A file removed during the run is none of them: its inode may be a
    // new file's by then.
    std::optional<FileId> named_input(int i) const { return named_inputs_[static_cast<std::size_t>(i)]; }
    std::optional<FileId> named_output() const { return named_output_; }

private:
    const RunOutcome& nothing_ran(const std::string& message);
    void close_inputs();
    void write_failed(IoError error);

    RunHost& host_;
    const std::string output_;
    const int count_;
    const std::vector<std::string> names_;
    const RunOptions options_;
    Disk& disk_;  // what every file of the run is opened on
    RunOutcome outcome_;
    std::unique_ptr<InputFile[]> inputs_;
    OutputFile out_;
    std::vector<Buffer> owned_;           // count + 1 block buffers, from the open to the end of the vote
    std::vector<unsigned char*> buffers_;  // owned_'s, as MergeFiles takes them
    bool total_told_ = false;              // the host has the total: it is taken back when nothing runs
    std::vector<std::optional<FileId>> named_inputs_;  // set by the close
    std::optional<FileId> named_output_;
};
