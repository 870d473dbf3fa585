#include "run/repair.h"

#include "run/block_writer.h"
#include "run/buffer.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "io/standard_streams.h"
#include "text/numtext.h"
#include "vote/vote.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Each block is read and voted in pieces this large from every input, so that a
// piece is still in the cache when it is voted: reading a whole block first would
// send every byte through main memory twice.
constexpr std::size_t kPieceSize = 128 * 1024;
static_assert(kBlockSize % kPieceSize == 0);

std::string megabytes(std::int64_t mb) { return number_text(mb, 6) + "MB"; }

constexpr std::uint64_t MiB = 1024 * 1024;

// The total is what input 1 holds, rounded up; something without a size (a pipe)
// counts 0, and its progress then counts on unbounded.
std::int64_t total_megabytes(const InputFile& first)
{
    return static_cast<std::int64_t>((first.size().value_or(0) + MiB - 1) / MiB);
}

std::string total_text(const InputFile& first) { return "/" + number_text(total_megabytes(first), 0) + "MB"; }

bool merge_blocks(RunHost& host, OutputFile& out, int count, unsigned char** buffers, InputFile* streams,
                  const std::string* inputs, RunOutcome& outcome, RunObservers observers, ReadPolicy policy,
                  bool total_told);

// Whether what the run holds is still what it opened, at the end of a run that took
// place. An input changed when its length or modification time moved, or when it
// ended before its measured length: it stopped where the output ended (the shortest
// copy) while it was longer at the start. output: the name the output was created
// under, none for one written through a descriptor or not at all.
void check_held_files(RunHost& host, RunOutcome& outcome, const InputFile* streams, int count,
                      const std::string* inputs, const OutputFile& out, const std::string* output)
{
    for (int i = 0; i < count; ++i) {
        const InputFile& in = streams[i];
        const std::optional<std::uint64_t> at = in.position();
        const bool cut_short = outcome.end == RunEnd::Complete && in.size() && at &&
                               *at == outcome.output_length && *at < *in.size();
        if (in.changed() || cut_short) {
            outcome.changed_inputs.push_back(i);
            host.message_box(texts::input_changed(i, inputs[i]), MB_ICONERROR);
        }
    }
    if (output && !out.at_name(*output)) {
        outcome.output_gone = true;
        host.message_box(texts::output_replaced(*output), MB_ICONERROR);
    }
}

}  // namespace

RunOutcome RepairFiles(RunHost& host, const std::string& output, int count, const std::string* inputs,
                       const RunOptions& options)
{
    RunOutcome outcome;

    // The total is told as soon as input 1's size is known: opening the others can take
    // long on a slow or failing medium, and the window shows it meanwhile (a host that
    // draws only at update() shows it with 開始). A run that ends before its blocks
    // takes it back.
    bool total_told = false;
    auto nothing_ran = [&](const std::string& message) {
        host.message_box(message, MB_ICONERROR);
        if (total_told)
            host.set_total("");
        return outcome;
    };

    Disk& disk = options.disk ? *options.disk : system_disk();
    std::unique_ptr<InputFile[]> streams(new InputFile[count]);
    for (int i = 0; i < count; ++i) {
        const bool opened = options.standard_input && inputs[i] == kStandardStream ? streams[i].open_descriptor(0, disk)
                                                                                   : streams[i].open(inputs[i], disk);
        if (!opened) {
            outcome.end = RunEnd::InputOpenFailed;
            outcome.input = i;
            outcome.error = streams[i].error();
            return nothing_ran(texts::end_message(outcome, {inputs, static_cast<std::size_t>(count)}));
        }
        if (i == 0) {
            host.set_total(total_text(streams[0]));
            total_told = true;
        }
    }

    // Allocated before the output is opened, so that running out of memory leaves an
    // existing output as it was.
    std::vector<Buffer> owned;
    for (int i = 0; i <= count; ++i) {
        owned.push_back(allocate_buffer(kBlockSize));
        if (!owned.back()) {
            outcome.end = RunEnd::OutOfMemory;
            return nothing_ran(texts::end_message(outcome, {}));
        }
    }
    std::vector<unsigned char*> buffers;
    for (auto& b : owned)
        buffers.push_back(b.get());

    OutputFile out(disk);
    if (options.no_output)
        out.discard();
    const bool created = options.no_output || (options.output_descriptor >= 0
                                                   ? out.create_descriptor(options.output_descriptor, streams.get(), count)
                                                   : out.create(output, streams.get(), count, options.exclusive));
    if (!created) {
        outcome.end = RunEnd::OutputCreateFailed;
        outcome.error = out.error();
        return nothing_ran(texts::end_message(outcome, {}, output));
    }

    merge_blocks(host, out, count, buffers.data(), streams.get(), inputs, outcome, options.observers,
                 options.reading, total_told);
    owned.clear();  // what comes after the run needs memory more than the blocks do

    // The result is only safe once the device has it: a USB disk pulled after the
    // success message must not lose it. A late write error (a full disk on the last
    // flush) shows here or when closing.
    auto write_failed = [&](IoError error) {
        host.message_box(texts::write_failed(error), MB_ICONERROR);
        if (outcome.end == RunEnd::Complete) {
            outcome.end = RunEnd::WriteError;
            outcome.error = error;
        }
    };
    if (outcome.end != RunEnd::WriteError && !out.flush())
        write_failed(out.error());
    outcome.output_length = out.written();
    if (options.finish)
        options.finish(outcome, streams.get(), count, out);
    check_held_files(host, outcome, streams.get(), count, inputs, out,
                     options.no_output || options.output_descriptor >= 0 ? nullptr : &output);
    if (!out.close() && outcome.end != RunEnd::WriteError)
        write_failed(out.error());
    for (int i = 0; i < count; ++i)
        streams[i].close();
    return outcome;
}

