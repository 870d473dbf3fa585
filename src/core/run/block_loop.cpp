#include "run/block_loop.h"

#include "run/block_writer.h"
#include "run/buffer.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "text/numtext.h"
#include "vote/diff.h"
#include "vote/vote.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Each block is read and voted in pieces this large from every input, so that a
// piece is still in the cache when it is voted: reading a whole block first would
// send every byte through main memory twice.
constexpr std::size_t kPieceSize = 128 * 1024;
static_assert(kBlockSize % kPieceSize == 0);
constexpr std::size_t kPieces = kBlockSize / kPieceSize;

constexpr std::uint64_t MiB = 1024 * 1024;

std::uint64_t megabytes_rounded_up(std::uint64_t bytes) { return (bytes + MiB - 1) / MiB; }

// One run through the blocks of open files. Every phase works on the block at hand
// (block_offset_); whatever ends the run is in outcome_ and was told to the host by
// the phase that met it.
class BlockLoop {
public:
    BlockLoop(RunHost& host, OutputFile& out, int count, unsigned char** buffers, InputFile* streams,
              const std::string* inputs, RunOutcome& outcome, RunObservers observers, ReadPolicy policy);

    // Returns true when every block was read, voted and written without stop or failure.
    bool run(bool total_told);

private:
    void prefetch(std::uint64_t block);
    bool interrupted();
    bool account(const std::optional<BlockWriter::Written>& done);
    bool previous_written();
    void read_error(int i, std::uint64_t at);
    std::optional<std::size_t> read_block(std::uint64_t block);
    std::optional<std::size_t> read_piece(std::size_t off);
    bool reread_missed(std::size_t off, std::size_t piece);
    void vote_piece(std::size_t p, std::size_t off, std::size_t piece);
    std::optional<std::uint64_t> ask_block(std::size_t len);
    bool ask_at(std::size_t k, bool absent);
    void hand_over(std::size_t len, std::uint64_t filled);

    RunHost& host_;
    OutputFile& out_;
    const int count_;
    unsigned char** const buffers_;  // count_ block buffers, then the output's
    InputFile* const streams_;
    const std::string* const inputs_;
    RunOutcome& outcome_;
    const RunObservers observers_;
    const std::optional<std::uint64_t> size1_;  // input 1's, for the progress

    RunReading reading_;
    // Each input's piece at hand as voted; where it was read (dest_) until the
    // questions, which read the block buffers.
    std::vector<const unsigned char*> in_;
    std::vector<unsigned char*> dest_;
    // Where the inputs are present, at a position of the block where one is absent.
    const std::unique_ptr<bool[]> present_;
    // Pieces are read into one small buffer per input that stays in the cache; the
    // block buffers keep only the pieces that hold undecided bytes, which the
    // questions need once the whole block is read. Without the small buffers (no
    // memory for them) every piece is read into its place in the block buffers.
    const Buffer scratch_;

    // The block at hand: where it starts, where it is voted, and which of its pieces
    // hold undecided positions (any_undecided_ when one does).
    std::uint64_t block_offset_ = 0;
    unsigned char* voted_ = nullptr;
    bool undecided_in_[kPieces] = {};
    bool any_undecided_ = false;
    // The undecided positions of the block written as 0xFF where they were voted,
    // once the host filled the rest: counted as met when its questions would be.
    std::uint64_t filled_voting_ = 0;
    // The undecided positions written as 0xFF in the block handed over last, counted
    // in outcome_ once its write succeeded.
    std::uint64_t filled_in_writing_ = 0;

    // The output is written by a second core where there is one: each block is handed
    // over once voted, and counts as written only once its write succeeded, which the
    // run learns when the next block has been voted. Made once the host was told the
    // start and the first block asked for.
    std::optional<BlockWriter> writer_;
};

