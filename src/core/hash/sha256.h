// SPDX-License-Identifier: MIT
// SHA-256 on OpenSSL's libcrypto, which takes the processor's SHA instructions where
// it has them; and the published hashes it is compared with: hex digits given by the
// user, or the lines of a file written by sha256sum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

using Sha256Digest = std::array<unsigned char, 32>;

// A running SHA-256. Copies carry the state as it stands, so hashing can go on from
// one point in several ways (a try of the settling resumes at a stretch's start).
// Throws std::bad_alloc when libcrypto has no memory for a state.
class Sha256 {
public:
    Sha256();
    Sha256(const Sha256& other);
    Sha256& operator=(const Sha256& other);
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    ~Sha256();

    void update(const void* data, std::size_t len);
    // The digest of everything hashed so far; the state is left as it was, so
    // hashing may go on.
    Sha256Digest digest() const;
    // Bytes hashed so far.
    std::uint64_t length() const { return length_; }

private:
    evp_md_ctx_st* ctx_;
    std::uint64_t length_ = 0;
};

// The digest of len bytes at data.
Sha256Digest sha256_of(const void* data, std::size_t len);

// 64 hex digits, either case, nothing else; nothing when text is anything else.
std::optional<Sha256Digest> parse_sha256_hex(std::string_view text);
// The digest as 64 lower-case hex digits, as sha256sum writes it.
std::string to_hex(const Sha256Digest& digest);

// One line of a hash file: a digest and the name it was published for.
struct Sha256Line {
    Sha256Digest digest{};
    std::string name;
};

// The SHA-256 lines of a hash file: sha256sum's own lines ("HEX  NAME", "HEX *NAME",
// with its escapes when the line starts with "\"), its --tag lines
// ("SHA256 (NAME) = HEX") and OpenSSL's ("SHA2-256(NAME)= HEX"). Blank lines, comments
// and lines of any other hash (another length of hex) are passed over.
std::vector<Sha256Line> parse_sha256_lines(std::string_view text);

// Which line of a hash file applies, asked for names in order of preference (the
// output first, then the inputs): the lines whose name has the same last component
// as the first of names that has any; else the file's only line.
struct Sha256Pick {
    enum class Outcome {
        Found,
        NoLines,    // the file holds no SHA-256 line
        NoneNamed,  // several lines, none for these names
        Ambiguous,  // the lines for the chosen name disagree
    };
    Outcome outcome = Outcome::NoLines;
    Sha256Digest digest{};
};
Sha256Pick pick_sha256(const std::vector<Sha256Line>& lines, const std::vector<std::string>& names);
