/*
 * Identifies hash algorithms, converts digests to and from hex, and computes them incrementally. A
 * HashKind pairs an algorithm with a digest length in bytes, and that length drives parsing,
 * labels and output size. Hasher is built for one kind and keeps its running state in one of three
 * places: an OpenSSL context for MD5 and the SHA family, a BLAKE2b state, or a plain CRC-32 value.
 * Updates feed that state, and a digest is taken from it without ending it. Text from a user goes
 * through parse_hash_argument, which settles the kind first because the kind decides how many hex
 * digits must follow.
 */
#include "hash/digest.h"

#include <blake2.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cctype>
#include <new>
#include <utility>

// The state is plain data with no pointers inside, so copying the struct forks a running hash; the
// copy constructor and digest() both rely on that.
struct Hasher::Blake2b {
    blake2b_state state;
};

// BLAKE2b gets its full 64 bytes here; shorter BLAKE2b kinds come from HashKind::blake2b. The
// switch has no default label, so a compiler can warn when a new algorithm is left out.
HashKind HashKind::of(HashAlgorithm algorithm)
{
    switch (algorithm) {
    case HashAlgorithm::Crc32: return {algorithm, 4};
    case HashAlgorithm::Md5: return {algorithm, 16};
    case HashAlgorithm::Sha1: return {algorithm, 20};
    case HashAlgorithm::Sha224: return {algorithm, 28};
    case HashAlgorithm::Sha256: return {algorithm, 32};
    case HashAlgorithm::Sha384: return {algorithm, 48};
    case HashAlgorithm::Sha512:
    case HashAlgorithm::Blake2b: return {algorithm, 64};
    }
    return {};
}

std::string hash_label(HashKind kind)
{
    switch (kind.algorithm) {
    case HashAlgorithm::Crc32: return "CRC32";
    case HashAlgorithm::Md5: return "MD5";
    case HashAlgorithm::Sha1: return "SHA-1";
    case HashAlgorithm::Sha224: return "SHA-224";
    case HashAlgorithm::Sha256: return "SHA-256";
    case HashAlgorithm::Sha384: return "SHA-384";
    case HashAlgorithm::Sha512: return "SHA-512";
    // The length is part of the name because BLAKE2b has many: 32 bytes give BLAKE2b-256.
    case HashAlgorithm::Blake2b: return "BLAKE2b-" + std::to_string(kind.bytes * 8);
    }
    return {};
}

// Each id is a spelling that hash_kind_named accepts, so an id can be read back into the same
// kind. Keep the two in step.
std::string hash_id(HashKind kind)
{
    switch (kind.algorithm) {
    case HashAlgorithm::Crc32: return "crc32";
    case HashAlgorithm::Md5: return "md5";
    case HashAlgorithm::Sha1: return "sha1";
    case HashAlgorithm::Sha224: return "sha224";
    case HashAlgorithm::Sha256: return "sha256";
    case HashAlgorithm::Sha384: return "sha384";
    case HashAlgorithm::Sha512: return "sha512";
    case HashAlgorithm::Blake2b: return "blake2b-" + std::to_string(kind.bytes * 8);
    }
    return {};
}

std::optional<HashKind> hash_kind_named(std::string_view name)
{
    std::string n;
    for (char c : name)
        n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The names the *sum tools, their --tag lines and OpenSSL give each.
    static const std::pair<const char*, HashAlgorithm> names[] = {
        {"crc32", HashAlgorithm::Crc32},     {"md5", HashAlgorithm::Md5},
        {"sha1", HashAlgorithm::Sha1},       {"sha-1", HashAlgorithm::Sha1},
        {"sha224", HashAlgorithm::Sha224},   {"sha-224", HashAlgorithm::Sha224},
        {"sha2-224", HashAlgorithm::Sha224}, {"sha256", HashAlgorithm::Sha256},
        {"sha-256", HashAlgorithm::Sha256},  {"sha2-256", HashAlgorithm::Sha256},
        {"sha384", HashAlgorithm::Sha384},   {"sha-384", HashAlgorithm::Sha384},
        {"sha2-384", HashAlgorithm::Sha384}, {"sha512", HashAlgorithm::Sha512},
        {"sha-512", HashAlgorithm::Sha512},  {"sha2-512", HashAlgorithm::Sha512},
        {"blake2b", HashAlgorithm::Blake2b}, {"blake2b512", HashAlgorithm::Blake2b},
        {"blake2", HashAlgorithm::Blake2b},
    };
    for (const auto& [known, algorithm] : names)
        if (n == known)
            return HashKind::of(algorithm);
    // One to three digits may follow the prefix, so bits stays at 999 or less and cannot overflow.
    // blake2b-256 gives 32 bytes; blake2b-100 is refused because 100 is not a whole number of
    // bytes.
    if (n.starts_with("blake2b-") && n.size() > 8 && n.size() <= 11) {
        unsigned bits = 0;
        for (char c : n.substr(8)) {
            if (c < '0' || c > '9')
                return std::nullopt;
            bits = bits * 10 + static_cast<unsigned>(c - '0');
        }
        if (bits == 0 || bits > 512 || bits % 8 != 0)
            return std::nullopt;
        return HashKind::blake2b(bits / 8);
    }
    return std::nullopt;
}