BlockLoop::BlockLoop(RunHost& host, OutputFile& out, int count, unsigned char** buffers, InputFile* streams,
                     const std::string* inputs, RunOutcome& outcome, RunObservers observers, ReadPolicy policy)
    : host_(host),
      out_(out),
      count_(count),
      buffers_(buffers),
      streams_(streams),
      inputs_(inputs),
      outcome_(outcome),
      observers_(observers),
      size1_(streams[0].size()),
      reading_(count, streams, kBlockSize, policy),
      in_(static_cast<std::size_t>(count)),
      dest_(static_cast<std::size_t>(count)),
      present_(new bool[static_cast<std::size_t>(count)]),
      scratch_(allocate_buffer(kPieceSize * static_cast<std::size_t>(count)))
{
}

bool BlockLoop::run(bool total_told)
{
    host_.set_progress(texts::kStart);
    if (!total_told)
        host_.set_total(total_text(size1_));
    host_.update();
    prefetch(0);
    writer_.emplace(out_, buffers_[count_], kBlockSize, observers_);

    for (std::uint64_t block = 0;; ++block) {
        const std::optional<std::size_t> len = read_block(block);
        if (!len || !previous_written())
            break;
        // A stop asked for while the block before was shown ends the run before this
        // block, as it would between two pieces.
        if (outcome_.end == RunEnd::Interrupted || interrupted())
            break;
        if (*len == 0)
            break;
        const std::optional<std::uint64_t> filled = ask_block(*len);
        if (!filled)
            break;
        hand_over(*len, *filled);
    }

    outcome_.reading = reading_.stats();
    host_.set_progress("");
    host_.set_total("");
    return outcome_.clean();
}

// Reading the copies side by side in small pieces would have a disk's head jump
// between them at every piece. The system is asked for each input's next block
// ahead, input after input, so that the device sees a long run of each in turn; the
// pieces are then read from the cache.
void BlockLoop::prefetch(std::uint64_t block)
{
    for (int i = 0; i < count_; ++i)
        if (reading_.read_ahead(i))
            streams_[i].prefetch(block * kBlockSize, kBlockSize);
}

// Returns true when the host asks the run to end, which it then does as Interrupted.
bool BlockLoop::interrupted()
{
    if (!host_.stop_requested())
        return false;
    outcome_.end = RunEnd::Interrupted;
    return true;
}

// Returns true unless the block handed over before failed to be written, which ends
// the run (told); otherwise it is written, counted and shown as done.
bool BlockLoop::account(const std::optional<BlockWriter::Written>& done)
{
    if (!done)
        return true;
    if (done->error != 0) {
        outcome_.end = RunEnd::WriteError;
        outcome_.error = done->error;
        host_.message_box(texts::end_message(outcome_, {}), MB_ICONERROR);
        return false;
    }
    outcome_.filled += filled_in_writing_;
    host_.set_progress(progress_text(done->offset + done->len, size1_));
    host_.written(done->offset + done->len, size1_);
    host_.process_messages();
    return true;
}

// Returns account() of the block handed over before, once it was written.
bool BlockLoop::previous_written() { return account(writer_->wait()); }

// Input i could not be read on at file offset at: the run ends there with a read
// error, unless a write that failed before it ends the run first.
void BlockLoop::read_error(int i, std::uint64_t at)
{
    if (!previous_written())
        return;
    outcome_.end = RunEnd::ReadError;
    outcome_.input = i;
    outcome_.error = reading_.error(i);
    outcome_.error_offset = at;
    host_.message_box(texts::end_message(outcome_, {inputs_, static_cast<std::size_t>(count_)}), MB_ICONERROR);
}

// Reads and votes the block piece by piece into the writer's buffer. Returns its
// length: short where the shortest copy ends, 0 past it, and what came before a stop
// asked for between two pieces (outcome_ says Interrupted then). Nothing when a write
// of the block before or a read failed, which ends the run.
std::optional<std::size_t> BlockLoop::read_block(std::uint64_t block)
{
    voted_ = writer_->buffer();
    prefetch(block + 1);
    block_offset_ = block * kBlockSize;
    std::fill(std::begin(undecided_in_), std::end(undecided_in_), false);
    any_undecided_ = false;
    filled_voting_ = 0;
    std::size_t len = 0;
    for (std::size_t off = 0, p = 0; off < kBlockSize; off += kPieceSize, ++p) {
        // The block before is shown done as soon as it reached the output, not only
        // once this one is read: on a slow medium that is seconds sooner.
        if (!account(writer_->poll()))
            return std::nullopt;
        if (interrupted())
            break;
        const std::optional<std::size_t> piece = read_piece(off);
        if (!piece || !reread_missed(off, *piece))
            return std::nullopt;
        vote_piece(p, off, *piece);
        len = off + *piece;
        if (*piece < kPieceSize)
            break;
    }
    return len;
}

