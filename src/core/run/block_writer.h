// SPDX-License-Identifier: MIT
// The output of a run written by a second core: the run votes the next block into one
// buffer while the other is written, and an observer that takes long over the written
// bytes (the output's hash) is told them on a thread of its own. A block counts as
// written only once its write succeeded; until then nobody on the run's thread hears
// of it. On two cores with such an observer, the observer has the second core and the
// output is written in place. With one core to run on, or no memory for the second
// buffer, every block is written and told in place, as the run always did.
#pragma once

#include "run/buffer.h"
#include "run/observer.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class OutputFile;

// Makes the writer see one core (false) or two (true) for its lifetime, whatever the
// machine and its affinity: tests take both ways through the run on any machine.
class ScopedSpareCore {
public:
    explicit ScopedSpareCore(bool spare);
    ~ScopedSpareCore();
    ScopedSpareCore(const ScopedSpareCore&) = delete;
    ScopedSpareCore& operator=(const ScopedSpareCore&) = delete;

private:
    std::optional<bool> saved_;
};

// Where a BlockWriter writes the blocks and tells its observers block_written.
enum class WriterMode {
    // Written and told on the run's thread, as the run always did: one core, or no
    // memory for a second buffer, or no thread to be had.
    InPlace,
    // Written by a second thread while the run votes the next block; no observer apart.
    WriterThread,
    // Written in place, the observers apart told on a thread of their own: two cores,
    // the second left to them.
    ObserversApart,
    // Written by a second thread, the observers apart told on a third: more than two cores.
    WriterThreadAndObserversApart,
};

class BlockWriter {
public:
    // A block handed over, as it ended.
    struct Written {
        std::uint64_t offset = 0;
        std::size_t len = 0;
        int error = 0;  // of a failed write; 0 when every byte reached the output
    };

    // buffer: the run's own output buffer of block_size bytes. The observers are told
    // block_voted and block_written of every block.
    BlockWriter(OutputFile& out, unsigned char* buffer, std::size_t block_size, RunObservers observers);
    // Waits until the threads are done with every block, then ends them.
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // Where the next block is voted: a buffer nobody reads any more.
    unsigned char* buffer();
    // Hands the len bytes voted into buffer() over to be written at the output's end,
    // after telling the observers block_voted. Call wait() first for the one before.
    void write(std::size_t len, std::uint64_t offset);
    // Waits for the block handed over last; nothing when there is none, or it was
    // waited for already. When its write succeeded, the observers on the run's thread
    // have been told block_written before this returns.
    std::optional<Written> wait();
    // As wait(), but only when the write has ended already; nothing otherwise, and the
    // block is then still to be waited for.
    std::optional<Written> poll();

    // Which threads take part, chosen once when made.
    WriterMode mode() const
    {
        if (writer_.joinable())
            return teller_.joinable() ? WriterMode::WriterThreadAndObserversApart : WriterMode::WriterThread;
        return teller_.joinable() ? WriterMode::ObserversApart : WriterMode::InPlace;
    }

private:
    struct Slot {
        unsigned char* data = nullptr;
        bool busy = false;  // written or read by an observer apart
    };
    void write_loop();
    void apart_loop();
    struct Job;
    // Waits for a job in box, or for the end (nothing then); takes the job out of box.
    std::optional<Job> take(std::optional<Job>& box, std::unique_lock<std::mutex>& lock);
    // Writes len bytes of data; returns 0 or the error number of the failure.
    int write_out(const unsigned char* data, std::size_t len);
    // A block's write ended: tells the run, and hands the block to the observers apart.
    void ended(const Job& job, int error, std::unique_lock<std::mutex>& lock);
    void stop_threads();
    void rethrow();

    OutputFile& out_;
    std::vector<RunObserver*> all_;
    std::vector<RunObserver*> here_, apart_;  // told block_written on the run's thread, on one apart
    Buffer second_;
    Slot slots_[2];
    int next_ = 0;  // the slot of the next block
    int last_ = 0;  // the slot of the block handed over last

    std::mutex mutex_;
    std::condition_variable changed_;
    // A block for the writer, then for the observers apart.
    struct Job {
        int slot = 0;
        std::size_t len = 0;
        std::uint64_t offset = 0;
    };
    std::optional<Job> to_write_, to_tell_;
    std::optional<Written> written_;  // the block handed over last, once its write ended
    bool waited_ = true;              // nothing handed over since the last wait()
    bool stopping_ = false;
    std::exception_ptr failure_;  // thrown by an observer apart, for the run's thread
    std::thread writer_, teller_;
};
