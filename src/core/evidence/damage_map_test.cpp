// SPDX-License-Identifier: MIT
// The damage map: well-formed SVG whatever the names hold and whatever the damage.

#include "evidence/damage_map.h"

#include "run/repair.h"
#include "testutil.h"
#include "text/unicode.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

constexpr std::size_t MiB = 1024 * 1024;

// Every character one XML allows: tab, newline, carriage return, U+0020 to U+D7FF,
// U+E000 to U+FFFD, U+10000 to U+10FFFF.
bool xml_chars_only(const std::string& s, std::string* why)
{
    // Decodes by hand, trusting the lead byte for the length, so s must already be valid UTF-8: a
    // cut sequence at the end would read past it. The caller checks that first.
    for (std::size_t k = 0; k < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The lead byte gives its low bits, each following byte six more. For E2 80 A6, n is 3 and
        // cp goes 0x2, 0x80, 0x2026.
        char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t j = 1; j < n; ++j)
            cp = (cp << 6) | (static_cast<unsigned char>(s[k + j]) & 0x3F);
        const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                             (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        if (!allowed) {
            *why = "character U+" + std::to_string(static_cast<unsigned long>(cp)) + " (decimal) at byte " + std::to_string(k);
            return false;
        }
        k += n;
    }
    return true;
}

// Well-formed XML as far as these documents go: a declaration, then elements with
// quoted attributes, nested properly, text without a bare "<" or "&".
bool well_formed_xml(const std::string& s, std::string* why)
{
    // This has to come before xml_chars_only, which relies on whole sequences. The comma operator
    // sets the message and still returns false, here and below.
    if (valid_utf8(s) != s)
        return *why = "not UTF-8", false;
    if (!xml_chars_only(s, why))
        return false;
    std::size_t k = 0;
    // The declaration is skipped before the walk, so it is neither pushed on the stack nor taken
    // for the root.
    if (s.rfind("<?xml ", 0) == 0)
        k = s.find("?>") + 2;
    // Names of the elements entered and not yet closed, innermost last. An empty stack means the
    // walk is outside the root.
    std::vector<std::string> open;
    bool root_seen = false;
    while (k < s.size()) {
        if (s[k] == '<') {
            // The first ">" ends the tag, even within quotes, so an attribute value has to write
            // it as an entity.
            const std::size_t end = s.find('>', k);
            if (end == std::string::npos)
                return *why = "unclosed tag", false;
            std::string tag = s.substr(k + 1, end - k - 1);
            k = end + 1;
            if (tag.starts_with("/")) {
                // A closing tag must name the innermost open element, which is what makes the
                // nesting proper.
                if (open.empty() || open.back() != tag.substr(1))
                    return *why = "mismatched </" + tag.substr(1) + ">", false;
                open.pop_back();
                continue;
            }
            // An element such as <rect .../> has no closing tag: the slash is dropped so that it
            // isn't read as an attribute, and the name is never pushed.
            const bool empty = tag.ends_with("/");
            if (empty)
                tag.pop_back();
            const std::string name = tag.substr(0, tag.find(' '));
            if (open.empty() && root_seen)
                return *why = "second root", false;
            root_seen = true;
            // Attributes: name="value" with no "<" or bare "&" inside.
            for (std::size_t a = name.size(); a < tag.size();) {
                while (a < tag.size() && tag[a] == ' ')
                    ++a;
                if (a >= tag.size())
                    break;
                const std::size_t eq = tag.find("=\"", a);
                // A missing =" makes close npos as well, so the one test below catches both a
                // missing value and an unclosed one.
                const std::size_t close = eq == std::string::npos ? eq : tag.find('"', eq + 2);
                if (close == std::string::npos)
                    return *why = "bad attribute in <" + tag + ">", false;
                const std::string value = tag.substr(eq + 2, close - eq - 2);
                if (value.find('<') != std::string::npos)
                    return *why = "< in attribute", false;
                a = close + 1;
            }
            if (!empty)
                open.push_back(name);
        } else {
            // Line breaks may stand after the declaration and after the root's closing tag; any
            // other text there is an error.
            if (open.empty() && s[k] != '\n')
                return *why = "text outside the root", false;
            if (s[k] == '&') {
                // Without a semicolon the count wraps round and ent can match none of the five
                // names, so a bare "&" fails too. Only the "&" is stepped over afterwards; the
                // rest of the entity passes as plain text.
                const std::size_t semi = s.find(';', k);
                const std::string ent = s.substr(k, semi - k + 1);
                if (ent != "&amp;" && ent != "&lt;" && ent != "&gt;" && ent != "&quot;" && ent != "&apos;")
                    return *why = "bad entity " + ent, false;
            }
            // The other control characters have failed in xml_chars_only by now, so what this
            // still stops is a carriage return in text.
            if (static_cast<unsigned char>(s[k]) < 0x20 && s[k] != '\n' && s[k] != '\t')
                return *why = "control character", false;
            ++k;
        }
    }
    if (!open.empty())
        return *why = "unclosed <" + open.back() + ">", false;
    return root_seen || (*why = "no root", false);
}