// Reads the piece at off in the block from every input, in order, into dest_ (in_
// pointing there too). Returns the length all of them hold, the shortest read;
// nothing when a write of the block before or a read failed, which ends the run.
std::optional<std::size_t> BlockLoop::read_piece(std::size_t off)
{
    const std::uint64_t at = block_offset_ + off;
    std::size_t piece = kPieceSize;
    for (int i = 0; i < count_; ++i) {
        // A pipe may keep the run waiting as long as its writer likes: the block
        // before is made sure of first, so that what is shown and what a stop leaves
        // meanwhile hold.
        if (!streams_[i].size() && !previous_written())
            return std::nullopt;
        dest_[i] = scratch_ ? scratch_.get() + i * kPieceSize : buffers_[i] + off;
        in_[i] = dest_[i];
        bool failed = false;
        const std::size_t n = reading_.read(i, dest_[i], kPieceSize, at, &failed);
        piece = std::min(piece, n);
        if (failed) {
            read_error(i, at + n);
            return std::nullopt;
        }
    }
    return piece;
}

// Reads again what the reads of the piece at off missed, then tells the host each
// input's first trouble. Returns false when a re-read failed for good, which ends the
// run; what stays unreadable is otherwise absent from the vote.
bool BlockLoop::reread_missed(std::size_t off, std::size_t piece)
{
    const std::uint64_t at = block_offset_ + off;
    if (reading_.missed_any()) {
        host_.set_progress(texts::kRereading);
        host_.update();
        if (int i = 0; !reading_.reread_piece(dest_.data(), at, piece, &i)) {
            read_error(i, at);
            return false;
        }
    }
    // Told once the units were read again: the first that failed is where the trouble
    // is, not the cache's page or the request around it.
    for (int i = 0; i < count_; ++i)
        if (const auto trouble = reading_.new_trouble(i))
            host_.read_trouble(i, *trouble);
    return true;
}

// Votes the piece p at off of the block into the writer's buffer and tells the
// observers. A piece with an undecided position is marked, and its bytes kept in the
// block buffers for the questions; once the host fills the rest, its undecided
// positions are written as 0xFF here instead, while the piece is in the cache.
void BlockLoop::vote_piece(std::size_t p, std::size_t off, std::size_t piece)
{
    const std::uint64_t at = block_offset_ + off;
    unsigned char* const voted = voted_ + off;
    const std::size_t first = vote_block(in_.data(), count_, piece, voted);
    bool undecided = first < piece;
    if (RunHost::Later later; undecided && !reading_.piece_has_absent() &&
                              (later = host_.later_undecided()) != RunHost::Later::Ask) {
        for_each_undecided(in_.data(), count_, voted, first, piece, [&](std::size_t k) {
            voted[k] = 0xFF;
            ++filled_voting_;
            if (later == RunHost::Later::No) {
                host_.undecided_at(at + k);
                host_.message_box(texts::kNoMajority, MB_YESNO | MB_ICONERROR);
                later = host_.later_undecided();
            }
            return true;
        });
        undecided = false;
    }
    // Where an input is absent the vote is taken again over the others.
    if ((reading_.piece_has_absent() && reading_.vote_absent(in_.data(), piece, at, voted)) || undecided) {
        undecided_in_[p] = any_undecided_ = true;
        if (scratch_)
            for (int i = 0; i < count_; ++i)
                std::memcpy(buffers_[i] + off, dest_[i], piece);
    }
    for (RunObserver* o : observers_) {
        for (int i = 0; reading_.piece_has_absent() && i < count_; ++i)
            for (const AbsentStretch& a : reading_.piece_absent(i))
                o->absent(i, a.stretch.offset, a.stretch.length, a.kind);
        o->piece_voted(in_.data(), count_, voted, piece, at);
    }
}