bool RepairFiles(RunHost& host, const std::string& output, int count, const std::string* inputs)
{
    return RepairFiles(host, output, count, inputs, RunOptions{}).clean();
}

bool MergeFiles(RunHost& host, OutputFile& out, int count, unsigned char** buffers,
                InputFile* streams, const std::string* inputs, RunOutcome& outcome, RunObservers observers,
                ReadPolicy policy)
{
    return merge_blocks(host, out, count, buffers, streams, inputs, outcome, observers, policy, false);
}

namespace {

// MergeFiles; total_told: the host has the total already.
bool merge_blocks(RunHost& host, OutputFile& out, int count, unsigned char** buffers, InputFile* streams,
                  const std::string* inputs, RunOutcome& outcome, RunObservers observers, ReadPolicy policy,
                  bool total_told)
{
    RunReading reading(count, streams, kBlockSize, policy);
    bool aborted = false;
    unsigned char* outbuf = nullptr;
    std::vector<const unsigned char*> in(count);
    std::vector<unsigned char*> dest(count);
    // Where the inputs are present, at a position of the block where one is absent.
    const std::unique_ptr<bool[]> present(new bool[static_cast<std::size_t>(count)]);

    // Pieces are read into one small buffer per input that stays in the cache; the
    // block buffers keep only the pieces that hold undecided bytes, which the
    // questions need once the whole block is read. Without the small buffers (no
    // memory for them) every piece is read into its place in the block buffers.
    const Buffer scratch = allocate_buffer(kPieceSize * static_cast<std::size_t>(count));

    // Reading the copies side by side in small pieces would have a disk's head jump
    // between them at every piece. The system is asked for each input's next block
    // ahead, input after input, so that the device sees a long run of each in turn;
    // the pieces are then read from the cache.
    auto prefetch = [&](std::int64_t block) {
        for (int i = 0; i < count; ++i)
            if (reading.read_ahead(i))
                streams[i].prefetch(static_cast<std::uint64_t>(block) * kBlockSize, kBlockSize);
    };

    host.set_progress(texts::kStart);
    const std::optional<std::uint64_t> size1 = streams[0].size();
    const std::int64_t total_mb = total_megabytes(streams[0]);
    if (!total_told)
        host.set_total(total_text(streams[0]));
    host.update();
    prefetch(0);

    // The output is written by a second core where there is one: each block is handed
    // over once voted, and counts as written only once its write succeeded, which the
    // run learns when the next block has been voted.
    BlockWriter writer(out, buffers[count], kBlockSize, observers);
    std::uint64_t filled_in_writing = 0;
    // True unless the block handed over before failed to be written, which ends the
    // run; otherwise it is written, counted and shown as done.
    auto account = [&](const std::optional<BlockWriter::Written>& done) {
        if (!done)
            return true;
        if (done->error != 0) {
            outcome.end = RunEnd::WriteError;
            outcome.error = done->error;
            host.message_box(texts::end_message(outcome, {}), MB_ICONERROR);
            return false;
        }
        outcome.filled += filled_in_writing;
        // Megabytes done, rounded up as the total is: the last, shorter block ends on
        // the total, never past it.
        std::int64_t done_mb = static_cast<std::int64_t>((done->offset + done->len + MiB - 1) / MiB);
        if (size1)
            done_mb = std::min(done_mb, total_mb);
        host.set_progress(megabytes(done_mb));
        host.process_messages();
        return true;
    };
    auto previous_written = [&] { return account(writer.wait()); };

    constexpr std::size_t kPieces = kBlockSize / kPieceSize;
    for (std::int64_t blocks = 0;; ++blocks) {
        outbuf = writer.buffer();
        prefetch(blocks + 1);
        // Read and vote the block piece by piece; the block ends early where the
        // shortest copy ends.
        const std::uint64_t block_offset = static_cast<std::uint64_t>(blocks) * kBlockSize;
        std::size_t len = 0;
        bool undecided_in[kPieces] = {};
        bool any_undecided = false;
        bool read_failed = false;
        bool write_failed = false;
        for (std::size_t off = 0, p = 0; off < kBlockSize; off += kPieceSize, ++p) {
            // The block before is shown done as soon as it reached the output, not only
            // once this one is read: on a slow medium that is seconds sooner.
            if (!account(writer.poll())) {
                write_failed = true;
                break;
            }
            if (host.stop_requested()) {
                outcome.end = RunEnd::Interrupted;
                break;
            }
            std::size_t piece = kPieceSize;
            auto read_error = [&](int i, std::uint64_t at) {
                read_failed = true;
                // A write that failed before it ends the run first.
                if (!previous_written())
                    return;
                outcome.end = RunEnd::ReadError;
                outcome.input = i;
                outcome.error = reading.error(i);
                outcome.error_offset = at;
                host.message_box(texts::end_message(outcome, {inputs, static_cast<std::size_t>(count)}),
                                 MB_ICONERROR);
            };
            for (int i = 0; i < count && !read_failed; ++i) {
                // A pipe may keep the run waiting as long as its writer likes: the block
                // before is made sure of first, so that what is shown and what a stop
                // leaves meanwhile hold.
                if (!streams[i].size() && !account(writer.wait())) {
                    write_failed = true;
                    break;
                }
                dest[i] = scratch ? scratch.get() + i * kPieceSize : buffers[i] + off;
                in[i] = dest[i];
                bool failed = false;
                const std::size_t n = reading.read(i, dest[i], kPieceSize, block_offset + off, &failed);
                piece = std::min(piece, n);
                if (failed)
                    read_error(i, block_offset + off + n);
            }
            if (write_failed)
                break;
            if (!read_failed && reading.missed_any()) {
                host.set_progress(texts::kRereading);
                host.update();
                if (int i = 0; !reading.reread_piece(dest.data(), block_offset + off, piece, &i))
                    read_error(i, block_offset + off);
            }
            // Told once the units were read again: the first that failed is where the
            // trouble is, not the cache's page or the request around it.
            for (int i = 0; i < count && !read_failed; ++i)
                if (const auto at = reading.new_trouble(i))
                    host.read_trouble(i, *at);
            if (read_failed)
                break;
            // Where an input is absent the vote is taken again over the others.
            const bool undecided = vote_block(in.data(), count, piece, outbuf + off) < piece;
            if ((reading.piece_has_absent() &&
                 reading.vote_absent(in.data(), piece, block_offset + off, outbuf + off)) ||
                undecided) {
                undecided_in[p] = any_undecided = true;
                if (scratch)
                    for (int i = 0; i < count; ++i)
                        std::memcpy(buffers[i] + off, dest[i], piece);
            }
            for (RunObserver* o : observers) {
                for (int i = 0; reading.piece_has_absent() && i < count; ++i)
                    for (const AbsentExtent& a : reading.piece_absent(i))
                        o->absent(i, a.extent.offset, a.extent.length, a.kind);
                o->piece_voted(in.data(), count, outbuf + off, piece, block_offset + off);
            }
            len = off + piece;
            if (piece < kPieceSize)
                break;
        }
        if (write_failed || read_failed || !previous_written())
            break;
        // A stop asked for while the block before was shown ends the run before this
        // block, as it would between two pieces.
        if (outcome.end == RunEnd::Interrupted || host.stop_requested()) {
            outcome.end = RunEnd::Interrupted;
            break;
        }
        if (len == 0)
            break;

        // The questions come only once the whole block has been read, in order of
        // position; a stop abandons the block unwritten.
        for (int i = 0; i < count; ++i)
            in[i] = buffers[i];
        std::uint64_t filled = 0;
        for (std::size_t p = 0; any_undecided && !aborted && p * kPieceSize < len; ++p) {
            if (!undecided_in[p])
                continue;
            const std::size_t end = std::min(len, (p + 1) * kPieceSize);
            for (std::size_t k = p * kPieceSize; k < end; ++k) {
                const bool absent = reading.block_has_absent() && reading.absent_at(block_offset + k, present.get());
                if (absent ? vote_byte_present(in.data(), count, present.get(), k, &outbuf[k])
                           : vote_byte(in.data(), count, k, &outbuf[k]))
                    continue;
                ++outcome.undecided;
                host.undecided_at(block_offset + k);
                // Only an explicit No goes on; anything else is taken as the default, Yes.
                const int answer = host.message_box(texts::kNoMajority, MB_YESNO | MB_ICONERROR);
                // Asked to end while the question was up: the answer no longer matters.
                if (host.stop_requested()) {
                    aborted = true;
                    outcome.end = RunEnd::Interrupted;
                    break;
                }
                if (answer != IDNO) {
                    aborted = true;
                    outcome.end = RunEnd::Stopped;
                    outcome.stop_offset = block_offset + k;
                    for (int i = 0; i < count; ++i) {
                        outcome.stop_values.push_back(in[i][k]);
                        outcome.stop_absent.push_back(absent && !present[i]);
                    }
                    break;
                }
                outbuf[k] = 0xFF;
                ++filled;
            }
        }
        if (aborted)
            break;

        reading.end_block(len);
        filled_in_writing = filled;
        writer.write(len, block_offset);
    }

    outcome.reading = reading.stats();
    host.set_progress("");
    host.set_total("");
    return outcome.clean();
}

}  // namespace
