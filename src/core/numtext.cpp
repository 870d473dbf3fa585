/*
 * Turns numbers and file sizes into right-aligned decimal text. format_number does the layout into
 * a caller's buffer; number_text wraps it as a string, and size_text feeds it a file's capped size
 * twice, in bytes and in KB.
 */
#include "numtext.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>

int format_number(std::int32_t value, char* buf, int width, bool group)
{
    // Digits are taken from a value that is zero or negative, so INT32_MIN converts
    // without overflow.
    const bool negative = value < 0;
    if (negative)
        --width;
    else
        value = -value;

    char scratch[16];  // an int32 needs at most 13 characters with separators
    int len = 0;
    int digits = 0;
    do {
        // The remainder of a negative value is zero or negative, so subtracting it from '0' gives
        // the digit: -47 % 10 is -7, which becomes '7'. Digits land last first.
        scratch[len++] = static_cast<char>('0' - value % 10);
        if (group && ++digits % 3 == 0)
            scratch[len++] = ',';
        value /= 10;
    } while (value != 0);
    // A digit count that is a multiple of three leaves a separator with nothing in front: 123 is
    // stored as "321,".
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

std::string number_text(std::int32_t value, int width)
{
    char buf[32];
    // Clamped to 31 columns so that padding and the NUL fit buf.
    format_number(value, buf, std::min(width, 31), true);
    return buf;
}

std::uint64_t exact_file_size(const std::string& path)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || st.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

std::int32_t file_size(const std::string& path)
{
    const std::uint64_t size = exact_file_size(path);
    return size > static_cast<std::uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(size);
}

std::string size_text(const std::string& path)
{
    const std::int32_t size = file_size(path);
    return number_text(size, 13) + " (" + number_text(size / 1024, 9) + "KB)";
}
