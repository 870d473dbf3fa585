#include "evidence/damage_map.h"

#include "text/numtext.h"
#include "text/texts.h"
#include "text/unicode.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace {

// Text for an SVG document. XML allows neither control characters nor U+FFFE and
// U+FFFF, and the other non-characters have no business in a name shown to a reader:
// all of them are shown as U+FFFD. At most max_chars characters are kept, the rest
// shown as "…".
std::string xml_text(const std::string& s, std::size_t max_chars = SIZE_MAX)
{
    std::string out;
    std::size_t chars = 0;
    for_each_code_point(s, [&](char32_t cp) {
        if (++chars > max_chars) {
            if (chars == max_chars + 1)
                out += "…";
            return;
        }
        switch (cp) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            append_utf8(out, cp < 0x20 || cp == 0x7F || is_noncharacter(cp) ? U'\uFFFD' : cp);
        }
    });
    return out;
}

constexpr const char* kFont = "'IPAPGothic','IPA PGothic','MS PGothic',sans-serif";
constexpr const char* kIntact = "#e3e6ea";
constexpr const char* kLost = "#e66101";       // orange and purple: apart for every kind of colour vision
constexpr const char* kUndecided = "#5e3c99";
// An input's unreadable bytes in dark grey, its bytes not read hatched: neither is a
// loss, both are where the input had no say.
constexpr const char* kUnreadable = "#3a3a3a";
constexpr const char* kNotRead = "url(#not-read)";

// Darker where more of the stretch was lost, so scattered bytes and a dead stretch
// look different at a glance.
double lost_opacity(std::uint64_t lost, std::uint64_t stretch)
{
    const double fraction = static_cast<double>(lost) / static_cast<double>(std::max<std::uint64_t>(stretch, 1));
    if (fraction >= 0.5)
        return 1.0;
    if (fraction >= 0.05)
        return 0.75;
    if (fraction >= 0.001)
        return 0.55;
    return 0.4;
}

// Returns v with two decimals and a point, whatever the locale the front end set:
// SVG numbers know no decimal comma.
std::string fixed(double v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
}

// About how wide text is drawn: Japanese characters are square, the rest about half.
double text_width(const std::string& text, double font_size)
{
    double w = 0;
    for_each_code_point(text, [&](char32_t cp) { w += cp < 0x2000 ? 0.55 : 1.0; });
    return w * font_size;
}

// A tick's offset in the largest binary unit not above twice the step, so every
// label has at most one decimal: 0.5 MiB, 1 MiB, 1.5 MiB …
std::string byte_label(std::uint64_t value, std::uint64_t step)
{
    if (value == 0)
        return "0";
    const char* units[] = {"バイト", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    while (u < 4 && step * 2 >= (std::uint64_t{1} << (10 * (u + 1))))
        ++u;
    const std::uint64_t unit = std::uint64_t{1} << (10 * u);
    std::string text = grouped(value / unit);
    if (const std::uint64_t rest = value % unit; rest != 0)
        text += "." + std::to_string(rest * 10 / unit);
    return text + " " + units[u];
}

}  // namespace

