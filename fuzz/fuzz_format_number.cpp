// SPDX-License-Identifier: MIT
// format_number and number_text against a plain reference: the decimal text of the
// value's magnitude (taken as unsigned, so INT64_MIN has one), commas inserted from
// the right, padded on the left so that sign and digits fill the width. Every value
// the fuzzer makes is tried in every width the interface can ask for (0 to 31) with
// grouping on and off; the int32 and int64 edges are tried once at start-up.
//
// Input: any bytes, read as little-endian int64 values eight at a time (a shorter
// tail is zero-extended), and each value also as the int32 of its low half, where
// file sizes below 2 GiB live.

#include "text/numtext.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMaxWidth = 31;
constexpr unsigned char kUntouched = 0xA5;

struct Expected {
    std::string text;
    int result;
};

Expected reference(std::int64_t value, int width, bool group)
{
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const std::string digits = std::to_string(magnitude);
    std::string body;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (group && i > 0 && (digits.size() - i) % 3 == 0)
            body += ',';
        body += digits[i];
    }
    // The sign takes one column of the field; the result says whether the digits
    // and separators fit what is left.
    const int room = width - (value < 0 ? 1 : 0);
    const int len = static_cast<int>(body.size());
    Expected e;
    e.result = len > room ? -1 : 0;
    e.text = std::string(room > len ? room - len : 0, ' ') + (value < 0 ? "-" : "") + body;
    return e;
}

[[noreturn]] void fail(const char* what, std::int64_t value, int width, bool group, const std::string& got,
                       const std::string& want)
{
    std::fprintf(stderr, "%s: value %lld width %d group %d\n  got  \"%s\"\n  want \"%s\"\n", what,
                 static_cast<long long>(value), width, group ? 1 : 0, got.c_str(), want.c_str());
    std::abort();
}

void check(std::int64_t value, int width, bool group)
{
    const Expected want = reference(value, width, group);

    // Exactly as large as the documented minimum, on the heap so that the address
    // sanitizer sees a write past it; the bytes after the NUL must stay as they were.
    const std::size_t size = static_cast<std::size_t>(width > 26 ? width : 26) + 1;
    std::unique_ptr<char[]> buf(new char[size]);
    std::memset(buf.get(), kUntouched, size);
    const int result = format_number(value, buf.get(), width, group);

    const std::size_t len = strnlen(buf.get(), size);
    if (len == size)
        fail("format_number: no NUL inside the buffer", value, width, group, "", want.text);
    const std::string got(buf.get(), len);
    if (got != want.text)
        fail("format_number: text", value, width, group, got, want.text);
    if (result != want.result)
        fail("format_number: result", value, width, group, std::to_string(result), std::to_string(want.result));
    for (std::size_t i = len + 1; i < size; ++i)
        if (static_cast<unsigned char>(buf[i]) != kUntouched)
            fail("format_number: wrote after the NUL", value, width, group, got, want.text);

    if (group) {
        const std::string text = number_text(value, width);
        if (text != want.text)
            fail("number_text", value, width, group, text, want.text);
    }
}

void check_all_widths(std::int64_t value)
{
    for (int width = 0; width <= kMaxWidth; ++width) {
        check(value, width, true);
        check(value, width, false);
    }
}

// The edges of int32, of int64 and of the text: both ends of each range, zero and its
// neighbours, and each point where a digit (and so perhaps a comma) is added.
std::vector<std::int64_t> edges()
{
    std::vector<std::int64_t> v{INT32_MIN, INT32_MIN + 1, INT32_MIN + 2, -1, 0, 1, INT32_MAX - 1, INT32_MAX,
                                std::int64_t(INT32_MAX) + 1, INT64_MIN, INT64_MIN + 1, INT64_MAX - 1, INT64_MAX};
    for (std::int64_t p = 10;; p *= 10) {
        for (std::int64_t d : {-1, 0, 1}) {
            v.push_back(p + d);
            v.push_back(-(p + d));
        }
        if (p > INT64_MAX / 10)
            break;
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (std::int64_t value : edges())
        check_all_widths(value);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t at = 0; at < size; at += 8) {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < 8 && at + i < size; ++i)
            bits |= static_cast<std::uint64_t>(data[at + i]) << (8 * i);
        check_all_widths(static_cast<std::int64_t>(bits));
        check_all_widths(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
    }
    return 0;
}