class DamageMap : public testing::Test, protected CountedRun {};

TEST_F(DamageMap, SvgIsWellFormedForEveryShape)
{
    const Bytes original = random_bytes(2 * kBlockSize, 31);
    std::vector<Bytes> copies(3, original);
    flip(copies[0], 5, 6);
    fill(copies[1], MiB, MiB + 4096, 0);
    // Noise that is also 1000 bytes short: the input has losses along its whole strip, and the
    // output ends where this copy does.
    copies[2] = random_bytes(original.size(), 32);
    copies[2].resize(original.size() - 1000);
    // Three different values at the first byte of the second block leave no majority, so the
    // undecided strip has at least one mark.
    copies[0][kBlockSize] = 1;
    copies[1][kBlockSize] = 2;
    copies[2][kBlockSize] = 3;
    // Where copy 1 is zeroed and copy 2 is noise, nearly every position has three different
    // values. The long list of No answers lets the run go on past all of them.
    run(copies, std::vector<int>(1000000, IDNO));
    // Markup characters, both kinds of quote with a control character, and bytes that are never
    // valid UTF-8.
    const RunFacts f = facts({"<a & b>", "'quoted' \"name\"\x02", "\xfe\xff"}, RunEnd::Complete);
    const std::string svg = damage_map_svg(f, *damage);
    std::string why;
    EXPECT_TRUE(well_formed_xml(svg, &why)) << why;
    EXPECT_NE(svg.find("&lt;a &amp; b&gt;"), std::string::npos);
    EXPECT_NE(svg.find("バイト不一致"), std::string::npos);

    // And an empty output.
    run({Bytes(), Bytes(), Bytes()});
    // With length 0 there is nothing to scale by: offsets fall on the left edge and the axis gets
    // the single tick "0".
    EXPECT_TRUE(well_formed_xml(damage_map_svg(facts({"a", "b", "c"}, RunEnd::Complete), *damage), &why)) << why;
}

// Names are bytes and may hold code points that XML forbids (U+FFFE, U+FFFF) or that
// Unicode keeps out of interchange (the other non-characters): each shows as U+FFFD,
// and everything else of the name stays.
struct NameCase {
    // Becomes the end of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    const char* name;
    std::string given, shown;
};

// GoogleTest finds this by argument lookup; without it a failure would show the struct's raw
// bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class DamageMapName : public DamageMap, public testing::WithParamInterface<NameCase> {};

TEST_P(DamageMapName, ShowsWhatXmlAllows)
{
    // Two copies outvote the third at all 100 positions, so no question comes up and the input
    // with the name under test has a strip full of losses.
    run({Bytes(100, 1), Bytes(100, 1), Bytes(100, 2)});
    const RunFacts f = facts({"a", "b", GetParam().given}, RunEnd::Complete);
    const std::string svg = damage_map_svg(f, *damage);
    std::string why;
    EXPECT_TRUE(well_formed_xml(svg, &why)) << why;
    // The closing tag is part of the search, so nothing may follow the name. Labels count from 1,
    // hence 3 for the last input.
    EXPECT_NE(svg.find("入力ファイル[3] " + GetParam().shown + "</text>"), std::string::npos) << svg;
}