// The questions come only once the whole block of len bytes has been read, in order
// of position. Returns the undecided positions written as 0xFF; nothing when the run
// ends at a question, the block unwritten.
std::optional<std::uint64_t> BlockLoop::ask_block(std::size_t len)
{
    for (int i = 0; i < count_; ++i)
        in_[i] = buffers_[i];
    outcome_.undecided += filled_voting_;
    std::uint64_t filled = filled_voting_;
    for (std::size_t p = 0; any_undecided_ && p * kPieceSize < len; ++p) {
        if (!undecided_in_[p])
            continue;
        const std::size_t end = std::min(len, (p + 1) * kPieceSize);
        // Where every input is present the vote of the piece stands, and its undecided
        // positions are found chunk by chunk.
        if (!reading_.block_has_absent()) {
            const bool on = for_each_undecided(in_.data(), count_, voted_, p * kPieceSize, end, [&](std::size_t k) {
                if (!ask_at(k, false))
                    return false;
                ++filled;
                return true;
            });
            if (!on)
                return std::nullopt;
            continue;
        }
        for (std::size_t k = p * kPieceSize; k < end; ++k) {
            const bool absent = reading_.absent_at(block_offset_ + k, present_.get());
            if (absent ? vote_byte_present(in_.data(), count_, present_.get(), k, &voted_[k])
                       : vote_byte(in_.data(), count_, k, &voted_[k]))
                continue;
            if (!ask_at(k, absent))
                return std::nullopt;
            ++filled;
        }
    }
    return filled;
}

// Asks about the undecided position k of the block (absent: an input is absent
// there). Returns true when the answer was No: the position is written as 0xFF and
// the run goes on. Anything else stops the run there, and a stop asked for while the
// question was up interrupts it whatever the answer.
bool BlockLoop::ask_at(std::size_t k, bool absent)
{
    ++outcome_.undecided;
    if (host_.later_undecided() == RunHost::Later::Filled) {
        voted_[k] = 0xFF;
        return true;
    }
    host_.undecided_at(block_offset_ + k);
    // Only an explicit No goes on; anything else is taken as the default, Yes.
    const int answer = host_.message_box(texts::kNoMajority, MB_YESNO | MB_ICONERROR);
    // Asked to end while the question was up: the answer no longer matters.
    if (interrupted())
        return false;
    if (answer != IDNO) {
        outcome_.end = RunEnd::Stopped;
        outcome_.stop_offset = block_offset_ + k;
        for (int i = 0; i < count_; ++i) {
            outcome_.stop_values.push_back(in_[i][k]);
            outcome_.stop_absent.push_back(absent && !present_[i]);
        }
        return false;
    }
    voted_[k] = 0xFF;
    return true;
}

// Hands the block of len bytes over to be written, filled of its positions written
// as 0xFF; it counts once its write succeeded.
void BlockLoop::hand_over(std::size_t len, std::uint64_t filled)
{
    reading_.end_block(len);
    filled_in_writing_ = filled;
    writer_->write(len, block_offset_);
}

}  // namespace

std::string progress_text(std::uint64_t done_bytes, std::optional<std::uint64_t> size1)
{
    std::uint64_t done_mb = megabytes_rounded_up(done_bytes);
    if (size1)
        done_mb = std::min(done_mb, megabytes_rounded_up(*size1));
    return number_text(static_cast<std::int64_t>(done_mb), 6) + "MB";
}

std::string total_text(std::optional<std::uint64_t> size1)
{
    return "/" + number_text(static_cast<std::int64_t>(megabytes_rounded_up(size1.value_or(0))), 0) + "MB";
}

bool MergeFiles(RunHost& host, OutputFile& out, int count, unsigned char** buffers, InputFile* streams,
                const std::string* inputs, RunOutcome& outcome, RunObservers observers, ReadPolicy policy,
                bool total_told)
{
    return BlockLoop(host, out, count, buffers, streams, inputs, outcome, observers, policy).run(total_told);
}
