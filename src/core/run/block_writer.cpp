#include "run/block_writer.h"

#include "io/output_file.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

namespace {

std::optional<bool>& forced_spare_core()
{
    static std::optional<bool> forced;
    return forced;
}

// The cores the process may run on (its affinity, as taskset sets it); a forced spare
// core counts as two.
int usable_cores()
{
    if (forced_spare_core())
        return *forced_spare_core() ? 2 : 1;
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return CPU_COUNT(&set);
}

}  // namespace

ScopedSpareCore::ScopedSpareCore(bool spare) : saved_(forced_spare_core()) { forced_spare_core() = spare; }

ScopedSpareCore::~ScopedSpareCore() { forced_spare_core() = saved_; }

BlockWriter::BlockWriter(OutputFile& out, unsigned char* buffer, std::size_t block_size, RunObservers observers)
    : out_(out), all_(observers.begin(), observers.end())
{
    for (RunObserver* o : observers)
        (o->apart() ? apart_ : here_).push_back(o);
    slots_[0].data = buffer;
    // On one core a second thread would only take turns with the run; without memory
    // for a second buffer it would only wait for it.
    const int cores = usable_cores();
    if (cores < 2)
        return;
    second_ = allocate_buffer(block_size);
    if (!second_)
        return;
    slots_[1].data = second_.get();
    try {
        // The output's hash takes longer than the rest of the run together: on two
        // cores it has the second to itself and the run writes in place, as a third
        // thread would only take turns with it (measured: 1.09 s against 0.97 s for a
        // GiB). With more cores each has its own.
        if (apart_.empty() || cores > 2)
            writer_ = std::thread([this] { write_loop(); });
        if (!apart_.empty())
            teller_ = std::thread([this] { apart_loop(); });
    } catch (const std::system_error&) {
        // The system would not start a thread: every block is written in place.
        stop_threads();
        slots_[1].data = nullptr;
        second_.reset();
    }
}

BlockWriter::~BlockWriter()
{
    if (mode() == WriterMode::InPlace)
        return;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !slots_[0].busy && !slots_[1].busy; });
    }
    stop_threads();
}

void BlockWriter::stop_threads()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable())
        writer_.join();
    if (teller_.joinable())
        teller_.join();
}

void BlockWriter::rethrow()
{
    if (failure_) {
        std::exception_ptr e = failure_;
        failure_ = nullptr;
        std::rethrow_exception(e);
    }
}

unsigned char* BlockWriter::buffer()
{
    Slot& slot = slots_[next_];
    if (mode() != WriterMode::InPlace) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !slot.busy || failure_; });
        rethrow();
    }
    return slot.data;
}

void BlockWriter::write(std::size_t len, std::uint64_t offset)
{
    Slot& slot = slots_[next_];
    for (RunObserver* o : all_)
        o->block_voted(slot.data, offset, len);
    last_ = next_;
    waited_ = false;
    const WriterMode m = mode();
    if (m == WriterMode::InPlace || m == WriterMode::ObserversApart) {
        const int error = write_out(slot.data, len);
        if (m == WriterMode::InPlace) {
            written_ = Written{offset, len, error};
            if (error == 0)
                for (RunObserver* o : apart_)
                    o->block_written(slot.data, offset, len);
            return;
        }
        // Written in place, told apart: the block is held for the observers apart.
        std::unique_lock lock(mutex_);
        slot.busy = true;
        ended(Job{next_, len, offset}, error, lock);
        lock.unlock();
        next_ ^= 1;
        return;
    }
    {
        std::lock_guard lock(mutex_);
        slot.busy = true;
        written_.reset();
        to_write_ = Job{next_, len, offset};
    }
    changed_.notify_all();
    next_ ^= 1;
}

std::optional<BlockWriter::Written> BlockWriter::wait()
{
    if (waited_)
        return std::nullopt;
    waited_ = true;
    if (mode() != WriterMode::InPlace) {
        std::unique_lock lock(mutex_);
        // A writer that has not started the block yet is waiting for a core (the
        // machine is busy): the run writes it itself rather than wait for one.
        if (to_write_) {
            const Job job = *to_write_;
            to_write_.reset();
            lock.unlock();
            const int error = write_out(slots_[job.slot].data, job.len);
            lock.lock();
            ended(job, error, lock);
        }
        changed_.wait(lock, [&] { return written_.has_value() || failure_; });
        rethrow();
    }
    const Written done = *written_;
    if (done.error == 0)
        for (RunObserver* o : here_)
            o->block_written(slots_[last_].data, done.offset, done.len);
    return done;
}

std::optional<BlockWriter::Written> BlockWriter::poll()
{
    if (waited_)
        return std::nullopt;
    if (mode() != WriterMode::InPlace) {
        std::lock_guard lock(mutex_);
        if (!written_ && !failure_)
            return std::nullopt;
    }
    return wait();
}

int BlockWriter::write_out(const unsigned char* data, std::size_t len)
{
    const IoResult r = out_.write(data, len);
    if (r.bytes == len)
        return 0;
    // A short write without an error number cannot happen; EIO keeps it a failure.
    return r.error != 0 ? r.error : EIO;
}

std::optional<BlockWriter::Job> BlockWriter::take(std::optional<Job>& box, std::unique_lock<std::mutex>& lock)
{
    changed_.wait(lock, [&] { return box.has_value() || stopping_; });
    return std::exchange(box, std::nullopt);
}

void BlockWriter::write_loop()
{
    std::unique_lock lock(mutex_);
    while (const std::optional<Job> taken = take(to_write_, lock)) {
        const Job job = *taken;
        lock.unlock();
        const int error = write_out(slots_[job.slot].data, job.len);
        lock.lock();
        ended(job, error, lock);
    }
}

void BlockWriter::ended(const Job& job, int error, std::unique_lock<std::mutex>& lock)
{
    written_ = Written{job.offset, job.len, error};
    changed_.notify_all();
    if (error != 0 || apart_.empty()) {
        slots_[job.slot].busy = false;
        return;
    }
    // The block stays held until the observers apart are done with it.
    changed_.wait(lock, [&] { return !to_tell_.has_value() || stopping_; });
    if (stopping_)
        return;
    to_tell_ = job;
    changed_.notify_all();
}

void BlockWriter::apart_loop()
{
    std::unique_lock lock(mutex_);
    while (const std::optional<Job> taken = take(to_tell_, lock)) {
        const Job job = *taken;
        const bool failed = failure_ != nullptr;
        changed_.notify_all();
        lock.unlock();
        std::exception_ptr thrown;
        if (!failed) {
            try {
                for (RunObserver* o : apart_)
                    o->block_written(slots_[job.slot].data, job.offset, job.len);
            } catch (...) {
                thrown = std::current_exception();
            }
        }
        lock.lock();
        if (thrown)
            failure_ = thrown;
        slots_[job.slot].busy = false;
        changed_.notify_all();
    }
}
