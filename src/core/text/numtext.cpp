#include "text/numtext.h"

#include "io/file_names.h"

#include <algorithm>
#include <climits>
#include <iterator>

namespace {

// Writes magnitude's decimal digits into scratch from the last one on, with a "," after
// every third when group is set. Returns how many characters it wrote; scratch must
// hold 26 (a uint64 needs 20 digits and 6 separators).
int reversed_digits(std::uint64_t magnitude, bool group, char* scratch)
{
    int len = 0;
    int digits = 0;
    do {
        scratch[len++] = static_cast<char>('0' + magnitude % 10);
        if (group && ++digits % 3 == 0)
            scratch[len++] = ',';
        magnitude /= 10;
    } while (magnitude != 0);
    if (scratch[len - 1] == ',')
        --len;
    return len;
}

}  // namespace

int format_number(std::int64_t value, char* buf, int width, bool group)
{
    // The magnitude is taken in unsigned arithmetic, so INT64_MIN converts without
    // overflow.
    const bool negative = value < 0;
    if (negative)
        --width;
    const std::uint64_t magnitude =
        negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);

    char scratch[32];
    int len = reversed_digits(magnitude, group, scratch);

    const int result = len > width ? -1 : 0;
    char* p = buf;
    for (int pad = width - len; pad > 0; --pad)
        *p++ = ' ';
    if (negative)
        *p++ = '-';
    while (len > 0)
        *p++ = scratch[--len];
    *p = '\0';
    return result;
}

std::string grouped(std::uint64_t value)
{
    char scratch[32];
    const int len = reversed_digits(value, true, scratch);
    return std::string(std::make_reverse_iterator(scratch + len), std::make_reverse_iterator(scratch));
}

std::string number_text(std::int64_t value, int width)
{
    char buf[32];
    format_number(value, buf, std::min(width, 31), true);
    return buf;
}

std::int64_t file_size(const std::string& path)
{
    // No file system holds 2^63 bytes; the cast cannot wrap in practice, and a
    // device that claimed it would show as the largest figure, not a negative one.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(measured_size(path).value_or(0), INT64_MAX));
}

namespace {

constexpr int kBytesWidth = 13;  // up to 9,999,999,999,999 bytes
constexpr int kKiloWidth = 9;    // up to 999,999,999 KB

std::string size_text_in(std::int64_t size, int bytes_width, int kilo_width)
{
    return number_text(size, bytes_width) + " (" + number_text(size / 1024, kilo_width) + "KB)";
}

}  // namespace

std::string size_text(const std::string& path)
{
    return size_text_in(file_size(path), kBytesWidth, kKiloWidth);
}

std::vector<std::string> size_texts(const std::vector<std::string>& paths)
{
    std::vector<std::int64_t> sizes;
    int bytes_width = kBytesWidth, kilo_width = kKiloWidth;
    for (const auto& path : paths) {
        sizes.push_back(file_size(path));
        bytes_width = std::max(bytes_width, static_cast<int>(number_text(sizes.back(), 0).size()));
        kilo_width = std::max(kilo_width, static_cast<int>(number_text(sizes.back() / 1024, 0).size()));
    }
    std::vector<std::string> texts;
    for (std::int64_t size : sizes)
        texts.push_back(size_text_in(size, bytes_width, kilo_width));
    return texts;
}
