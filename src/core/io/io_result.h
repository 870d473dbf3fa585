// SPDX-License-Identifier: MIT
// What the file layer answers: how many bytes a read or a write moved and why it
// stopped short, and why a file could not be had.
#pragma once

#include <cstddef>
#include <optional>

// What a read or a write did. A read that comes back short without an error reached
// the end of the file; a write that did made no progress and gave no reason.
struct IoResult {
    std::size_t bytes = 0;
    int error = 0;  // the error number of the failure; 0 when nothing failed
    bool ok() const { return error == 0; }
};

// EIO, ENODATA, EILSEQ or EBADMSG: what a drive or a file system answers for data it
// cannot read back. Only an input that can be read again (InputFile::unit) can go on
// around it.
bool is_medium_error(int error);

// The file layer's own refusals of a file it could open, which no error number names.
enum class Refusal {
    IsAnInput,  // an output that is one of the open inputs, under whatever name
    InUse,      // a file another run holds: its output, or an input given as an output
};

// Why an open, a read, a write or a flush failed: an error number of the system or one
// of the layer's refusals. An error number converts to it, so that it is compared and
// stored as one; the default is no failure.
class IoError {
public:
    constexpr IoError() = default;
    constexpr IoError(int number) : number_(number) {}
    constexpr IoError(Refusal refusal) : refusal_(refusal) {}

    // The error number; 0 for a refusal or no failure.
    constexpr int number() const { return number_; }
    constexpr std::optional<Refusal> refusal() const { return refusal_; }
    constexpr bool failed() const { return number_ != 0 || refusal_.has_value(); }

    friend constexpr bool operator==(const IoError&, const IoError&) = default;

private:
    int number_ = 0;
    std::optional<Refusal> refusal_;  // set only when number_ is 0
};
