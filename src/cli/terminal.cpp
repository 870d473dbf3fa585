#include "terminal.h"

#include "text/unicode.h"

#include <iconv.h>
#include <unistd.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>

namespace {

// The conversion into the locale's set; (iconv_t)-1 when none is needed or possible.
iconv_t g_conversion = reinterpret_cast<iconv_t>(-1);

bool converting() { return g_conversion != reinterpret_cast<iconv_t>(-1); }

// The length of the UTF-8 sequence that starts s (at most left bytes), 0 when none does.
std::size_t utf8_length(const unsigned char* s, std::size_t left)
{
    const std::size_t n = s[0] < 0x80 ? 1 : (s[0] & 0xE0) == 0xC0 ? 2 : (s[0] & 0xF0) == 0xE0 ? 3 : (s[0] & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || n > left)
        return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    return n;
}

}  // namespace

void use_locale()
{
    if (!std::setlocale(LC_ALL, ""))
        return;
    const char* codeset = nl_langinfo(CODESET);
    // The C locale names ASCII only because no set was chosen: its texts stay UTF-8, as
    // they have always been written, rather than every Japanese character becoming "?".
    if (!codeset || !*codeset || std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0)
        return;
    g_conversion = iconv_open((std::string(codeset) + "//TRANSLIT").c_str(), "UTF-8");
}

std::string local_text(const std::string& text)
{
    if (!converting() || std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return text;
    std::string out;
    std::size_t from = 0;
    char buf[1024];
    iconv(g_conversion, nullptr, nullptr, nullptr, nullptr);
    while (from < text.size()) {
        char* in = const_cast<char*>(text.data() + from);
        std::size_t in_left = text.size() - from;
        char* to = buf;
        std::size_t to_left = sizeof buf;
        const std::size_t r = iconv(g_conversion, &in, &in_left, &to, &to_left);
        const int why = errno;
        out.append(buf, static_cast<std::size_t>(to - buf));
        from = text.size() - in_left;
        if (r != static_cast<std::size_t>(-1) || (why == E2BIG))
            continue;
        // A character the set cannot hold, or a byte that is no UTF-8: "?" for the one,
        // the byte itself for the other.
        const auto* at = reinterpret_cast<const unsigned char*>(text.data() + from);
        const std::size_t n = utf8_length(at, text.size() - from);
        if (n > 0) {
            out += '?';
            from += n;
        } else {
            out += text[from];
            ++from;
        }
        iconv(g_conversion, nullptr, nullptr, nullptr, nullptr);
    }
    // The shift back to the initial state, for sets that have shift states.
    char* to = buf;
    std::size_t to_left = sizeof buf;
    iconv(g_conversion, nullptr, nullptr, &to, &to_left);
    out.append(buf, static_cast<std::size_t>(to - buf));
    return out;
}

namespace {

int g_stdout_error = 0;  // why the last failed write to the standard output failed

// text as it may reach stream: on a terminal, every control character of a line (a
// name's escape sequences, its newlines within a line's text) as its symbol, so that
// no name can retitle, clear or recolour the screen; elsewhere (a log, a pipe) the
// bytes as they are. The lines themselves stay lines.
std::string for_stream(std::FILE* stream, const std::string& text)
{
    if (!::isatty(::fileno(stream)))
        return text;
    std::string shown;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t nl = std::min(text.find('\n', from), text.size());
        shown += control_pictures(std::string_view(text).substr(from, nl - from));
        if (nl < text.size())
            shown += '\n';
        from = nl + 1;
    }
    return shown;
}

}  // namespace

void say(std::FILE* stream, const std::string& text)
{
    if (std::fputs(local_text(for_stream(stream, text)).c_str(), stream) == EOF && stream == stdout)
        g_stdout_error = errno;
}

int stdout_write_error() { return g_stdout_error; }

void error(const std::string& text)
{
    std::string lines;
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t nl = std::min(text.find('\n', from), text.size());
        lines += "trivot: " + text.substr(from, nl - from) + "\n";
        from = nl + 1;
    }
    say(stderr, lines);
}
