#include "repair.h"

#include "files.h"
#include "numtext.h"
#include "vote.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace texts {
std::string input_open_failed(const std::string& name) { return "入力ファイル " + name + " がオープンできません。"; }
std::string output_create_failed(const std::string& name) { return "出力ファイル " + name + " が作成できません。"; }
std::string input_read_failed(const std::string& name) { return "入力ファイル " + name + " の読み込みに失敗しました。"; }
const char* const kNoMajority = "多数決に失敗しました。中止しますか？";
const char* const kWriteFailed = "出力ファイルへの書き込みに失敗しました。";
const char* const kOutOfMemory = "メモリが不足しています。";
const char* const kStart = "開始";
}  // namespace texts

namespace {

// Each block is read and voted in pieces this large from every input, so that a
// piece is still in the cache when it is voted: reading a whole block first would
// send every byte through main memory twice.
constexpr std::size_t kPieceSize = 128 * 1024;
static_assert(BLOCK_SIZE % kPieceSize == 0);

constexpr std::size_t kBufferAlign = 64;

struct BufferDeleter {
    void operator()(unsigned char* p) const { ::operator delete[](p, std::align_val_t(kBufferAlign)); }
};
using Buffer = std::unique_ptr<unsigned char[], BufferDeleter>;

Buffer allocate_buffer()
{
    return Buffer(static_cast<unsigned char*>(
        ::operator new[](BLOCK_SIZE, std::align_val_t(kBufferAlign), std::nothrow)));
}

std::string megabytes(std::int64_t mb)
{
    return number_text(static_cast<std::int32_t>(std::min<std::int64_t>(mb, INT32_MAX)), 6) + "MB";
}

}  // namespace

namespace {

// RepairFiles, or CheckFiles when output is null.
bool run(RunHost& host, const std::string* output, int count, const std::string* inputs)
{
    std::unique_ptr<InputFile[]> streams(new InputFile[count]);
    for (int i = 0; i < count; ++i) {
        if (!streams[i].open(inputs[i])) {
            host.message_box(texts::input_open_failed(inputs[i]), MB_ICONERROR);
            return false;
        }
    }

    // Allocated before the output is opened, so that running out of memory leaves an
    // existing output as it was.
    std::vector<Buffer> owned;
    for (int i = 0; i <= count; ++i) {
        owned.push_back(allocate_buffer());
        if (!owned.back()) {
            host.message_box(texts::kOutOfMemory, MB_ICONERROR);
            return false;
        }
    }
    std::vector<unsigned char*> buffers;
    for (auto& b : owned)
        buffers.push_back(b.get());

    OutputFile out;
    if (!output) {
        out.discard();
    } else if (!out.create(*output, streams.get(), count)) {
        host.message_box(texts::output_create_failed(*output), MB_ICONERROR);
        return false;
    }

    bool result = MergeFiles(host, out, count, buffers.data(), streams.get(), inputs);

    // A late write error (a full disk on the last flush) only shows when closing.
    if (!out.close()) {
        host.message_box(texts::kWriteFailed, MB_ICONERROR);
        result = false;
    }
    for (int i = 0; i < count; ++i)
        streams[i].close();
    return result;
}

}  // namespace

bool RepairFiles(RunHost& host, const std::string& output, int count, const std::string* inputs)
{
    return run(host, &output, count, inputs);
}

bool CheckFiles(RunHost& host, int count, const std::string* inputs) { return run(host, nullptr, count, inputs); }

bool MergeFiles(RunHost& host, OutputFile& out, int count, unsigned char** buffers,
                InputFile* streams, const std::string* inputs)
{
    bool aborted = false;
    std::int64_t failures = 0;  // a copy of pure noise can meet more undecided bytes than an int counts
    unsigned char* const outbuf = buffers[count];
    std::vector<const unsigned char*> in(count);
    std::vector<unsigned char*> dest(count);

    // Pieces are read into one small buffer per input that stays in the cache; the
    // block buffers keep only the pieces that hold undecided bytes, which the
    // questions need once the whole block is read. Without the small buffers (no
    // memory for them) every piece is read into its place in the block buffers.
    Buffer scratch(static_cast<unsigned char*>(::operator new[](
        kPieceSize * count, std::align_val_t(kBufferAlign), std::nothrow)));

    host.set_progress(texts::kStart);
    const std::int64_t total_mb = (static_cast<std::int64_t>(file_size(inputs[0])) + 1048575) / 1048576;
    host.set_total("/" + number_text(static_cast<std::int32_t>(total_mb), 0) + "MB");
    host.update();

    constexpr std::size_t kPieces = BLOCK_SIZE / kPieceSize;
    for (std::int64_t blocks = 0;; ++blocks) {
        // Read and vote the block piece by piece; the block ends early where the
        // shortest copy ends.
        const std::uint64_t block_offset = static_cast<std::uint64_t>(blocks) * BLOCK_SIZE;
        std::size_t len = 0;
        bool undecided_in[kPieces] = {};
        bool any_undecided = false;
        bool read_failed = false;
        for (std::size_t off = 0, p = 0; off < BLOCK_SIZE; off += kPieceSize, ++p) {
            std::size_t piece = kPieceSize;
            for (int i = 0; i < count && !read_failed; ++i) {
                dest[i] = scratch ? scratch.get() + i * kPieceSize : buffers[i] + off;
                in[i] = dest[i];
                bool error = false;
                piece = std::min(piece, streams[i].read(dest[i], kPieceSize, &error));
                if (error) {
                    host.message_box(texts::input_read_failed(inputs[i]), MB_ICONERROR);
                    ++failures;
                    read_failed = true;
                }
            }
            if (read_failed)
                break;
            if (vote_block(in.data(), count, piece, outbuf + off) < piece) {
                undecided_in[p] = any_undecided = true;
                if (scratch)
                    for (int i = 0; i < count; ++i)
                        std::memcpy(buffers[i] + off, dest[i], piece);
            }
            host.piece_voted(in.data(), count, outbuf + off, piece, block_offset + off);
            len = off + piece;
            if (piece < kPieceSize)
                break;
        }
        if (read_failed || len == 0)
            break;

        // The questions come only once the whole block has been read, in order of
        // position; a stop abandons the block unwritten.
        for (int i = 0; i < count; ++i)
            in[i] = buffers[i];
        for (std::size_t p = 0; any_undecided && !aborted && p * kPieceSize < len; ++p) {
            if (!undecided_in[p])
                continue;
            const std::size_t end = std::min(len, (p + 1) * kPieceSize);
            for (std::size_t k = p * kPieceSize; k < end; ++k) {
                if (vote_byte(in.data(), count, k, &outbuf[k]))
                    continue;
                ++failures;
                host.undecided_at(block_offset + k);
                // Only an explicit No goes on; anything else is taken as the default, Yes.
                if (host.message_box(texts::kNoMajority, MB_YESNO | MB_ICONERROR) != IDNO) {
                    aborted = true;
                    break;
                }
                outbuf[k] = 0xFF;
            }
        }
        if (aborted)
            break;

        if (out.write(outbuf, len) != len) {
            host.message_box(texts::kWriteFailed, MB_ICONERROR);
            ++failures;
            break;
        }
        host.block_written(outbuf, block_offset, len);
        host.set_progress(megabytes((blocks + 1) * 8));
        host.process_messages();
    }

    host.set_progress("");
    host.set_total("");
    return !aborted && failures == 0;
}
