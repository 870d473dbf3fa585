// The repair run: reads the copies side by side in blocks of BLOCK_SIZE, writes the
// byte-wise vote of each block, reports progress and asks at undecided bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class InputFile;
class OutputFile;

constexpr std::size_t BLOCK_SIZE = 0x800000;  // 8 MiB: the unit of progress and of writing

// Message box flags and answers, with the values the interface has always used.
enum : unsigned { MB_OK = 0x0, MB_YESNO = 0x4, MB_ICONERROR = 0x10, MB_ICONINFORMATION = 0x40 };
enum : int { IDOK = 1, IDYES = 6, IDNO = 7 };

// What a repair run needs from whoever started it: the window, the command line or
// a test. Labels are set and messages processed once per block; the question is
// asked once per undecided byte.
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
    // Told each piece of a block as soon as it has been voted, while it is still in
    // the cache: in[i][k] and out[k] for the file offsets [offset, offset + len). At
    // undecided positions out[k] is not final yet (they are settled after the whole
    // block was read).
    virtual void piece_voted(const unsigned char* const* /*in*/, int /*count*/,
                             const unsigned char* /*out*/, std::size_t /*len*/,
                             std::uint64_t /*offset*/) {}
    // Told after a block went to the output: the len bytes at offset as written, the
    // undecided positions settled (the output's hash is taken from here, in the same
    // pass).
    virtual void block_written(const unsigned char* /*data*/, std::uint64_t /*offset*/, std::size_t /*len*/) {}
};

// The texts of the run, shared by every front end.
namespace texts {
std::string input_open_failed(const std::string& name);   // 入力ファイル … がオープンできません。
std::string output_create_failed(const std::string& name); // 出力ファイル … が作成できません。
std::string input_read_failed(const std::string& name);   // 入力ファイル … の読み込みに失敗しました。
extern const char* const kNoMajority;                      // 多数決に失敗しました。中止しますか？
extern const char* const kWriteFailed;                     // 出力ファイルへの書き込みに失敗しました。
extern const char* const kOutOfMemory;                     // メモリが不足しています。
extern const char* const kStart;                           // 開始
}  // namespace texts

// Opens the count inputs (in order), then the output, allocates the buffers, runs
// MergeFiles and closes everything. True only when every byte was decided, every
// read and write succeeded and the user did not stop. An input is never written, and
// an existing output is not touched when an input or the buffers fail.
bool RepairFiles(RunHost& host, const std::string& output, int count, const std::string* inputs);

// The run of RepairFiles without an output: the inputs are read and voted, the host
// told everything as in a repair, and nothing is written anywhere. True as
// RepairFiles would be.
bool CheckFiles(RunHost& host, int count, const std::string* inputs);

// The block loop over open files; buffers holds count + 1 buffers of BLOCK_SIZE, the
// last one for the output block. True when it ended without stop or failure.
bool MergeFiles(RunHost& host, OutputFile& out, int count, unsigned char** buffers,
                InputFile* streams, const std::string* inputs);
