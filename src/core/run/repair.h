// SPDX-License-Identifier: MIT
// The repair run: reads the copies side by side in blocks of kBlockSize, writes the
// byte-wise vote of each block, reports progress and asks at undecided bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/io_result.h"
#include "run/observer.h"
#include "run/run_reading.h"
#include "text/texts.h"

class Disk;
class InputFile;
class OutputFile;

constexpr std::size_t kBlockSize = 0x800000;  // 8 MiB: the unit of progress and of writing

// Message box flags and answers, with the values the interface has always used.
enum : unsigned { MB_OK = 0x0, MB_YESNO = 0x4, MB_ICONERROR = 0x10, MB_ICONINFORMATION = 0x40 };
enum : int { IDOK = 1, IDYES = 6, IDNO = 7 };

// What a repair run needs from whoever started it: the window, the command line or
// a test. Labels are set and messages processed once per block; the question is
// asked once per undecided byte. Whoever only watches the bytes is a RunObserver.
class RunHost {
public:
    virtual ~RunHost() = default;
    // A modal box with the caption "trivot"; returns IDOK, IDYES or IDNO.
    virtual int message_box(const std::string& text, unsigned flags) = 0;
    virtual void set_progress(const std::string& text) = 0;
    virtual void set_total(const std::string& text) = 0;
    virtual void update() = 0;            // show label changes now
    virtual void process_messages() = 0;  // let the interface breathe between blocks
    // Told the file offset of an undecided byte just before the question about it.
    virtual void undecided_at(std::uint64_t /*offset*/) {}
    // How the host answers every later undecided position, as far as it knows
    // already; asked once per piece, before each question and after each question
    // asked where a piece is voted.
    enum class Later {
        Ask,     // each is asked once the block holding it is read
        No,      // No: each is written as 0xFF where its piece is voted, and asked there
                 // (stop_requested only before the next piece)
        Filled,  // No, and nobody needs to hear of it: written as 0xFF, not asked
    };
    virtual Later later_undecided() { return Later::Ask; }
    // Asked before each piece is read, once a block is read (before its questions)
    // and after each question: true ends the run there (RunEnd::Interrupted). The
    // block in work is not written, so the output keeps exactly the whole blocks
    // before it, as at a stop. Whoever asks to end a run (a person at the window, a
    // signal at the terminal) answers here.
    virtual bool stop_requested() { return false; }
    // Told where input (from 0) met its first medium error, once the piece holding it
    // was read again: the first unit that stayed unreadable, else where the failed read
    // began. The re-reading of what comes after it goes on.
    virtual void read_trouble(int /*input*/, std::uint64_t /*offset*/) {}
    // Told with each block's figure: done bytes of the output written, of input 1's
    // size (none when it has none, as a pipe).
    virtual void written(std::uint64_t /*done*/, std::optional<std::uint64_t> /*size1*/) {}
    // Told once every block was written, before the output is flushed to its device,
    // which on slow media takes as long as the unsaved data does.
    virtual void flushing() {}
};

// How a run ended, as every front end needs to know it; the messages the run showed
// are rendered from the same facts.
enum class RunEnd {
    Complete,   // read to the end of the shortest copy, every block written and flushed
    Stopped,    // stopped at an undecided position; the block holding it was not written
    ReadError,  // an input could not be read on; the block being read was not written
    WriteError, // the output could not be written, flushed to its device or closed
    Interrupted,  // the host asked the run to end; the block in work was not written
    // Nothing was run, and an existing output was not touched:
    InputOpenFailed,
    OutputCreateFailed,  // error EEXIST: a file appeared at the name after the check
    OutOfMemory,
};

struct RunOutcome {
    RunEnd end = RunEnd::Complete;
    int input = -1;                   // ReadError, InputOpenFailed: which input, from 0
    IoError error;                    // why an open, read, write or flush failed
    std::uint64_t undecided = 0;      // undecided positions met, the one stopped at included
    std::uint64_t filled = 0;         // undecided positions written as 0xFF
    std::uint64_t stop_offset = 0;    // Stopped: the position
    std::vector<unsigned char> stop_values;  // Stopped: what every input held there, in order
    std::vector<bool> stop_absent;           // Stopped: which inputs were absent there (no value)
    std::uint64_t error_offset = 0;   // ReadError: where the read that failed started, plus what it read
    // How reading every input around medium errors came out (the unit, what is absent,
    // the re-reads), in order; zeros on healthy media.
    std::vector<RescueStats> reading;
    std::uint64_t output_length = 0;  // bytes written to the output, all told
    // Inputs (from 0) that changed while the run read them: a regular file whose length
    // or modification time at the end was not that of the start, or that ended before
    // its measured length. What was written stays; the run is not clean.
    std::vector<int> changed_inputs;
    // Of changed_inputs, those that ended before their measured length: the output
    // ends where the first of them did.
    std::vector<int> ended_early;
    // The output's name no longer led to the file written at the end (removed, renamed
    // over, its folder gone): what the user would find there is not the result.
    bool output_gone = false;

    // The output was opened (and an existing regular file emptied).
    bool ran() const { return end < RunEnd::InputOpenFailed; }
    // Every byte decided, written and flushed, the inputs as they were and the output
    // where it was: the only end worth the success message.
    bool clean() const
    {
        return end == RunEnd::Complete && undecided == 0 && changed_inputs.empty() && !output_gone;
    }
};

struct RunOptions {
    // Create the output only if nothing is at its name yet; set when nobody agreed to
    // replace an existing file.
    bool exclusive = false;
    // kStandardStream ("-") as an input names the standard input. Off, it is a file
    // named "-".
    bool standard_input = false;
    // When set, the output is written where this descriptor writes (the standard
    // output the program was given, with the redirection the caller chose), and its
    // name is only shown.
    int output_descriptor = -1;
    // A check: the inputs are read and voted and the host told everything as in a
    // repair, and nothing is written anywhere (output_length counts what would be).
    bool no_output = false;
    // How inputs on failing media are read: on around medium errors unless told to stop.
    ReadPolicy reading;
    // What the run's files are opened on: every call of the system goes through it.
    Disk* disk = nullptr;  // null: the system's
    // Told every piece voted, every block voted and every block written, in this
    // order; a block is told written once its write (by a second core) succeeded,
    // between two pieces of the next block or at the latest once that one is voted.
    std::vector<RunObserver*> observers;
};

// A run from the first open to the close, without a published hash to verify: a
// RunSession's open, vote and close (run/session.h); tells how it ended. The host is
// told the total as soon as input 1 is open (before the others are opened), and told
// it again as "" when nothing runs after all. An input is never written, and an
// existing output is not touched when an input or the buffers fail.
RunOutcome RepairFiles(RunHost& host, const std::string& output, int count, const std::string* inputs,
                       const RunOptions& options);

// The same with the default options; true only when the run was clean.
bool RepairFiles(RunHost& host, const std::string& output, int count, const std::string* inputs);

// The block loop over open files; buffers holds count + 1 buffers of kBlockSize, the
// last one for the output block. Fills outcome's end, counts, offsets and the stop's
// values (not the output's length, which the caller knows), and tells the observers.
// total_told: the host was told the total when input 1 was opened, and is not told it
// again. True when it ended without stop or failure.
bool MergeFiles(RunHost& host, OutputFile& out, int count, unsigned char** buffers,
                InputFile* streams, const std::string* inputs, RunOutcome& outcome,
                RunObservers observers = {}, ReadPolicy reading = {}, bool total_told = false);
