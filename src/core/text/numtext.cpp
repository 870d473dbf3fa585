#include "text/numtext.h"

#include "io/file_names.h"

#include <algorithm>
#include <climits>

int format_number(std::int64_t value, char* buf, int width, bool group)
{
    // Digits are taken from a value that is zero or negative, so INT64_MIN converts
    // without overflow.
    const bool negative = value < 0;
    if (negative)
        --width;
    else
        value = -value;

    char scratch[32];  // an int64 needs at most 25 characters with separators
    int len = 0;
    int digits = 0;
    do {
        scratch[len++] = static_cast<char>('0' - value % 10);
        if (group && ++digits % 3 == 0)
            scratch[len++] = ',';
        value /= 10;
    } while (value != 0);
    if (scratch[len - 1] == ',')
        --len;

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
