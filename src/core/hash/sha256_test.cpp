// SPDX-License-Identifier: MIT
// SHA-256 against published test vectors, resuming from copies of a state, and the
// published hashes: hex given by hand and the lines of a hash file.

#include "hash/sha256.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

std::string hex_of(const std::string& text) { return to_hex(sha256_of(text.data(), text.size())); }

TEST(Sha256, MatchesThePublishedVectors)
{
    // The empty string covers an update of zero bytes.
    EXPECT_EQ(hex_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    Sha256 h;
    const std::string thousand(1000, 'a');
    // A million bytes in 1000 updates. 1000 is 15 blocks of 64 and 40 bytes over, so part-filled
    // blocks must carry over from one call to the next.
    for (int k = 0; k < 1000; ++k)
        h.update(thousand.data(), thousand.size());
    EXPECT_EQ(to_hex(h.digest()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(h.length(), 1000000u);
}

TEST(Sha256, ACopyGoesOnFromTheStateItWasTakenAt)
{
    const Bytes data = random_bytes(100000, 3);
    // At an offset that is no multiple of the hash's 64-byte block.
    Sha256 head;
    // 12345 is 192 blocks of 64 and 57 bytes over, so a copy must carry the part-filled block as
    // well as the hash state.
    head.update(data.data(), 12345);
    Sha256 resumed = head;
    resumed.update(data.data() + 12345, data.size() - 12345);
    EXPECT_EQ(resumed.digest(), sha256_of(data.data(), data.size()));
    EXPECT_EQ(resumed.length(), data.size());

    // The original is untouched by the copy's going on, and by asking for its digest.
    EXPECT_EQ(head.digest(), sha256_of(data.data(), 12345));
    EXPECT_EQ(head.digest(), sha256_of(data.data(), 12345));
    Sha256 other;
    // Assignment replaces a state that already exists, where resumed above was built by the copy
    // constructor.
    other = head;
    other.update("x", 1);
    EXPECT_EQ(head.length(), 12345u);
    EXPECT_NE(other.digest(), head.digest());
}

TEST(ParseSha256Hex, TakesExactlySixtyFourHexDigits)
{
    const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = lower;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // ASSERT stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(parse_sha256_hex(lower));
    EXPECT_EQ(to_hex(*parse_sha256_hex(lower)), lower);
    EXPECT_EQ(parse_sha256_hex(upper), parse_sha256_hex(lower));
    // The entry ending in "g" has the right length and is refused at its last digit; the others
    // are refused by their length.
    for (const std::string& bad : {std::string(), lower.substr(1), lower + "0", " " + lower, lower + "\n",
                                   lower.substr(0, 63) + "g", std::string(32, '0') /* MD5's length */})
        EXPECT_FALSE(parse_sha256_hex(bad)) << "'" << bad << "'";
}

// The digests of the vectors above, used below simply as three values that differ.
const std::string kA = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kB = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
const std::string kC = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

struct LinesCase {
    // Becomes part of the test's name, so it must be unique in its suite and hold just letters,
    // digits and underscores.
    const char* name;
    std::string text;
    // In the order of the text; empty when every line is to be passed over.
    std::vector<std::pair<std::string, std::string>> lines;  // hex, name
};

// GoogleTest finds this by the argument's type, so it has to be in the same namespace as
// LinesCase. It prints the name in place of a dump of the object.
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class ParseSha256Lines : public testing::TestWithParam<LinesCase> {};

TEST_P(ParseSha256Lines, ReadsEveryFormOfLine)
{
    std::vector<std::pair<std::string, std::string>> got;
    for (const Sha256Line& line : parse_sha256_lines(GetParam().text))
        got.emplace_back(to_hex(line.digest), line.name);
    // Comparing whole lists makes a missing, extra or misplaced line fail as well as a wrong one.
    EXPECT_EQ(got, GetParam().lines);
}

// In others_passed_over each line but the last fails on a different point: the comment and the
// blank line are too short, the MD5 line has 32 digits, the SHA512 tag is not one of those looked
// for, "b.iso" has one space before it where two characters are needed, and the line of kA has no
// name. The escapes are doubled for C++ as well: "a\\\\b\\nc.iso" is a\\b\nc.iso in the file, and
// is read as a name with one backslash and a real newline.
INSTANTIATE_TEST_SUITE_P(HashFiles, ParseSha256Lines, testing::Values(
    LinesCase{"text_mode", kA + "  debian-12.iso\n", {{kA, "debian-12.iso"}}},
    LinesCase{"binary_mode", kA + " *debian-12.iso\n", {{kA, "debian-12.iso"}}},
    LinesCase{"no_final_newline", kA + "  a.iso", {{kA, "a.iso"}}},
    LinesCase{"crlf", kA + "  a.iso\r\n" + kB + "  b.iso\r\n", {{kA, "a.iso"}, {kB, "b.iso"}}},
    LinesCase{"upper_case_hex", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD  a.iso\n",
              {{kA, "a.iso"}}},
    LinesCase{"spaces_in_the_name", kA + "  my disc (copy).iso\n", {{kA, "my disc (copy).iso"}}},
    LinesCase{"path", kA + "  ./images/a.iso\n", {{kA, "./images/a.iso"}}},
    LinesCase{"escaped_name", "\\" + kA + "  a\\\\b\\nc.iso\n", {{kA, "a\\b\nc.iso"}}},
    LinesCase{"bad_escape_skipped", "\\" + kA + "  a\\x.iso\n", {}},
    LinesCase{"tag", "SHA256 (a.iso) = " + kA + "\n", {{kA, "a.iso"}}},
    LinesCase{"tag_escaped", "\\SHA256 (a\\nb) = " + kA + "\n", {{kA, "a\nb"}}},
    LinesCase{"tag_name_with_parenthesis", "SHA256 (x) = y.iso) = " + kA + "\n", {{kA, "x) = y.iso"}}},
    LinesCase{"tag_name_with_the_other_separator", "SHA256 (x) = y)= " + kA + "\n", {{kA, "x) = y"}}},
    LinesCase{"openssl", "SHA2-256(a.iso)= " + kA + "\nSHA256(b.iso)= " + kB + "\n", {{kA, "a.iso"}, {kB, "b.iso"}}},
    LinesCase{"others_passed_over",
              "# published 2024-01-01\n\n" + std::string(32, 'a') + "  md5.iso\n" +
                  "SHA512 (c.iso) = " + kC + kC + "\n" + kB + " b.iso\n" + kA + "  \n" + kC + "  c.iso\n",
              {{kC, "c.iso"}}},
    LinesCase{"empty", "", {}}),
    [](const testing::TestParamInfo<LinesCase>& info) { return std::string(info.param.name); });

struct PickCase {
    const char* name;
    std::string text;
    // The order counts: pick_sha256 takes the first of these that has a line.
    std::vector<std::string> names;  // the output's, then the inputs'
    Sha256Pick::Outcome outcome;
    std::string hex;  // Found
};

void PrintTo(const PickCase& c, std::ostream* os) { *os << c.name; }

class PickSha256 : public testing::TestWithParam<PickCase> {};

TEST_P(PickSha256, TakesTheLineOfTheFirstNameThatHasOne)
{
    // The text goes through the real parser, so a fault in reading lines shows up here too.
    const Sha256Pick pick = pick_sha256(parse_sha256_lines(GetParam().text), GetParam().names);
    EXPECT_EQ(pick.outcome, GetParam().outcome);
    // With any other outcome the digest is just its zeroed default, so there is nothing to
    // compare.
    if (pick.outcome == Sha256Pick::Outcome::Found) {
        EXPECT_EQ(to_hex(pick.digest), GetParam().hex);
    }
}

// Built from kA, kB and kC while the program starts, so it must stay below them: objects in one
// file are initialised in order of definition.
const std::string kSums = kA + "  debian-12.iso\n" + kB + "  debian-12.iso.torrent\n" + kC + "  ./dl/copy3.iso\n";
// "out/debian-12.iso" matches the first line and not the torrent's, because whole components are
// compared. "/media/x/copy3.iso" matches "./dl/copy3.iso", because the directories are dropped.
const std::vector<std::string> kNames = {"out/debian-12.iso", "dl1.iso", "dl2.iso", "/media/x/copy3.iso"};

// none_named has three lines to choose from, so the rule for a file's only line does not apply, as
// it does in the_only_line_whatever_its_name. In same_name_twice_alike the y.iso line has another
// digest, which must not count against x.iso; in same_name_twice_differing both lines come down to
// x.iso and disagree.
INSTANTIATE_TEST_SUITE_P(Names, PickSha256, testing::Values(
    PickCase{"the_output", kSums, kNames, Sha256Pick::Outcome::Found, kA},
    PickCase{"an_input_when_the_output_has_none", kSums, {"fixed.iso", "dl1.iso", "copy3.iso"},
             Sha256Pick::Outcome::Found, kC},
    PickCase{"the_only_line_whatever_its_name", kB + "  published.iso\n", {"fixed.iso", "a", "b", "c"},
             Sha256Pick::Outcome::Found, kB},
    PickCase{"none_named", kSums, {"fixed.iso", "a", "b", "c"}, Sha256Pick::Outcome::NoneNamed, ""},
    PickCase{"no_lines", "not a hash file\n", kNames, Sha256Pick::Outcome::NoLines, ""},
    PickCase{"same_name_twice_alike", kA + "  x.iso\n" + kA + " *dir/x.iso\n" + kB + "  y.iso\n", {"x.iso"},
             Sha256Pick::Outcome::Found, kA},
    PickCase{"same_name_twice_differing", kA + "  x.iso\n" + kB + "  dir/x.iso\n", {"x.iso"},
             Sha256Pick::Outcome::Ambiguous, ""}),
    [](const testing::TestParamInfo<PickCase>& info) { return std::string(info.param.name); });

}  // namespace
