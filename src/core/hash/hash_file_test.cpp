// The forms of a hash file one line at a time, where the real tools' fixtures (in the
// command line's tests) do not reach: names with escapes and brackets, armour, DAT
// entities, the algorithm from the file's name, and which entry is picked.
#include "hash/hash_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string h32(32, 'a'), h40(40, 'b'), h64(64, 'c'), h128(128, 'd');

struct Read {
    std::string id, hex, name;
    bool operator==(const Read&) const = default;
};

std::vector<Read> read(const std::string& text, const std::string& file)
{
    std::vector<Read> out;
    for (const HashLine& l : parse_hash_file(text, file).lines)
        out.push_back({hash_id(l.kind), to_hex(l.value), l.name});
    return out;
}

struct Case {
    const char* name;
    std::string file, text;
    std::vector<Read> want;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HashFileForms : public testing::TestWithParam<Case> {};

TEST_P(HashFileForms, ReadsTheHashesAndPassesOverTheRest)
{
    EXPECT_EQ(read(GetParam().text, GetParam().file), GetParam().want);
}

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
    EXPECT_EQ(parse_hash_file("<?xml version=\"1.0\"?><!-- c --><a><![CDATA[<x>]]></a>", "x.dat").malformed_line, 0u);
}

TEST(PickHashEntry, TakesTheNamedEntryOneHashPerAlgorithmStrongestFirst)
{
    const HashFile file = parse_hash_file("MD5 (out.iso) = " + h32 + "\nSHA1 (out.iso) = " + h40 + "\nMD5 (x) = " +
                                              std::string(32, 'e') + "\n",
                                          "CHECKSUMS");
    const HashPick pick = pick_hash_entry(file, {"dir/out.iso", "a"});
    ASSERT_EQ(pick.outcome, HashPick::Outcome::Found);
    ASSERT_EQ(pick.hashes.size(), 2u);
    EXPECT_EQ(hash_id(pick.hashes[0].kind), "sha1");
    EXPECT_EQ(hash_id(pick.hashes[1].kind), "md5");
    EXPECT_EQ(pick_hash_entry(file, {"y"}).outcome, HashPick::Outcome::NoneNamed);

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
    const HashPick pick = pick_hash_entry(dat, {"out", "in1"}, 20);
    ASSERT_EQ(pick.outcome, HashPick::Outcome::Found);
    EXPECT_EQ(to_hex(pick.hashes.front().value), "00000002");
    EXPECT_EQ(pick_hash_entry(dat, {"out"}, 40).outcome, HashPick::Outcome::NoneNamed);
    EXPECT_EQ(pick_hash_entry(dat, {"out"}).outcome, HashPick::Outcome::NoneNamed);
}

}  // namespace