// Guesses the kind from the number of hex digits: 8 means CRC32, 64 means SHA-256. BLAKE2b is left
// out because its lengths overlap the others, so 128 digits mean SHA-512 and a BLAKE2b digest has
// to be named.
std::optional<HashKind> hash_kind_of_digits(std::size_t digits)
{
    for (HashAlgorithm a : {HashAlgorithm::Crc32, HashAlgorithm::Md5, HashAlgorithm::Sha1, HashAlgorithm::Sha224,
                            HashAlgorithm::Sha256, HashAlgorithm::Sha384, HashAlgorithm::Sha512})
        if (HashKind::of(a).bytes * 2 == digits)
            return HashKind::of(a);
    return std::nullopt;
}

namespace {

// How hard a digest is to meet by chance or by design: the broken ones below any of
// full strength, then by length.
int strength(HashKind k)
{
    switch (k.algorithm) {
    case HashAlgorithm::Crc32: return 0;
    case HashAlgorithm::Md5: return 1;
    case HashAlgorithm::Sha1: return 2;
    // Doubling the length leaves room for a tie-break that never outweighs a byte: SHA-256 scores
    // 3 + 64 + 1 = 68, BLAKE2b-256 scores 67 and BLAKE2b-264 scores 69. Even a one-byte BLAKE2b
    // scores 5, above SHA-1.
    default: return 3 + static_cast<int>(k.bytes) * 2 + (k.algorithm == HashAlgorithm::Blake2b ? 0 : 1);
    }
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Fetched once each: looking an algorithm up again for every state costs more than
// hashing a short stretch.
const EVP_MD* evp_md(HashAlgorithm a)
{
    // The first call fetches all six, whichever is asked for; initialisation of static locals is
    // thread-safe, so concurrent first calls are fine.
    static const EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    static const EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static const EVP_MD* const sha224 = EVP_MD_fetch(nullptr, "SHA224", nullptr);
    static const EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    static const EVP_MD* const sha384 = EVP_MD_fetch(nullptr, "SHA384", nullptr);
    static const EVP_MD* const sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
    switch (a) {
    // When a fetch gave null, the built-in method stands in for it.
    case HashAlgorithm::Md5: return md5 ? md5 : EVP_md5();
    case HashAlgorithm::Sha1: return sha1 ? sha1 : EVP_sha1();
    case HashAlgorithm::Sha224: return sha224 ? sha224 : EVP_sha224();
    case HashAlgorithm::Sha256: return sha256 ? sha256 : EVP_sha256();
    case HashAlgorithm::Sha384: return sha384 ? sha384 : EVP_sha384();
    case HashAlgorithm::Sha512: return sha512 ? sha512 : EVP_sha512();
    default: return nullptr;
    }
}

EVP_MD_CTX* new_context()
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr)
        throw std::bad_alloc();
    return ctx;
}

}  // namespace

// Strict: two kinds of equal strength are not stronger than each other, so this can serve as a
// sort order.
bool stronger(HashKind a, HashKind b) { return strength(a) > strength(b); }