std::string damage_map_svg(const RunFacts& f, const DamageCount& d)
{
    const MapBins map = d.map_bins();
    const std::uint64_t len = d.length();
    const double left = 20, width = 920;
    const double strip = 22, pitch = 52;
    const double top = 74;
    const double axis_y = top + pitch * d.count() + strip * 0.6 + 16;
    const double height = axis_y + 86;

    auto x_of = [&](std::uint64_t offset) {
        return left + (len ? width * static_cast<double>(offset) / static_cast<double>(len) : 0.0);
    };

    std::string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fixed(left * 2 + width) + "\" height=\"" +
         fixed(height) + "\" viewBox=\"0 0 " + fixed(left * 2 + width) + " " + fixed(height) + "\" font-family=\"" +
         kFont + "\" font-size=\"13\">\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    auto any_of = [](const std::vector<std::vector<std::uint64_t>>& tracks) {
        for (const auto& t : tracks)
            for (std::uint64_t b : t)
                if (b != 0)
                    return true;
        return false;
    };
    const bool unreadable = any_of(map.unreadable), not_read = any_of(map.not_read);
    if (not_read)
        s += "<defs><pattern id=\"not-read\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
             "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#d9d9d9\"/>"
             "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#3a3a3a\" stroke-width=\"2\"/></pattern></defs>\n";
    s += "<text x=\"" + fixed(left) + "\" y=\"28\" font-size=\"17\" font-weight=\"bold\">" +
         (f.check ? std::string("損傷マップ（検査のみ、出力なし）") : "損傷マップ: " + xml_text(f.output, 60)) + "</text>\n";
    s += "<text x=\"" + fixed(left) + "\" y=\"50\" fill=\"#444444\">" +
         xml_text(texts::map_headline(len, f.outcome, d.undecided())) + "</text>\n";

    // Neighbouring stretches of one shade are drawn as one mark; every mark is at
    // least two pixels wide, so a single byte in a large file still shows.
    auto marks = [&](const std::vector<std::uint64_t>& bins, const char* colour, bool shaded, double sy, double h) {
        auto shade = [&](std::size_t k) {
            return shaded ? lost_opacity(bins[k], std::min(map.bin_size, len - k * map.bin_size)) : 1.0;
        };
        for (std::size_t b = 0; b < bins.size();) {
            if (bins[b] == 0) {
                ++b;
                continue;
            }
            const double op = shade(b);
            std::size_t e = b + 1;
            while (e < bins.size() && bins[e] != 0 && shade(e) == op)
                ++e;
            const double x0 = x_of(b * map.bin_size);
            const double x1 = x_of(std::min<std::uint64_t>(e * map.bin_size, len));
            const double w = std::max(2.0, x1 - x0);
            s += "<rect x=\"" + fixed(std::min(x0, left + width - w)) + "\" y=\"" + fixed(sy) + "\" width=\"" +
                 fixed(w) + "\" height=\"" + fixed(h) + "\" fill=\"" + colour + "\"";
            if (op < 1.0)
                s += " fill-opacity=\"" + fixed(op) + "\"";
            s += "/>\n";
            b = e;
        }
    };
    // A strip per input, then one for the positions no two inputs settled: those
    // are nobody's loss, and apart they do not hide the losses around them.
    for (int i = 0; i <= d.count(); ++i) {
        const double y = top + pitch * i;
        const bool inputs = i < d.count();
        const std::string label =
            inputs ? texts::input_label(i, xml_text(f.inputs[static_cast<std::size_t>(i)].name, 70))
                   : std::string("多数決に失敗した位置");
        const std::string figure =
            inputs ? texts::lost_bytes(d.lost(i)) : grouped(d.undecided()) + " バイト";
        s += "<text x=\"" + fixed(left) + "\" y=\"" + fixed(y) + "\">" + label + "</text>\n";
        s += "<text x=\"" + fixed(left + width) + "\" y=\"" + fixed(y) +
             "\" text-anchor=\"end\" font-weight=\"bold\">" + figure + "</text>\n";
        const double sy = y + 6;
        const double h = inputs ? strip : strip * 0.6;
        s += "<rect x=\"" + fixed(left) + "\" y=\"" + fixed(sy) + "\" width=\"" + fixed(width) + "\" height=\"" +
             fixed(h) + "\" fill=\"" + kIntact + "\"/>\n";
        if (inputs) {
            marks(map.lost[static_cast<std::size_t>(i)], kLost, true, sy, h);
            if (not_read)
                marks(map.not_read[static_cast<std::size_t>(i)], kNotRead, false, sy, h);
            if (unreadable)
                marks(map.unreadable[static_cast<std::size_t>(i)], kUnreadable, false, sy, h);
        }
        else
            marks(map.undecided, kUndecided, false, sy, h);  // each one matters: never faint
    }

    // The byte scale: ticks a power of two apart, four to eight of them.
    s += "<line x1=\"" + fixed(left) + "\" y1=\"" + fixed(axis_y) + "\" x2=\"" + fixed(left + width) + "\" y2=\"" +
         fixed(axis_y) + "\" stroke=\"#333333\"/>\n";
    std::uint64_t step = 1;
    while (len / (step * 2) >= 4)
        step *= 2;
    auto tick = [&](std::uint64_t at, const std::string& label, const char* anchor) {
        const double x = x_of(at);
        s += "<line x1=\"" + fixed(x) + "\" y1=\"" + fixed(axis_y) + "\" x2=\"" + fixed(x) + "\" y2=\"" +
             fixed(axis_y + 5) + "\" stroke=\"#333333\"/>\n";
        s += "<text x=\"" + fixed(x) + "\" y=\"" + fixed(axis_y + 19) + "\" text-anchor=\"" + anchor +
             "\" font-size=\"11\">" + xml_text(label) + "</text>\n";
    };
    if (len > 0) {
        const std::string end_label = grouped(len) + " バイト";
        for (std::uint64_t at = 0; at < len; at += step) {
            const std::string label = byte_label(at, step);
            // Leave room for the length at the end.
            if (at > 0 && x_of(len) - x_of(at) < text_width(end_label, 11) + text_width(label, 11) / 2 + 12)
                break;
            tick(at, label, at == 0 ? "start" : "middle");
        }
        tick(len, end_label, "end");
    } else {
        tick(0, "0", "start");
    }

    // The legend.
    const double ly = axis_y + 44;
    double lx = left;
    auto key = [&](const char* colour, double opacity, const std::string& label) {
        s += "<rect x=\"" + fixed(lx) + "\" y=\"" + fixed(ly - 11) + "\" width=\"14\" height=\"14\" fill=\"" + colour +
             "\"";
        if (opacity < 1.0)
            s += " fill-opacity=\"" + fixed(opacity) + "\"";
        s += " stroke=\"#888888\" stroke-width=\"0.5\"/>\n";
        s += "<text x=\"" + fixed(lx + 20) + "\" y=\"" + fixed(ly) + "\">" + xml_text(label) + "</text>\n";
        lx += 20 + text_width(label, 13) + 28;
    };
    key(kIntact, 1.0, "多数決と一致");
    key(kLost, 1.0, "多数決と不一致（濃いほど密）");
    key(kUndecided, 1.0, "多数決に失敗した位置");
    if (unreadable)
        key(kUnreadable, 1.0, "読み込めない");
    if (not_read)
        key(kNotRead, 1.0, "読まなかった");
    s += "<text x=\"" + fixed(left + width) + "\" y=\"" + fixed(ly) + "\" text-anchor=\"end\" fill=\"#666666\">" +
         xml_text(f.program) + "</text>\n";
    s += "</svg>\n";
    return s;
}