INSTANTIATE_TEST_SUITE_P(NonCharacters, DamageMapName, testing::Values(
    NameCase{"fffe", "a\xEF\xBF\xBE.iso", "a\uFFFD.iso"},
    NameCase{"ffff", "\xEF\xBF\xBF", "\uFFFD"},
    NameCase{"fdd0_and_fdef", "\xEF\xB7\x90x\xEF\xB7\xAF", "\uFFFDx\uFFFD"},
    NameCase{"plane_1_and_16", "\xF0\x9F\xBF\xBE\xF4\x8F\xBF\xBF", "\uFFFD\uFFFD"},
    NameCase{"neighbours_stay", "\xEF\xB7\x8F\xEF\xB7\xB0\xEF\xBF\xBD\xEF\xBF\xBC", "\uFDCF\uFDF0\uFFFD\uFFFC"},
    NameCase{"control_and_stray_byte", "a\x7F\x1B\xBE", "a\uFFFD\uFFFD\uFFFD"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Where an input was absent: dark grey for unreadable bytes, hatched for bytes not
// read, in that input's strip, with their legend entries; a healthy map has neither.
TEST(DamageMapAbsent, UnreadableIsDarkGreyAndNotReadIsHatched)
{
    Bytes a(64 * 1024, 7), b = a, c = a;
    std::fill(b.begin() + 4096, b.begin() + 8192, 0);  // absent bytes hold 0, not data
    const unsigned char* in[3] = {a.data(), b.data(), c.data()};
    RunFacts f;
    f.program = "trivot-cli test";
    f.inputs = {{"a", a.size()}, {"b", b.size()}, {"c", c.size()}};
    f.output = "out";
    // Both maps come from the same bytes and differ only in the absent calls. Without them b's
    // zeros are ordinary losses, so the healthy map still has a damaged strip.
    auto svg_of = [&](bool absent) {
        DamageCount d(3);
        if (absent) {
            d.absent(1, 4096, 4096, Absence::Unreadable);
            d.absent(2, 32768, 8192, Absence::NotRead);
        }
        // The first input serves as the voted output: it holds 7 throughout, and at least one
        // other input agrees with it at each position.
        d.piece(in, a.data(), a.size(), 0);
        d.commit();
        d.finish();
        if (absent) {
            EXPECT_EQ(d.lost(1), 0u) << "an absent input loses nothing";
        }
        return damage_map_svg(f, d);
    };
    const std::string svg = svg_of(true);
    std::string why;
    EXPECT_TRUE(well_formed_xml(svg, &why)) << why;
    // The search includes fill= because the hatching draws its lines with the same grey as a
    // stroke, which would match the bare colour.
    EXPECT_NE(svg.find("fill=\"#3a3a3a\""), std::string::npos);
    EXPECT_NE(svg.find("fill=\"url(#not-read)\""), std::string::npos);
    EXPECT_NE(svg.find("読み込めない"), std::string::npos);
    EXPECT_NE(svg.find("読まなかった"), std::string::npos);
    const std::string healthy = svg_of(false);
    // Here the bare colour and the bare id are searched, so a leftover pattern definition would
    // fail the test as well as a mark or legend entry.
    EXPECT_EQ(healthy.find("#3a3a3a"), std::string::npos);
    EXPECT_EQ(healthy.find("not-read"), std::string::npos);
}

// The headline under the title: the output's length, how the run ended in a few words,
// and the undecided bytes.
TEST(DamageMapHeadline, SaysHowTheRunEnded)
{
    const Bytes a(64 * 1024, 7);
    // One buffer stands in for all three inputs, so nothing is lost or undecided and the headline
    // ends in 0 in every row.
    const unsigned char* in[3] = {a.data(), a.data(), a.data()};
    DamageCount d(3);
    d.piece(in, a.data(), a.size(), 0);
    d.commit();
    d.finish();
    RunFacts f;
    f.program = "trivot-cli test";
    f.inputs = {{"a", a.size()}, {"b", a.size()}, {"c", a.size()}};
    f.output = "out";
    const struct {
        RunEnd end;
        const char* ended;
    } rows[] = {
        {RunEnd::Complete, "一番短い入力ファイルの終わりまで"},
        {RunEnd::Stopped, "オフセット 1,234,567 の多数決の失敗で中止"},
        {RunEnd::ReadError, "入力ファイル[2]の読み込みに失敗して終了"},
        {RunEnd::WriteError, "出力ファイルへの書き込みに失敗して終了"},
        {RunEnd::Interrupted, "中断"},
        {RunEnd::OutOfMemory, "一番短い入力ファイルの終わりまで"},
    };
    // One finished count serves all rows, since drawing only reads it; the outcome alone changes.
    for (const auto& row : rows) {
        f.outcome.end = row.end;
        // The input is counted from 0 and shown from 1, so 1 appears as [2]. Input and offset are
        // set for every row, and the rows that don't concern them must not show them.
        f.outcome.input = 1;
        f.outcome.stop_offset = 1234567;
        // The ">" and "<" are the edges of the neighbouring tags, so the headline must be the
        // element's whole text. The length is 64 * 1024 = 65,536, grouped by thousands.
        const std::string headline = std::string(">出力 65,536 バイト（") + row.ended + "）、多数決に失敗したバイト 0<";
        EXPECT_NE(damage_map_svg(f, d).find(headline), std::string::npos) << headline;
    }
}

}  // namespace
