/*
 * Keeps a running SHA-256 in a libcrypto context, turns digests to hex and back, and reads
 * published digests out of hash files. Bytes enter through update; digest finishes a copy, so the
 * running state can go on. For a hash file, parse_sha256_lines cuts the text into lines,
 * parse_line reads each one, and pick_sha256 takes that list and chooses by the last component of
 * the names.
 */
#include "hash/sha256.h"

#include <openssl/evp.h>

#include <new>
#include <utility>

namespace {

// Fetched once: looking the algorithm up again for every state costs more than
// hashing a short stretch.
const EVP_MD* sha256_md()
{
    static const EVP_MD* const md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        // A failed fetch gives null, and EVP_sha256() stands in for it.
        return fetched ? fetched : EVP_sha256();
    }();
    return md;
}

EVP_MD_CTX* new_context()
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr)
        throw std::bad_alloc();
    return ctx;
}

}  // namespace

Sha256::Sha256() : ctx_(new_context())
{
    if (EVP_DigestInit_ex(ctx_, sha256_md(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here.
        EVP_MD_CTX_free(ctx_);
        throw std::bad_alloc();
    }
}

Sha256::Sha256(const Sha256& other) : ctx_(new_context()), length_(other.length_)
{
    // The copy brings the algorithm along with the state, so the new context needs no init of its
    // own.
    if (EVP_MD_CTX_copy_ex(ctx_, other.ctx_) != 1) {
        EVP_MD_CTX_free(ctx_);
        throw std::bad_alloc();
    }
}

Sha256& Sha256::operator=(const Sha256& other)
{
    if (this != &other) {
        // Copying first means a throw leaves this object as it was; the old context ends up in
        // copy and is freed with it.
        Sha256 copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The source is left with a null context, which its destructor accepts; it must be assigned to
// before it hashes again.
Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)), length_(other.length_) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept
{
    // The old context passes to other and is freed when that is, so nothing is freed here and a
    // self-move changes nothing.
    std::swap(ctx_, other.ctx_);
    std::swap(length_, other.length_);
    return *this;
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(const void* data, std::size_t len)
{
    // Cannot fail for SHA-256 once initialised: it only adds to the state.
    EVP_DigestUpdate(ctx_, data, len);
    length_ += len;
}

Sha256Digest Sha256::digest() const
{
    // Finalising ends a context, so a copy is spent instead; this is why digest can throw
    // std::bad_alloc.
    Sha256 copy(*this);
    Sha256Digest d{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(copy.ctx_, d.data(), &n);
    return d;
}

Sha256Digest sha256_of(const void* data, std::size_t len)
{
    Sha256 h;
    h.update(data, len);
    return h.digest();
}

namespace {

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

}  // namespace

std::optional<Sha256Digest> parse_sha256_hex(std::string_view text)
{
    Sha256Digest d{};
    // Checked before the loop, which reads text up to index 63 without further tests.
    if (text.size() != 2 * d.size())
        return std::nullopt;
    for (std::size_t k = 0; k < d.size(); ++k) {
        const int hi = hex_value(text[2 * k]), lo = hex_value(text[2 * k + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // "ba" gives 11 << 4 | 10, which is 0xBA.
        d[k] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return d;
}

std::string to_hex(const Sha256Digest& digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : digest) {
        s += digits[b >> 4];
        s += digits[b & 0xF];
    }
    return s;
}

namespace {

// sha256sum escapes a name holding a backslash, a newline or a carriage return and
// marks the line with a leading backslash. Nothing when an escape is not one it writes.
std::optional<std::string> unescape(std::string_view name)
{
    std::string out;
    for (std::size_t k = 0; k < name.size(); ++k) {
        if (name[k] != '\\') {
            out += name[k];
            continue;
        }
        // Steps on to the character after the backslash; a name that ends in a lone backslash is
        // refused.
        if (++k == name.size())
            return std::nullopt;
        switch (name[k]) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return std::nullopt;
        }
    }
    return out;
}

std::optional<Sha256Line> parse_line(std::string_view line)
{
    const bool escaped = line.starts_with('\\');
    if (escaped)
        line.remove_prefix(1);
    std::optional<Sha256Digest> digest;
    std::string_view name;
    // The tagged forms: "SHA256 (NAME) = HEX", and OpenSSL's "SHA2-256(NAME)= HEX". The
    // digest is the last 64 characters, so a name may hold ") = " itself.
    for (std::string_view tag : {"SHA256 (", "SHA256(", "SHA2-256(", "SHA2-256 ("}) {
        // The length test also keeps the subtraction below from wrapping round.
        if (!line.starts_with(tag) || line.size() < tag.size() + 64)
            continue;
        std::string_view rest = line.substr(tag.size(), line.size() - tag.size() - 64);
        for (std::string_view sep : {") = ", ")= "}) {
            // "x) = y)= " ends with the second separator and not the first, so the name is "x) =
            // y".
            if (rest.ends_with(sep)) {
                digest = parse_sha256_hex(line.substr(line.size() - 64));
                name = rest.substr(0, rest.size() - sep.size());
                break;
            }
        }
        // No tag is the start of another, so once one fits the rest need no trying.
        break;
    }
    // sha256sum's own: "HEX  NAME" (text) or "HEX *NAME" (binary).
    if (!digest && line.size() > 66 && line[64] == ' ' && (line[65] == ' ' || line[65] == '*')) {
        // The name starts at 66, after 64 digits and two separator characters. A longer hash has a
        // digit at 64 and fails the test above.
        digest = parse_sha256_hex(line.substr(0, 64));
        name = line.substr(66);
    }
    if (!digest || name.empty())
        return std::nullopt;
    std::optional<std::string> unescaped = escaped ? unescape(name) : std::string(name);
    if (!unescaped)
        return std::nullopt;
    return Sha256Line{*digest, std::move(*unescaped)};
}

std::string_view last_component(std::string_view path)
{
    // A path of just "/" keeps its one character.
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<Sha256Line> parse_sha256_lines(std::string_view text)
{
    std::vector<Sha256Line> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Without the npos case, nl + 1 would wrap to 0 and the loop would never end on a last
        // line that has no newline.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // A file written on Windows ends its lines with CR LF.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (auto parsed = parse_line(line))
            lines.push_back(std::move(*parsed));
    }
    return lines;
}

Sha256Pick pick_sha256(const std::vector<Sha256Line>& lines, const std::vector<std::string>& names)
{
    if (lines.empty())
        return {Sha256Pick::Outcome::NoLines, {}};
    for (const std::string& name : names) {
        const std::string_view wanted = last_component(name);
        std::optional<Sha256Digest> found;
        for (const Sha256Line& line : lines) {
            if (last_component(line.name) != wanted)
                continue;
            // Equal digests under one name are accepted. Differing ones end the search at once,
            // without trying the later names.
            if (found && *found != line.digest)
                return {Sha256Pick::Outcome::Ambiguous, {}};
            found = line.digest;
        }
        if (found)
            return {Sha256Pick::Outcome::Found, *found};
    }
    // Reached when no name matched: a single line is taken whatever name it carries.
    if (lines.size() == 1)
        return {Sha256Pick::Outcome::Found, lines.front().digest};
    return {Sha256Pick::Outcome::NoneNamed, {}};
}
