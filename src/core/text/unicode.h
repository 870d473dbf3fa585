// SPDX-License-Identifier: MIT
// Names are bytes; the report's formats are Unicode. These read a name as UTF-8 and
// stand U+FFFD in for every byte that is not part of a valid character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The UTF-8 character starting at s[k]: its code point and length, or length 0 when
// the byte there does not start a valid character (a stray continuation byte, a cut
// sequence, an overlong form, a surrogate, a value past U+10FFFF).
struct Utf8Char {
    char32_t code_point = 0;
    std::size_t length = 0;
};
Utf8Char utf8_char_at(std::string_view s, std::size_t k);

// Calls f(code point) for each character of s, and f(U+FFFD) for each byte that is
// not part of a valid character.
template <typename F>
void for_each_code_point(std::string_view s, F&& f)
{
    for (std::size_t k = 0; k < s.size();) {
        const Utf8Char c = utf8_char_at(s, k);
        if (c.length == 0) {
            f(U'\uFFFD');
            ++k;
        } else {
            f(c.code_point);
            k += c.length;
        }
    }
}

void append_utf8(std::string& out, char32_t cp);

// s with U+FFFD for every byte that is not part of a valid character.
std::string valid_utf8(std::string_view s);

// The 66 code points Unicode keeps out of interchange: U+FDD0 to U+FDEF and the last
// two of every plane (U+FFFE, U+FFFF, U+1FFFE ...).
bool is_noncharacter(char32_t cp);

// s with every character that would move, clear or recolour a line shown as a symbol
// that can be seen, so that a name shows on one row as its characters: the C0 controls
// as their pictures (U+2400 to U+241F: a newline as U+240A, ESC as U+241B), DEL as
// U+2421, the line breaks NEL, U+2028 and U+2029 as U+2424, and the other C1 controls
// (U+0080 to U+009F, CSI among them) as U+FFFD. Bytes that are not part of a valid
// character are kept as they are.
std::string control_pictures(std::string_view s);
