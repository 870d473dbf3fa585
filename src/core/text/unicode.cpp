/*
 * Decodes and encodes UTF-8 for names whose bytes may be invalid. utf8_char_at is the one strict
 * decoder: valid_utf8 reaches it through for_each_code_point and control_pictures calls it
 * directly, and both write through append_utf8. A result of length 0 makes the callers step a
 * single byte, so their loops always advance.
 */
#include "text/unicode.h"

// k must be below s.size(), since p[k] is read before any length check.
Utf8Char utf8_char_at(std::string_view s, std::size_t k)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    const unsigned char c = p[k];
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || k + len > n)
        return {};
    // Keeps the lead byte's payload: 7, 5, 4 or 3 bits for lengths 1 to 4. Each continuation byte
    // then adds six.
    char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t j = 1; j < len; ++j) {
        if ((p[k + j] & 0xC0) != 0x80)
            return {};
        cp = (cp << 6) | (p[k + j] & 0x3F);
    }
    // Each length has a smallest value it may encode: C0 AF decodes to 0x2F, below 0x80, so it is
    // refused.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return {};
    return {cp, len};
}

void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string valid_utf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for_each_code_point(s, [&](char32_t cp) { append_utf8(out, cp); });
    return out;
}

bool is_noncharacter(char32_t cp)
{
    return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

std::string control_pictures(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t k = 0; k < s.size();) {
        const Utf8Char c = utf8_char_at(s, k);
        if (c.length == 0) {
            out += s[k++];
            continue;
        }
        // NEL (0x85) lies inside the C1 range too, so its test must come before that range or it
        // would become U+FFFD.
        const char32_t u = c.code_point;
        if (u < 0x20)
            append_utf8(out, 0x2400 + u);  // the Control Pictures block, in order
        else if (u == 0x7F)
            append_utf8(out, 0x2421);
        else if (u == 0x85 || u == 0x2028 || u == 0x2029)
            append_utf8(out, 0x2424);
        else if (u >= 0x80 && u <= 0x9F)
            append_utf8(out, 0xFFFD);
        else
            out.append(s.substr(k, c.length));
        k += c.length;
    }
    return out;
}
