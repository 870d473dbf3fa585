// trivot-cli with the hashes users download: hash files made by the real tools
// (md5sum, sha1sum, sha512sum, b2sum, cksfv, rhash, openssl), DAT files written from
// the published format, a clearsigned file, --hash of every kind, and the refusals.
// Every run is the real program as a child process.
#include "child.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fixture for three damaged copies of one image. SetUp writes a and b with the same 4 KiB of zeros
// and c with the original bytes, so two of the three copies agree on the wrong contents and a
// published hash has to decide. It also writes the undamaged image as out.iso, which tool() and
// hex_of() feed to the real hashing programs. run() then deletes that file and starts trivot with
// out.iso as its output name, so everything a test wants from the tools must be gathered before
// its first run().
class CliHashFile : public testing::Test {
public:
    // dat_rom() writes this size out as the text 65536, so the two must change together.
    static constexpr std::size_t kSize = 64 * 1024;
    // A multiple of 4096 (40960 = 10 * 4096), and the 4096 bytes zeroed from here end at 45056,
    // inside the image.
    static constexpr std::size_t kZeroAt = 40960;  // a and b share a zero-filled sector here

    void SetUp() override
    {
        const Bytes b = random_bytes(kSize, 7);
        original_.assign(b.begin(), b.end());
        std::string zeroed = original_;
        std::fill(zeroed.begin() + kZeroAt, zeroed.begin() + kZeroAt + 4096, '\0');
        put("a", zeroed);
        put("b", zeroed);
        put("c", original_);
        put("out.iso", original_);  // what the tools hash; gone before trivot runs
    }

    void put(const std::string& name, const std::string& bytes) { write_text(dir_.file(name), bytes); }
    std::string get(const std::string& name) const { return read_text(dir_.file(name)); }

    // The tool's standard output for out.iso; empty when the tool is not installed.
    std::string tool(const std::string& program, std::vector<std::string> args)
    {
        // The bare name, with the scratch directory as the working directory, makes the tool write
        // plain "out.iso" into its list, the same name that run() gives to -o.
        args.push_back("out.iso");
        const ChildResult r = run_child(program, args, dir_.path());
        // Any non-zero status counts as a missing tool, so one that rejects an option also gives
        // empty text.
        if (r.status != 0)
            return {};
        return r.out;
    }
    // The first word of the tool's last line that is not a comment: the hex.
    std::string hex_of(const std::string& program, std::vector<std::string> args, bool last_word = false)
    {
        std::string text = tool(program, std::move(args));
        std::string line;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t nl = text.find('\n', at);
            // Without a final newline nl is npos and the count is huge; substr cuts it to the rest
            // of the text.
            const std::string l = text.substr(at, nl - at);
            if (!l.empty() && l[0] != ';')
                line = l;
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
        // md5sum puts the hex first and cksfv puts it after the name, hence last_word: "out.iso
        // 1A2B3C4D" gives "1a2b3c4d". A line without a space is taken whole either way, since npos
        // + 1 is 0, and empty text gives an empty word.
        std::string word = last_word ? line.substr(line.rfind(' ') + 1) : line.substr(0, line.find(' '));
        // The lambda takes unsigned char because tolower is undefined for negative char values.
        std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
        return word;
    }
    ChildResult run(std::vector<std::string> args)
    {
        // Clears the tools' copy, or the output of an earlier run in the same test, so an out.iso
        // found afterwards was written by this run.
        fs::remove(dir_.file("out.iso"));
        std::vector<std::string> all = {"a", "b", "c", "-o", "out.iso"};
        all.insert(all.end(), args.begin(), args.end());
        return run_child(TRIVOT_CLI, all, dir_.path());
    }

    ScratchDir dir_;
    std::string original_;
};

// Looks for line as a whole line of either stream, bare or behind the "trivot: " prefix; a longer
// line that merely contains it does not count.
bool has_line(const ChildResult& r, const std::string& line)
{
    // The newline in front lets the first line match, and the one in the middle keeps an
    // unterminated last line of the output apart from the first line of the errors.
    const std::string all = "\n" + r.out + "\n" + r.err;
    return all.find("\n" + line + "\n") != std::string::npos || all.find("\ntrivot: " + line + "\n") != std::string::npos;
}

// ---- Each form, from the tool that writes it ------------------------------------

