// SPDX-License-Identifier: MIT
// Every hash a published file comes with, behind one running state: MD5, SHA-1 and
// SHA-2 on OpenSSL's libcrypto, BLAKE2b of any length on libb2 (libcrypto 3.0 gives
// 64 bytes whatever length is asked), and the CRC32 of zlib and SFV files.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>


struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

enum class HashAlgorithm { Crc32, Md5, Sha1, Sha224, Sha256, Sha384, Sha512, Blake2b };

// An algorithm and the length of its digest in bytes (only BLAKE2b has a choice:
// 1 to 64, as `b2sum -l` takes it in bits).
struct HashKind {
    HashAlgorithm algorithm = HashAlgorithm::Sha256;
    std::size_t bytes = 32;
    bool operator==(const HashKind&) const = default;

    static HashKind of(HashAlgorithm algorithm);  // its usual length (BLAKE2b: 64)
    static HashKind blake2b(std::size_t bytes) { return {HashAlgorithm::Blake2b, bytes}; }
};

// "SHA-256", "BLAKE2b-256", "CRC32": as the messages name it.
std::string hash_label(HashKind kind);
// "sha256", "blake2b-256", "crc32": as --hash and the report name it.
std::string hash_id(HashKind kind);
// The kind an --hash prefix or a hash file's tag names, any case: md5, sha1,
// sha224 ... sha512 (also SHA-256, SHA2-256), blake2b, blake2b-N (N bits, a multiple
// of 8 up to 512), blake2b512, crc32. Nothing for any other name.
std::optional<HashKind> hash_kind_named(std::string_view name);
// The kind bare hex of this many digits is taken for: 8 CRC32, 32 MD5, 40 SHA-1, 56
// SHA-224, 64 SHA-256, 96 SHA-384, 128 SHA-512; never BLAKE2b.
std::optional<HashKind> hash_kind_of_digits(std::size_t digits);
// Which of two kinds settles: the stronger; of equal strength, SHA-2 before BLAKE2b.
bool stronger(HashKind a, HashKind b);
// Whether a match of this kind proves little (CRC32: among many tries others share it).
inline bool weak(HashKind kind) { return kind.algorithm == HashAlgorithm::Crc32; }

// A digest of any kind, up to 64 bytes.
struct HashValue {
    std::array<unsigned char, 64> bytes{};
    std::size_t size = 0;

    const unsigned char* data() const { return bytes.data(); }
    friend bool operator==(const HashValue& a, const HashValue& b)
    {
        return a.size == b.size && std::equal(a.bytes.begin(), a.bytes.begin() + a.size, b.bytes.begin());
    }
};

// Hex digits, either case, exactly 2 * bytes of them; nothing when text is anything else.
std::optional<HashValue> parse_hex(std::string_view text, std::size_t bytes);
// Lower-case hex, as the *sum tools write it.
std::string to_hex(const HashValue& value);

// A hash published for the output: what it is and its value.
struct PublishedHash {
    HashKind kind;
    HashValue value;
    PublishedHash() = default;
    PublishedHash(HashKind k, const HashValue& v) : kind(k), value(v) {}
};

// A published hash as --hash takes it: "ALG:HEX", or bare hex taken for the kind of
// its length (hash_kind_of_digits).
struct HashArgument {
    enum class Outcome {
        Read,
        UnknownAlgorithm,  // the name before ':' is no kind's (algorithm holds it)
        WrongLength,       // hex of the wrong length for its kind, or not hex (kind says which)
        NoKindOfLength,    // bare hex of a length no kind has
    };
    Outcome outcome = Outcome::Read;
    PublishedHash hash;    // Read
    HashKind kind;         // WrongLength
    std::string algorithm; // UnknownAlgorithm
};
HashArgument parse_hash_argument(std::string_view text);

// A running hash of one kind. Copies carry the state as it stands, so hashing can go
// on from one point in several ways (a try of the settling resumes at a stretch's
// start). Throws std::bad_alloc when there is no memory for a state.
class Hasher {
public:
    explicit Hasher(HashKind kind = {});
    Hasher(const Hasher& other);
    Hasher& operator=(const Hasher& other);
    Hasher(Hasher&& other) noexcept;
    Hasher& operator=(Hasher&& other) noexcept;
    ~Hasher();

    void update(const void* data, std::size_t len);
    // The digest of everything hashed so far; the state is left as it was.
    HashValue digest() const;
    // Bytes hashed so far.
    std::uint64_t length() const { return length_; }
    HashKind kind() const { return kind_; }
    // Whether append works for this kind: a CRC32 of two parts is that of the whole.
    bool appends() const { return kind_.algorithm == HashAlgorithm::Crc32; }
    // Goes on as if what next hashed from its start had been hashed here (appends()
    // only): zlib's crc32_combine, without the bytes.
    void append(const Hasher& next);

private:
    HashKind kind_;
    evp_md_ctx_st* ctx_ = nullptr;                  // MD5, SHA-1, SHA-2
    struct Blake2b;                                 // libb2's state
    std::unique_ptr<Blake2b> blake2b_;              // BLAKE2b
    std::uint32_t crc_ = 0;                         // CRC32
    std::uint64_t length_ = 0;
};

// The digest of len bytes at data.
HashValue hash_of(HashKind kind, const void* data, std::size_t len);
