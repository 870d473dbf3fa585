// Reading names as UTF-8: which bytes are characters.

#include "unicode.h"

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

}  // namespace
