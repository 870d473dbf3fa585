// The digests against the real tools' output for a few known texts, the names and
// lengths --hash takes, and a state copied part way giving the same digest.
#include "hash/digest.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <cctype>

#include <ostream>
#include <string>

namespace {

// A row names its algorithm as a user would, so the table also runs hash_kind_named over spellings
// such as "SHA-256" and "BLAKE2b-256".
struct Known {
    const char* kind;
    const char* hex_of_abc;  // of "abc", as md5sum, sha*sum, b2sum and cksfv print it
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Known's namespace.
// Without it a failing case would be shown as the raw bytes of the two pointers.
void PrintTo(const Known& k, std::ostream* os) { *os << k.kind; }

class DigestOfAbc : public ::testing::TestWithParam<Known> {};

TEST_P(DigestOfAbc, IsTheToolsDigest)
{
    const auto kind = hash_kind_named(GetParam().kind);
    // An assertion that ends the test here, because the lines below dereference kind.
    ASSERT_TRUE(kind);
    EXPECT_EQ(to_hex(hash_of(*kind, "abc", 3)), GetParam().hex_of_abc);
    // Hashed in two parts from a copy taken between them: the same.
    Hasher h(*kind);
    h.update("a", 1);
    // The copy starts with one byte hashed and takes two more, so its length has to come out as 3
    // and not 2.
    Hasher copy = h;
    copy.update("bc", 2);
    EXPECT_EQ(to_hex(copy.digest()), GetParam().hex_of_abc);
    EXPECT_EQ(copy.length(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DigestOfAbc,
    ::testing::Values(
        Known{"crc32", "352441c2"}, Known{"md5", "900150983cd24fb0d6963f7d28e17f72"},
        Known{"sha1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        Known{"sha224", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        Known{"SHA-256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Known{"sha384", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        Known{"sha512", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
                        "454d4423643ce80e2a9ac94fa54ca49f"},
        Known{"blake2b", "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc95"
                         "18d38aa8dbf1925ab92386edd4009923"},
        Known{"BLAKE2b-256", "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores in a case's name, so "SHA-256"
        // becomes "SHA_256". The names must also differ from one another, which the kinds in the
        // table do.
        std::string n = info.param.kind;
        for (char& c : n)
            if (c == '-')
                c = '_';
        return n;
    });

TEST(HashArgument, TakesTheKindFromItsPrefixOrItsLength)
{
    struct Case {
        std::string text;
        HashArgument::Outcome outcome;
        // Left empty in the rows that fail, where no kind is compared.
        std::string id;  // Read: the kind taken
    };
    // 64 and 128 digits make 32 and 64 bytes. The capital 'B' has upper-case hex go through the
    // same path.
    const std::string h64(64, 'a'), h128(128, 'B');
    // Some rows sit on an edge: 31 'a' and a 'g' have MD5's 32 characters but are not hex, which
    // still counts as WrongLength; "blake2b-7" fails on its name, 7 bits being no whole number of
    // bytes; an empty text is bare hex of a length no kind has.
    for (const Case& c : std::initializer_list<Case>{
             {"352441C2", HashArgument::Outcome::Read, "crc32"},
             {std::string(32, '0'), HashArgument::Outcome::Read, "md5"},
             {std::string(40, 'f'), HashArgument::Outcome::Read, "sha1"},
             {std::string(56, 'f'), HashArgument::Outcome::Read, "sha224"},
             {h64, HashArgument::Outcome::Read, "sha256"},
             {std::string(96, 'f'), HashArgument::Outcome::Read, "sha384"},
             {h128, HashArgument::Outcome::Read, "sha512"},  // bare hex is never BLAKE2b
             {"blake2b:" + h128, HashArgument::Outcome::Read, "blake2b-512"},
             {"BLAKE2B-256:" + h64, HashArgument::Outcome::Read, "blake2b-256"},
             {"SHA256:" + h64, HashArgument::Outcome::Read, "sha256"},
             {"sha256:" + h128, HashArgument::Outcome::WrongLength, ""},
             {"md5:" + h64, HashArgument::Outcome::WrongLength, ""},
             {"md5:" + std::string(31, 'a') + "g", HashArgument::Outcome::WrongLength, ""},
             {"blake2b-7:ab", HashArgument::Outcome::UnknownAlgorithm, ""},
             {"whirlpool:" + h128, HashArgument::Outcome::UnknownAlgorithm, ""},
             {std::string(10, 'a'), HashArgument::Outcome::NoKindOfLength, ""},
             {"", HashArgument::Outcome::NoKindOfLength, ""},
         }) {
        const HashArgument a = parse_hash_argument(c.text);
        EXPECT_EQ(a.outcome, c.outcome) << c.text;
        if (c.outcome == HashArgument::Outcome::Read) {
            EXPECT_EQ(hash_id(a.hash.kind), c.id) << c.text;
        }
    }
}

TEST(Stronger, SettlesByTheStrongestOfAnEntry)
{
    const HashKind crc = HashKind::of(HashAlgorithm::Crc32), md5 = HashKind::of(HashAlgorithm::Md5),
                   sha1 = HashKind::of(HashAlgorithm::Sha1), sha256 = HashKind::of(HashAlgorithm::Sha256);
    EXPECT_TRUE(stronger(md5, crc));
    EXPECT_TRUE(stronger(sha1, md5));
    EXPECT_TRUE(stronger(sha256, sha1));
    // Both digests are 32 bytes long, so this is the tie that SHA-2 wins; with 64 bytes, BLAKE2b
    // comes out ahead on the next line.
    EXPECT_TRUE(stronger(sha256, HashKind::blake2b(32)));
    EXPECT_TRUE(stronger(HashKind::blake2b(64), sha256));
    EXPECT_TRUE(weak(crc));
    EXPECT_FALSE(weak(md5));
}

// SHA-256 against published test vectors, and resuming from copies of a state.
std::string sha256_hex(const std::string& text) { return to_hex(sha256_of(text.data(), text.size())); }

TEST(Sha256, MatchesThePublishedVectors)
{
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes leave no room in the 64-byte block for SHA-256's padding byte and 8-byte
    // length, so the padding runs into a second block.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    Hasher h(HashKind::of(HashAlgorithm::Sha256));
    const std::string thousand(1000, 'a');
    // A million bytes in pieces of 1000, which is 15 blocks and 40 bytes, so most updates start
    // inside a block.
    for (int k = 0; k < 1000; ++k)
        h.update(thousand.data(), thousand.size());
    EXPECT_EQ(to_hex(h.digest()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(h.length(), 1000000u);
}

TEST(Sha256, ACopyGoesOnFromTheStateItWasTakenAt)
{
    const Bytes data = random_bytes(100000, 3);
    // At an offset that is no multiple of the hash's 64-byte block.
    Hasher head(HashKind::of(HashAlgorithm::Sha256));
    // 12345 is 192 blocks of 64 and 57 bytes more, so the copy has to carry those 57 pending bytes
    // along with the chaining state.
    head.update(data.data(), 12345);
    Hasher resumed = head;
    resumed.update(data.data() + 12345, data.size() - 12345);
    EXPECT_EQ(resumed.digest(), sha256_of(data.data(), data.size()));
    EXPECT_EQ(resumed.length(), data.size());

    // The original is untouched by the copy's going on, and by asking for its digest.
    EXPECT_EQ(head.digest(), sha256_of(data.data(), 12345));
    // Asked a second time on purpose: a digest() that finished the running state itself would give
    // another value here.
    EXPECT_EQ(head.digest(), sha256_of(data.data(), 12345));
    // Assignment over a state that already exists, where the copy above was constructed. Going on
    // with other must leave head's length and digest alone.
    Hasher other;
    other = head;
    other.update("x", 1);
    EXPECT_EQ(head.length(), 12345u);
    EXPECT_NE(other.digest(), head.digest());
}

TEST(ParseHex, TakesExactlyTheDigitsOfTheLength)
{
    const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = lower;
    // The cast to unsigned char is needed because toupper is undefined for a negative char.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(parse_hex(lower, 32));
    EXPECT_EQ(to_hex(*parse_hex(lower, 32)), lower);
    // Compares the parsed bytes, so the case of the digits must leave no trace in the value.
    EXPECT_EQ(parse_hex(upper, 32), parse_hex(lower, 32));
    // Nothing is trimmed or cut to fit: besides the empty text there are 63 and 65 digits, a space
    // before, a newline after, a 'g' in the last place, and 32 digits that would be right for
    // another kind.
    for (const std::string& bad : {std::string(), lower.substr(1), lower + "0", " " + lower, lower + "\n",
                                   lower.substr(0, 63) + "g", std::string(32, '0') /* MD5's length */})
        EXPECT_FALSE(parse_hex(bad, 32)) << "'" << bad << "'";
}

}  // namespace
