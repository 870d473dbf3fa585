// SPDX-License-Identifier: MIT
// Reading names as UTF-8: which bytes are characters, and which code points are
// non-characters.

#include "text/unicode.h"

#include <gtest/gtest.h>

namespace {

TEST(ValidUtf8, ReplacesEachByteThatIsNotPartOfACharacter)
{
    struct Row {
        std::string given, valid;
    };
    for (const Row& row : {Row{"", ""},
                           Row{"plain.iso", "plain.iso"},
                           Row{"破損.bin", "破損.bin"},
                           Row{"\xF0\x9F\x92\xBF", "\xF0\x9F\x92\xBF"},                    // U+1F4BF
                           Row{"a\xFF" "b", "a\uFFFD" "b"},                                  // not a lead byte
                           Row{"\xE7\xA0", "\uFFFD\uFFFD"},                                  // cut at the end
                           Row{"\xE7\xA0x", "\uFFFD\uFFFDx"},                                // cut by a character
                           Row{"\xC0\xAF", "\uFFFD\uFFFD"},                                  // overlong "/"
                           Row{"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},                         // a surrogate
                           Row{"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"}}) {           // past U+10FFFF
        EXPECT_EQ(valid_utf8(row.given), row.valid) << row.given;
    }
}

// A name shown where a terminal or a field would act on its controls.
TEST(ControlPictures, EveryCharacterThatMovesOrColoursTheLineBecomesASymbol)
{
    struct Row {
        std::string given, shown;
    };
    for (const Row& row : {Row{"破損 1.bin", "破損 1.bin"},
                           Row{"a\nb\tc\r", "a\u240Ab\u2409c\u240D"},
                           // retitle, clear, recolour
                           Row{"evil\x1B]0;PWNED\a\x1B[2J\x1B[31m",
                               "evil\u241B]0;PWNED\u2407\u241B[2J\u241B[31m"},
                           Row{std::string("\0\x7F", 2), "\u2400\u2421"},
                           Row{"a\u2028b\u2029c\xC2\x85", "a\u2424b\u2424c\u2424"},
                           Row{"\xC2\x9B" "31m", "\uFFFD" "31m"},  // CSI as a C1 control
                           Row{"a\xFF" "b", "a\xFF" "b"}}) {       // not UTF-8: the bytes stay
        EXPECT_EQ(control_pictures(row.given), row.shown) << row.given;
    }
}

TEST(IsNoncharacter, KnowsExactlyTheSixtySix)
{
    int count = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp)
        count += is_noncharacter(cp);
    EXPECT_EQ(count, 66);
    for (char32_t cp : {U'\uFDD0', U'\uFDEF', U'\uFFFE', U'\uFFFF', U'\U0001FFFE', U'\U0010FFFF'})
        EXPECT_TRUE(is_noncharacter(cp)) << static_cast<unsigned long>(cp);
    for (char32_t cp : {U'\uFDCF', U'\uFDF0', U'\uFFFD', U'\U0001FFFD', U'\U00020000'})
        EXPECT_FALSE(is_noncharacter(cp)) << static_cast<unsigned long>(cp);
}

}  // namespace
