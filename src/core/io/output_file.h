// SPDX-License-Identifier: MIT
// The output of a run. Linux has no sharing modes, so this gives the run the guarantee
// it relies on instead: an output is created only after every input is open, and
// never when it is one of those inputs under any name (same device and inode), so an
// input can never be truncated or written by the run. Every call it makes of the
// system goes through the Disk it was given.
#pragma once

#include "io/disk.h"
#include "io/file_id.h"
#include "io/io_result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class InputFile;

class OutputFile {
public:
    explicit OutputFile(Disk& disk = system_disk()) : disk_(disk) {}
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens name for writing. With exclusive, only a file that does not exist yet is
    // created (one that appeared meanwhile is refused with EEXIST). Otherwise it is
    // created when missing; a folder, a file that is one of the count open inputs
    // (Refusal::IsAnInput), a file another run holds (Refusal::InUse), or a name that
    // cannot be opened for writing is refused, and only after those checks, with the
    // file locked for this run alone, is an existing regular file truncated. False when
    // refused; error() tells why, and the file is as it was.
    bool create(const std::string& name, const InputFile* inputs, int count, bool exclusive = false);
    // Writes where the descriptor writes (a copy of it), with the same refusals.
    bool create_descriptor(int fd, const InputFile* inputs, int count);
    // The same, refusing the files taken (Refusal::IsAnInput) instead of the open
    // inputs: a file written once a run has let go of its files, which must still be
    // none of them.
    bool create(const std::string& name, const std::vector<FileId>& taken, bool exclusive = false);
    bool create_descriptor(int fd, const std::vector<FileId>& taken);
    // An output that keeps nothing: every write succeeds, is counted and dropped. A
    // check reads and votes as a repair does and writes nowhere.
    void discard();
    // Opens the existing regular file or block device name for writing in place,
    // neither creating nor truncating it: an output already written, to be mended.
    // Refuses anything else (EINVAL) and one of the count open inputs, as create does.
    bool open_in_place(const std::string& name, const InputFile* inputs, int count);

    // Writes len bytes, going on after short writes. Returns the count written; less
    // than len means the write failed, and the error tells why (0: no progress and no
    // reason given). error() tells it too.
    IoResult write(const void* buf, std::size_t len);
    // Writes len bytes at offset, as write does, without moving on.
    IoResult write_at(const void* buf, std::size_t len, std::uint64_t offset);
    // Cuts or extends a regular file to len bytes. False when that failed.
    bool resize(std::uint64_t len);
    // True when what was written can be written again at an offset and read back: a
    // regular file or a block device, not a pipe or a character device.
    bool in_place() const { return fd_ >= 0 && durable_; }
    // Reads len bytes at offset back from the open file (never its name again), going
    // on after short reads. Returns the count read and the error of a failure.
    IoResult read_back(void* buf, std::size_t len, std::uint64_t offset);
    // True when name still leads to the open file: false once it was removed, renamed
    // over or its folder went away.
    bool at_name(const std::string& name) const;

    // Sends what was written to the device (a file's or a disk's); nothing to do for a
    // pipe or a terminal. False when the device reports a failure: the data may be lost.
    bool flush();

    // False when closing reported an error (a late write failure).
    bool close();
    bool is_open() const { return fd_ >= 0; }
    // Bytes written through this object since it was created.
    std::uint64_t written() const { return written_; }
    // Why the last open, write, resize, flush or close failed.
    IoError error() const { return error_; }
    // The file written, still known once it is closed; none for a discard and before
    // a create succeeded.
    std::optional<FileId> id() const { return id_; }
    // True while the open file still has a name: it was not removed nor renamed over.
    bool linked() const;

private:
    bool accept(int fd, const std::vector<FileId>& taken, bool truncate);

    Disk& disk_;
    int fd_ = -1;
    int reader_fd_ = -1;  // read_back's descriptor once opened
    bool discard_ = false;
    bool durable_ = false;  // a regular file or a block device: flush() syncs it
    std::uint64_t written_ = 0;
    IoError error_;
    std::optional<FileId> id_;
};
