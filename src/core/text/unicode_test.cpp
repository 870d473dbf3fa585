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