struct Form {
    // Also becomes the test's name, so it must be unique in the suite and hold only letters,
    // digits and underscores.
    const char* name;
    const char* file;  // the hash file's name
    // Called in the test body, not at registration, because the tools need the out.iso that SetUp
    // has written.
    std::function<std::string(CliHashFile&)> make;  // its text; empty: the tool is missing
    const char* label;  // the settling algorithm, as the messages name it
    const char* id;     // as the report names it
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

class CliHashForm : public CliHashFile, public testing::WithParamInterface<Form> {};

TEST_P(CliHashForm, SettlesTheSharedZeroFillAndMatches)
{
    // Must come before run(), which removes the out.iso that the tool reads.
    const std::string text = GetParam().make(*this);
    if (text.empty())
        GTEST_SKIP() << "the tool that writes this form is not installed";
    put(GetParam().file, text);
    const ChildResult r = run({std::string("--hash-file=") + GetParam().file, "--report=r.json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(get("out.iso"), original_);
    EXPECT_TRUE(has_line(r, std::string("出力ファイルは公開された ") + GetParam().label + " と一致しました。"))
        << r.out << r.err;
    const std::string report = get("r.json");
    EXPECT_NE(report.find(std::string("\"algorithm\": \"") + GetParam().id + "\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"signature_checked\": false"), std::string::npos) << report;
    EXPECT_NE(report.find("\"matched\": true"), std::string::npos) << report;
    // Compares two truths: the quoted word "sha256" must be in the report when SHA-256 settled the
    // run and absent for every other form.
    EXPECT_EQ(report.find("\"sha256\"") != std::string::npos, std::string(GetParam().id) == "sha256") << report;
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// Leaves the datafile element open for dat_rom() to close. The other game has a different name and
// a size of 10, so neither a match by name nor one by size may settle on its zero hashes.
const std::string kDatHead =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
    "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
    "<datafile>\n"
    "\t<header>\n\t\t<name>Test - Discs</name>\n\t\t<description>Tests &amp; more</description>\n\t</header>\n"
    "\t<!-- one game that is not ours -->\n"
    "\t<game name=\"Other (Japan)\">\n\t\t<description>Other</description>\n"
    "\t\t<rom name=\"other.bin\" size=\"10\" crc=\"00000000\" md5=\"00000000000000000000000000000000\" "
    "sha1=\"0000000000000000000000000000000000000000\"/>\n\t</game>\n";

std::string dat_rom(CliHashFile& t, const std::string& name)
{
    // Three tools feed one entry, and if one of them is missing the text is empty and the test is
    // skipped.
    const std::string crc = t.hex_of("cksfv", {"-b"}, true), md5 = t.hex_of("md5sum", {}),
                      sha1 = t.hex_of("sha1sum", {});
    if (crc.size() != 8 || md5.empty() || sha1.empty())
        return {};
    // With the name out.iso the entry can be found by name; with "Test (Japan).iso" only the size
    // of 65536 ties it to the output. The CRC is in upper case and the other two hashes in lower
    // case, so both are read from one entry.
    return kDatHead + "\t<game name=\"Test (Japan)\">\n\t\t<description>Test</description>\n\t\t<rom name=\"" + name +
           "\" size=\"65536\" crc=\"" + upper(crc) + "\" md5=\"" + md5 + "\" sha1=\"" + sha1 +
           "\" status=\"verified\"/>\n\t</game>\n</datafile>\n";
}

// Each row pairs a tool's text with the algorithm expected to settle it. The file name is part of
// the case, since some forms are recognised by it and others only by their contents or the number
// of digits.
INSTANTIATE_TEST_SUITE_P(
    Forms, CliHashForm,
    testing::Values(
        Form{"md5sums", "MD5SUMS", [](CliHashFile& t) { return t.tool("md5sum", {}); }, "MD5", "md5"},
        Form{"md5_upper_case_crlf", "disc.md5",
             [](CliHashFile& t) {
                 // The line is 32 digits, then " *out.iso" (9 characters), then a newline: 42 in
                 // all. The count 42 - 33 = 9 keeps the name part and drops the newline, so that
                 // CRLF can replace it. Empty text is returned first because substr(32) would
                 // throw on it.
                 std::string s = t.tool("md5sum", {"-b"});
                 return s.empty() ? s : upper(s.substr(0, 32)) + s.substr(32, s.size() - 33) + "\r\n";
             },
             "MD5", "md5"},
        Form{"sha1sums", "SHA1SUMS", [](CliHashFile& t) { return t.tool("sha1sum", {}); }, "SHA-1", "sha1"},
        Form{"sha512sums", "SHA512SUMS", [](CliHashFile& t) { return t.tool("sha512sum", {}); }, "SHA-512", "sha512"},
        Form{"sha512_tag", "CHECKSUM", [](CliHashFile& t) { return t.tool("sha512sum", {"--tag"}); }, "SHA-512",
             "sha512"},
        Form{"sha256_by_length", "list.txt", [](CliHashFile& t) { return t.tool("sha256sum", {}); }, "SHA-256",
             "sha256"},
        Form{"b2sums", "B2SUMS", [](CliHashFile& t) { return t.tool("b2sum", {}); }, "BLAKE2b-512", "blake2b-512"},
        // 64 digits, which alone would be SHA-256: the file's name says BLAKE2b.
        Form{"b2sum_l256", "b2sums.txt", [](CliHashFile& t) { return t.tool("b2sum", {"-l", "256"}); },
             "BLAKE2b-256", "blake2b-256"},
        Form{"b2sum_l256_tag", "CHECKSUMS", [](CliHashFile& t) { return t.tool("b2sum", {"-l", "256", "--tag"}); },
             "BLAKE2b-256", "blake2b-256"},
        Form{"openssl_sha256", "digest.txt", [](CliHashFile& t) { return t.tool("openssl", {"dgst", "-sha256"}); },
             "SHA-256", "sha256"},
        Form{"openssl_blake2b", "digest.txt", [](CliHashFile& t) { return t.tool("openssl", {"dgst", "-blake2b512"}); },
             "BLAKE2b-512", "blake2b-512"},
        Form{"sfv", "release.sfv", [](CliHashFile& t) { return t.tool("cksfv", {}); }, "CRC32", "crc32"},
        Form{"rhash_sfv", "release.sfv", [](CliHashFile& t) { return t.tool("rhash", {"--sfv"}); }, "CRC32", "crc32"},
        // Two algorithms for one name: one entry, settled by the stronger.
        Form{"rhash_bsd_md5_sha1", "hashes", [](CliHashFile& t) { return t.tool("rhash", {"--md5", "--sha1", "--bsd"}); },
             "SHA-1", "sha1"},
        Form{"dat_by_name", "Test - Discs.dat", [](CliHashFile& t) { return dat_rom(t, "out.iso"); }, "SHA-1", "sha1"},
        Form{"dat_by_size", "Test - Discs.dat", [](CliHashFile& t) { return dat_rom(t, "Test (Japan).iso"); }, "SHA-1",
             "sha1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliHashFile, AClearsignedFileSaysItsSignatureWasNotChecked)
{
    // The sums line has to be found between the armour's Hash header and a dash-escaped line that
    // holds no hash.
    const std::string sums = tool("sha256sum", {});
    // A signature nobody could check: the run matches the hash and says no more.
    put("SHA256SUMS.asc", "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + sums +
                              "- -dash-escaped line\n-----BEGIN PGP SIGNATURE-----\n\niQEzBAEBCAAdFiEEforged/forged==\n"
                              "=AbCd\n-----END PGP SIGNATURE-----\n");
    const ChildResult r = run({"--hash-file=SHA256SUMS.asc", "--report=r.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r, "署名は確認していません。")) << r.out << r.err;
    EXPECT_TRUE(has_line(r, "出力ファイルは公開された SHA-256 と一致しました。")) << r.out << r.err;
    EXPECT_NE(get("r.json").find("\"signature_checked\": false"), std::string::npos);
}

TEST_F(CliHashFile, ACrc32MatchSaysItIsWeak)
{
    // The name comes first in cksfv's line, so the CRC is the last word.
    const std::string crc = hex_of("cksfv", {"-b"}, true);
    if (crc.size() != 8)
        GTEST_SKIP() << "cksfv is not installed";
    // Once as eight bare upper-case digits, where only the length tells the algorithm, and once in
    // lower case behind the crc32: prefix.
    for (const std::string& hash : {upper(crc), "crc32:" + crc}) {
        // Among many tries others share a CRC32: the settling takes no more than 4,096.
        const ChildResult r = run({"--hash=" + hash, "--report=r.json", "--max-tries=100000"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(get("out.iso"), original_);
        EXPECT_TRUE(has_line(r, "CRC32 で一致しました（弱いハッシュです）")) << r.out << r.err;
        EXPECT_TRUE(has_line(r, "損傷箇所の入れ替えを試します（1 か所、最大 4,096 回）。")) << r.out << r.err;
        const std::string report = get("r.json");
        EXPECT_NE(report.find("\"weak\": true"), std::string::npos) << report;
        EXPECT_NE(report.find("\"max_tries\": 4096"), std::string::npos) << report;
    }
}

TEST_F(CliHashFile, EveryHashOfTheEntryMustMatch)
{
    const std::string md5 = hex_of("md5sum", {}), sha1 = hex_of("sha1sum", {});
    // The SHA-1 settles; a wrong MD5 beside it leaves the output unmatched.
    std::string wrong_md5 = md5;
    // Changes one digit to another valid one, so the line still parses as an MD5 but is certain to
    // differ.
    wrong_md5[0] = wrong_md5[0] == '0' ? '1' : '0';
    put("hashes", "MD5 (out.iso) = " + wrong_md5 + "\nSHA1 (out.iso) = " + sha1 + "\n");
    const ChildResult r = run({"--hash-file=hashes", "--report=r.json"});
    // Status 1 is a finished run whose output did not match; the usage errors further down end
    // with 2.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has_line(r, "出力ファイルの MD5 が公開された値と一致しません。")) << r.out << r.err;
    const std::string report = get("r.json");
    // The actual MD5 must be that of the original image, which shows that the SHA-1 did lead to
    // the right bytes. The first item is spelt as std::string because a braced list needs one type
    // throughout.
    for (const std::string& part : {std::string("\"algorithm\": \"md5\""), "\"expected\": \"" + wrong_md5 + "\"",
                                    "\"actual\": \"" + md5 + "\"", std::string("\"matched\": false")})
        EXPECT_NE(report.find(part), std::string::npos) << part << " not in\n"
        << report;
}

// ---- What is refused before anything is opened ------------------------------------

struct HashRefusal {
    const char* name;
    std::vector<std::string> args;
    // The first line of the error stream, without the "trivot: " prefix and the newline that the
    // test adds.
    std::string message;
};

void PrintTo(const HashRefusal& r, std::ostream* os) { *os << r.name; }

class CliHashRefusalOfAnyKind : public CliHashFile, public testing::WithParamInterface<HashRefusal> {};

TEST_P(CliHashRefusalOfAnyKind, IsAUsageError)
{
    // Well-formed lines, but x.iso and y.iso are neither the output nor one of the inputs a, b and
    // c.
    put("OTHERS.md5", std::string(32, 'a') + "  x.iso\n" + std::string(32, 'b') + "  y.iso\n");
    // The folder in dir/out.iso does not set it apart: both lines count as out.iso, with different
    // values.
    put("TWICE.md5", std::string(32, 'a') + "  out.iso\n" + std::string(32, 'b') + "  dir/out.iso\n");
    // The game element is never closed, so the error shows at the closing datafile tag on the
    // fifth line, the number the message must give.
    put("bad.dat", "<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"x\">\n<rom name=\"a\" size=\"1\"/>\n</datafile>\n");
    put("none.txt", "nothing to see\n");
    const ChildResult r = run(GetParam().args);
    EXPECT_EQ(r.status, 2);
    // If the stream holds no newline, npos + 1 is 0 and the comparison is with an empty string,
    // which fails.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "trivot: " + GetParam().message + "\n") << r.err;
    // run() has already removed the tools' out.iso, so a file here could only come from trivot.
    EXPECT_FALSE(fs::exists(dir_.file("out.iso"))) << "nothing was written";
}

// The digits are chosen so that the prefix has to decide: 128 would fit SHA-512 but follow an
// unknown name, and 64 would fit SHA-256 but follow md5. The 6 digits of abcdef fit no algorithm.
INSTANTIATE_TEST_SUITE_P(
    Refusals, CliHashRefusalOfAnyKind,
    testing::Values(
        HashRefusal{"unknown_algorithm", {"--hash=whirlpool:" + std::string(128, 'a')},
                    "--hash の whirlpool は知らないハッシュの種類です（md5、sha1、sha224、sha256、sha384、sha512、"
                    "blake2b、blake2b-N、crc32）。"},
        HashRefusal{"wrong_length_for_its_prefix", {"--hash=md5:" + std::string(64, 'a')},
                    "--hash の MD5 には 32 桁の16進数を指定してください。"},
        HashRefusal{"length_of_no_algorithm", {"--hash=abcdef"},
                    "--hash の16進数の桁数に合うハッシュの種類がありません（8、32、40、56、64、96、128 桁）。"},
        HashRefusal{"no_entry_for_these_names", {"--hash-file=OTHERS.md5"},
                    "ハッシュファイル OTHERS.md5 に出力ファイルか入力ファイルの名前の行がありません。"},
        HashRefusal{"two_values_for_the_name", {"--hash-file=TWICE.md5"},
                    "ハッシュファイル TWICE.md5 に同じ名前で違う MD5 の行があります。"},
        HashRefusal{"malformed_dat", {"--hash-file=bad.dat"},
                    "ハッシュファイル bad.dat の 5 行目が XML として正しくありません。"},
        HashRefusal{"no_hashes", {"--hash-file=none.txt"}, "ハッシュファイル none.txt にハッシュの行がありません。"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The damage downloads suffer most -----------------------------------------------

// 64 MiB; copies 1 and 2 zero-filled at the same 20 random 4 KiB sectors (a cache
// handing back the same broken chunks to every retry), copy 3 damaged at 5 sectors of
// its own: 25 stretches, far more than 256 tries could vary one by one.
TEST(CliZeroFilledSectors, SettleWithinTheDefaultTries)
{
    ScratchDir dir;
    // 64 MiB / 4096 = 16384 sectors.
    constexpr std::size_t kSector = 4096, kSectors = (64u << 20) / kSector;
    const Bytes original = random_bytes(kSectors * kSector, 28);
    // The fixed seed gives the same sectors on every run, as the standard defines this generator's
    // sequence.
    std::mt19937 random(2026);
    std::vector<std::size_t> sectors;
    while (sectors.size() < 25) {
        // Beside a sector 10 already chosen, 7 and 13 are accepted and 8 to 12 are not, which
        // leaves at least two whole sectors between neighbours and rules out duplicates. The test
        // adds rather than subtracts because unsigned differences would wrap.
        const std::size_t s = random() % kSectors;
        // Apart, so that each is a stretch of its own.
        if (std::all_of(sectors.begin(), sectors.end(), [&](std::size_t t) { return s > t + 2 || t > s + 2; }))
            sectors.push_back(s);
    }
    // The first 20 sectors are damaged only in shared and the last 5 only in own, so every sector
    // is intact in at least one copy: in own at the 20, where the two equal copies outvote it, and
    // in shared at the 5.
    Bytes shared = original, own = original;
    for (std::size_t k = 0; k < 20; ++k)
        std::fill_n(shared.begin() + static_cast<std::ptrdiff_t>(sectors[k] * kSector), kSector, 0);
    for (std::size_t k = 20; k < 25; ++k)
        for (std::size_t b = 0; b < kSector; b += 7)
            own[sectors[k] * kSector + b] ^= 0x5A;
    write_file(dir.file("orig"), original);
    const ChildResult sum = run_child("sha256sum", {"orig"}, dir.path());
    ASSERT_EQ(sum.status, 0);
    const std::vector<std::string> names = write_copies(dir, {shared, shared, own});
    std::vector<std::string> args = names;
    // sha256sum starts its line with the 64 hex digits, and only those go into the option.
    for (const std::string& a : {std::string("-o"), dir.file("out"), "--sha256=" + sum.out.substr(0, 64),
                                 "--report=" + dir.file("r.json")})
        args.push_back(a);
    const ChildResult r = run_child(TRIVOT_CLI, args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared inside EXPECT_TRUE so that a failure does not print the contents.
    EXPECT_TRUE(read_file(dir.file("out")) == original);
    const std::string report = read_text(dir.file("r.json"));
    EXPECT_NE(report.find("\"result\": \"matched\""), std::string::npos) << report;
    // The comma is part of the search, so that 10 or 128 tries do not pass for 1. A single try
    // means that all 20 shared sectors were switched together.
    EXPECT_NE(report.find("\"tries\": 1,"), std::string::npos) << report;
    // --sha256 is reported under both keys.
    for (const char* part : {"\"sha256\":", "\"algorithm\": \"sha256\"", "\"source\": \"command line\""})
        EXPECT_NE(report.find(part), std::string::npos) << part;
}

}  // namespace
