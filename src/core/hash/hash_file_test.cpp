// The forms of a hash file one line at a time, where the real tools' fixtures (in the
// command line's tests) do not reach: names with escapes and brackets, armour, DAT
// entities, the algorithm from the file's name, and which entry is picked.
#include "hash/hash_file.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The hex strings have the digit counts of MD5 (32), SHA-1 (40), SHA-256 (64) and SHA-512 (128).
// Where neither the line nor the file's name tells the algorithm, that count decides it. Each
// repeats its own letter, so a value credited to the wrong line shows in the comparison.
const std::string h32(32, 'a'), h40(40, 'b'), h64(64, 'c'), h128(128, 'd');

// A HashLine flattened to strings, so that it compares and prints easily. The line number, size
// and entry are dropped, and the form cases do not check them.
struct Read {
    std::string id, hex, name;
    bool operator==(const Read&) const = default;
};

std::vector<Read> read(const std::string& text, const std::string& file)
{
    // Order and duplicates are kept as the parser gave them, so comparing with the expected vector
    // also catches an extra, missing or moved line.
    std::vector<Read> out;
    for (const HashLine& l : parse_hash_file(text, file).lines)
        out.push_back({hash_id(l.kind), to_hex(l.value), l.name});
    return out;
}

struct Case {
    // Becomes the end of the test's name, for which GoogleTest takes only letters, digits and
    // underscores, with no two alike in one suite.
    const char* name;
    std::string file, text;
    // Empty when the whole text must be passed over.
    std::vector<Read> want;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Case's namespace; without
// it a failure would dump the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HashFileForms : public testing::TestWithParam<Case> {};

TEST_P(HashFileForms, ReadsTheHashesAndPassesOverTheRest)
{
    EXPECT_EQ(read(GetParam().text, GetParam().file), GetParam().want);
}

// The same 64 digits are sha256 in SHA256SUMS but blake2b-256 in b2sums.txt. In escaped_name the
// leading backslash turns escapes on: the text's a\\b\nc becomes a, one backslash, b, a newline,
// c. In clearsigned the "- " before the second hash is dash-escaping and is dropped, while the
// hash after the signature's opening line must not be read. In dat_entities one rom gives two
// lines, crc32 and then sha1, and &#x20; and &#74; become a space and J.
INSTANTIATE_TEST_SUITE_P(
    Cases, HashFileForms,
    testing::Values(
        Case{"sum_lines_by_length", "list", h32 + "  a.iso\n" + h40 + " *b.iso\n# comment\n\n",
             {{"md5", h32, "a.iso"}, {"sha1", h40, "b.iso"}}},
        Case{"b2_by_name", "b2sums.txt", h64 + "  a.iso\n", {{"blake2b-256", h64, "a.iso"}}},
        Case{"sha512_by_name", "x.SHA512", h128 + "  a.iso\n", {{"sha512", h128, "a.iso"}}},
        Case{"escaped_name", "SHA256SUMS", "\\" + h64 + "  a\\\\b\\nc\n", {{"sha256", h64, "a\\b\nc"}}},
        Case{"bad_escape_passed_over", "SHA256SUMS", "\\" + h64 + "  a\\q\n", {}},
        Case{"tag_with_bracket_in_name", "CHECKSUM", "SHA256 (a) = b.iso) = " + h64 + "\n",
             {{"sha256", h64, "a) = b.iso"}}},
        Case{"openssl_and_rhash_padding", "x", "SHA2-256(a.iso)= " + h64 + "\nMD5   (b.iso) = " + h32 + "\n",
             {{"sha256", h64, "a.iso"}, {"md5", h32, "b.iso"}}},
        Case{"tag_of_wrong_length", "x", "MD5 (a.iso) = " + h40 + "\n", {}},
        Case{"sfv", "x.sfv", "; made by cksfv\ndisc one.iso  DEADBEEF\n", {{"crc32", "deadbeef", "disc one.iso"}}},
        Case{"sfv_not_in_a_sha_file", "SHA256SUMS", "a.iso DEADBEEF\n", {}},
        Case{"clearsigned", "SUMS.asc",
             "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + h64 + "  a.iso\n- " + h32 +
                 "  b.iso\n-----BEGIN PGP SIGNATURE-----\n" + h40 + "  c.iso\n-----END PGP SIGNATURE-----\n",
             {{"sha256", h64, "a.iso"}, {"md5", h32, "b.iso"}}},
        Case{"dat_entities", "x.dat",
             "<datafile><game name=\"g\"><rom name=\"A &amp; B&#x20;(&#74;).bin\" size=\"3\" crc=\"352441C2\" sha1=\"" +
                 h40 + "\"/></game></datafile>",
             {{"crc32", "352441c2", "A & B (J).bin"}, {"sha1", h40, "A & B (J).bin"}}},
        Case{"dat_not_well_formed", "x.dat", "<datafile><rom name=\"a\" crc=\"352441C2\"></datafile>", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HashFileDat, SaysTheLineWhereItStopsBeingXml)
{
    for (const auto& [text, line] : std::vector<std::pair<std::string, std::size_t>>{
             {"<a>\n<b>\n</a>\n", 3}, {"<a x=\"1\" x=\"2\"/>", 1}, {"<a>\n&bogus;</a>", 2}, {"<a/>\n<b/>", 2},
             {"<a>\n\n", 3}}) {
        EXPECT_EQ(parse_hash_file(text, "x.dat").malformed_line, line) << text;
    }
    // 0 stands for well-formed. The <x> inside CDATA is text, so it needs no closing tag.
    EXPECT_EQ(parse_hash_file("<?xml version=\"1.0\"?><!-- c --><a><![CDATA[<x>]]></a>", "x.dat").malformed_line, 0u);
}

TEST(PickHashEntry, TakesTheNamedEntryOneHashPerAlgorithmStrongestFirst)
{
    // The MD5 of x differs from that of out.iso but belongs to another name, so it must not make
    // the pick ambiguous.
    const HashFile file = parse_hash_file("MD5 (out.iso) = " + h32 + "\nSHA1 (out.iso) = " + h40 + "\nMD5 (x) = " +
                                              std::string(32, 'e') + "\n",
                                          "CHECKSUMS");
    const HashPick pick = pick_hash_entry(file, {"dir/out.iso", "a"});
    ASSERT_EQ(pick.outcome, HashPick::Outcome::Found);
    // An assertion that stops the test, as the next lines index both hashes. SHA-1 must come first
    // although the file lists MD5 first.
    ASSERT_EQ(pick.hashes.size(), 2u);
    EXPECT_EQ(hash_id(pick.hashes[0].kind), "sha1");
    EXPECT_EQ(hash_id(pick.hashes[1].kind), "md5");
    EXPECT_EQ(pick_hash_entry(file, {"y"}).outcome, HashPick::Outcome::NoneNamed);

    // a and d/a have the same last component, so they count as one name with two different MD5
    // values.
    const HashPick twice = pick_hash_entry(parse_hash_file(h32 + "  a\n" + std::string(32, 'f') + "  d/a\n", "MD5SUMS"), {"a"});
    EXPECT_EQ(twice.outcome, HashPick::Outcome::Ambiguous);
    EXPECT_EQ(hash_id(twice.ambiguous), "md5");
}

TEST(PickHashEntry, TakesTheOnlyRomOfInputOnesSizeInADat)
{
    const HashFile dat = parse_hash_file("<datafile><game name=\"a\"><rom name=\"a.bin\" size=\"10\" crc=\"00000001\"/>"
                                         "</game><game name=\"b\"><rom name=\"b.bin\" size=\"20\" crc=\"00000002\"/>"
                                         "<rom name=\"c.bin\" size=\"30\" crc=\"00000003\"/></game></datafile>",
                                         "x.dat");
    // Neither name is in the DAT, so the size decides: of 10, 20 and 30, only b.bin has 20.
    const HashPick pick = pick_hash_entry(dat, {"out", "in1"}, 20);
    ASSERT_EQ(pick.outcome, HashPick::Outcome::Found);
    EXPECT_EQ(to_hex(pick.hashes.front().value), "00000002");
    EXPECT_EQ(pick_hash_entry(dat, {"out"}, 40).outcome, HashPick::Outcome::NoneNamed);
    // With no size given there is nothing to choose by, and three roms are too many for the
    // only-entry rule.
    EXPECT_EQ(pick_hash_entry(dat, {"out"}).outcome, HashPick::Outcome::NoneNamed);
}

const std::string kA = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kB = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
const std::string kC = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

struct LinesCase {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> lines;  // hex, name
};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class ParseSha256Lines : public testing::TestWithParam<LinesCase> {};

// sha256sum's lines in a file named as Debian names it; the SHA-256 lines of it.
TEST_P(ParseSha256Lines, ReadsEveryFormOfLine)
{
    // Lines of other algorithms are dropped here, so a case's expected list holds its SHA-256
    // lines alone.
    std::vector<std::pair<std::string, std::string>> got;
    for (const HashLine& line : parse_hash_file(GetParam().text, "SHA256SUMS").lines)
        if (line.kind == HashKind::of(HashAlgorithm::Sha256))
            got.emplace_back(to_hex(line.value), line.name);
    EXPECT_EQ(got, GetParam().lines);
}

// A tag's name runs to the last closing parenthesis before the hash: "(x) = y.iso) = " gives "x) =
// y.iso", and ")= " ends a name as well as ") = " does. In others_passed_over, b.iso has one space
// where two characters must separate hash and name, and kA has no name at all, so only c.iso is
// left.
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
    std::vector<std::string> names;  // the output's, then the inputs'
    HashPick::Outcome outcome;
    std::string hex;  // Found
};

void PrintTo(const PickCase& c, std::ostream* os) { *os << c.name; }

class PickSha256 : public testing::TestWithParam<PickCase> {};

TEST_P(PickSha256, TakesTheLineOfTheFirstNameThatHasOne)
{
    const HashPick pick = pick_hash_entry(parse_hash_file(GetParam().text, "SHA256SUMS"), GetParam().names);
    EXPECT_EQ(pick.outcome, GetParam().outcome);
    if (pick.outcome == HashPick::Outcome::Found) {
        // One hash even where the name stands twice with the same value, as equal values of one
        // algorithm are merged.
        ASSERT_EQ(pick.hashes.size(), 1u);
        EXPECT_EQ(to_hex(pick.hashes.front().value), GetParam().hex);
    }
}

// Built from kA, kB and kC, which must stay defined above it, as globals of one source file are
// initialised in order. The .torrent line checks that a name is matched whole and not by its
// beginning.
const std::string kSums = kA + "  debian-12.iso\n" + kB + "  debian-12.iso.torrent\n" + kC + "  ./dl/copy3.iso\n";
// The first and the last name both have a line in kSums; the first must win, giving kA.
const std::vector<std::string> kNames = {"out/debian-12.iso", "dl1.iso", "dl2.iso", "/media/x/copy3.iso"};

// The single published.iso line is taken though no name fits, while the three lines of kSums give
// NoneNamed for the same names. In same_name_twice_alike the y.iso line keeps the only-entry rule
// from being what finds kA.
INSTANTIATE_TEST_SUITE_P(Names, PickSha256, testing::Values(
    PickCase{"the_output", kSums, kNames, HashPick::Outcome::Found, kA},
    PickCase{"an_input_when_the_output_has_none", kSums, {"fixed.iso", "dl1.iso", "copy3.iso"},
             HashPick::Outcome::Found, kC},
    PickCase{"the_only_line_whatever_its_name", kB + "  published.iso\n", {"fixed.iso", "a", "b", "c"},
             HashPick::Outcome::Found, kB},
    PickCase{"none_named", kSums, {"fixed.iso", "a", "b", "c"}, HashPick::Outcome::NoneNamed, ""},
    PickCase{"no_lines", "not a hash file\n", kNames, HashPick::Outcome::NoLines, ""},
    PickCase{"same_name_twice_alike", kA + "  x.iso\n" + kA + " *dir/x.iso\n" + kB + "  y.iso\n", {"x.iso"},
             HashPick::Outcome::Found, kA},
    PickCase{"same_name_twice_differing", kA + "  x.iso\n" + kB + "  dir/x.iso\n", {"x.iso"},
             HashPick::Outcome::Ambiguous, ""}),
    [](const testing::TestParamInfo<PickCase>& info) { return std::string(info.param.name); });

}  // namespace