std::optional<HashValue> parse_hex(std::string_view text, std::size_t bytes)
{
    HashValue v;
    // The capacity is checked first, which also keeps 2 * bytes from overflowing.
    if (bytes > v.bytes.size() || text.size() != 2 * bytes)
        return std::nullopt;
    v.size = bytes;
    for (std::size_t k = 0; k < bytes; ++k) {
        const int hi = hex_value(text[2 * k]), lo = hex_value(text[2 * k + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // Both digits are known to be 0 to 15 here: "1f" gives 1 << 4 | 15 = 31.
        v.bytes[k] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return v;
}

std::string to_hex(const HashValue& value)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t k = 0; k < value.size; ++k) {
        s += digits[value.bytes[k] >> 4];
        s += digits[value.bytes[k] & 0xF];
    }
    return s;
}

Hasher::Hasher(HashKind kind) : kind_(kind)
{
    if (kind.algorithm == HashAlgorithm::Crc32) {
        crc_ = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
    } else if (kind.algorithm == HashAlgorithm::Blake2b) {
        blake2b_ = std::make_unique<Blake2b>();
        // The digest length is part of BLAKE2b's initial state, so a shorter digest is not a
        // prefix of a longer one. A length of 0 or above 64 is refused and ends in the exception.
        if (blake2b_init(&blake2b_->state, kind.bytes) != 0)
            throw std::bad_alloc();
    } else {
        ctx_ = new_context();
        if (EVP_DigestInit_ex(ctx_, evp_md(kind.algorithm), nullptr) != 1) {
            // The destructor does not run when a constructor throws, so the raw context must be
            // freed here.
            EVP_MD_CTX_free(ctx_);
            throw std::bad_alloc();
        }
    }
}

Hasher::Hasher(const Hasher& other) : kind_(other.kind_), crc_(other.crc_), length_(other.length_)
{
    if (other.blake2b_)
        blake2b_ = std::make_unique<Blake2b>(*other.blake2b_);
    if (other.ctx_) {
        ctx_ = new_context();
        if (EVP_MD_CTX_copy_ex(ctx_, other.ctx_) != 1) {
            EVP_MD_CTX_free(ctx_);
            throw std::bad_alloc();
        }
    }
}

Hasher& Hasher::operator=(const Hasher& other)
{
    if (this != &other) {
        // The copy is made before anything changes, so a throw leaves this object as it was. The
        // move then swaps, and the old state is freed with copy.
        Hasher copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The source keeps its kind but loses its context or BLAKE2b state, so it must be assigned to
// before it hashes again.
Hasher::Hasher(Hasher&& other) noexcept
    : kind_(other.kind_), ctx_(std::exchange(other.ctx_, nullptr)), blake2b_(std::move(other.blake2b_)),
      crc_(other.crc_), length_(other.length_)
{
}

Hasher& Hasher::operator=(Hasher&& other) noexcept
{
    std::swap(kind_, other.kind_);
    std::swap(ctx_, other.ctx_);
    std::swap(blake2b_, other.blake2b_);
    std::swap(crc_, other.crc_);
    std::swap(length_, other.length_);
    return *this;
}

Hasher::~Hasher() { EVP_MD_CTX_free(ctx_); }

void Hasher::update(const void* data, std::size_t len)
{
    // Counted for every kind, though only append needs it, to join CRCs.
    length_ += len;
    if (ctx_) {
        // Cannot fail once initialised: it only adds to the state.
        EVP_DigestUpdate(ctx_, data, len);
        return;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    if (blake2b_) {
        blake2b_update(&blake2b_->state, p, len);
        return;
    }
    // zlib counts in unsigned int.
    for (constexpr std::size_t kMost = 1u << 30; len > 0;) {
        // A buffer of 2.5 GiB goes through in steps of 1, 1 and 0.5 GiB; chaining crc_ gives the
        // same result as a single call.
        const std::size_t n = std::min(len, kMost);
        crc_ = static_cast<std::uint32_t>(crc32(crc_, p, static_cast<uInt>(n)));
        p += n;
        len -= n;
    }
}

// Joins the CRC of the bytes that directly follow this stretch, so stretches can be hashed
// separately and then joined in order. It works only on crc_ and length_, so both hashers must be
// CRC32.
void Hasher::append(const Hasher& next)
{
    crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, next.crc_, static_cast<z_off_t>(next.length_)));
    length_ += next.length_;
}

// Finalising spoils a state, so it is done on a copy: the hasher can take more data afterwards and
// be asked again. A CRC of 0xCBF43926 comes out as the bytes CB F4 39 26.
HashValue Hasher::digest() const
{
    HashValue v;
    v.size = kind_.bytes;
    if (ctx_) {
        EVP_MD_CTX* copy = new_context();
        unsigned int n = 0;
        if (EVP_MD_CTX_copy_ex(copy, ctx_) != 1) {
            EVP_MD_CTX_free(copy);
            throw std::bad_alloc();
        }
        EVP_DigestFinal_ex(copy, v.bytes.data(), &n);
        EVP_MD_CTX_free(copy);
    } else if (blake2b_) {
        Blake2b copy = *blake2b_;
        blake2b_final(&copy.state, v.bytes.data(), kind_.bytes);
    } else {
        // Written most significant byte first, as SFV files and crc32 print it.
        for (std::size_t k = 0; k < 4; ++k)
            v.bytes[k] = static_cast<unsigned char>(crc_ >> (24 - 8 * k));
    }
    return v;
}

HashArgument parse_hash_argument(std::string_view text)
{
    HashArgument a;
    const std::size_t colon = text.find(':');
    std::optional<HashKind> kind;
    std::string_view hex = text;
    // Only the first colon splits the text; a second one stays in the hex part and makes it fail
    // to parse.
    if (colon != std::string_view::npos) {
        kind = hash_kind_named(text.substr(0, colon));
        if (!kind) {
            a.outcome = HashArgument::Outcome::UnknownAlgorithm;
            a.algorithm = std::string(text.substr(0, colon));
            return a;
        }
        hex = text.substr(colon + 1);
    } else {
        kind = hash_kind_of_digits(hex.size());
        if (!kind) {
            a.outcome = HashArgument::Outcome::NoKindOfLength;
            return a;
        }
    }
    const std::optional<HashValue> value = parse_hex(hex, kind->bytes);
    // parse_hex returns nothing for a character that is not a hex digit as well as for a wrong
    // count, so both end here. The kind is passed on so that the caller can tell what was
    // expected.
    if (!value) {
        a.outcome = HashArgument::Outcome::WrongLength;
        a.kind = *kind;
        return a;
    }
    a.hash = {*kind, *value};
    return a;
}

HashValue hash_of(HashKind kind, const void* data, std::size_t len)
{
    Hasher h(kind);
    h.update(data, len);
    return h.digest();
}
