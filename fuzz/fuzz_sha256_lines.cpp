// SPDX-License-Identifier: MIT
// The SHA-256 lines of a hash file named SHA256SUMS, as --hash-file reads them, against a
// plain reference of their forms, written with
// regular expressions: sha256sum's "HEX  NAME" and "HEX *NAME", its --tag form
// "SHA256 (NAME) = HEX", OpenSSL's "SHA2-256(NAME)= HEX", each with sha256sum's
// escapes when the line starts with a backslash; every other line is passed over.
// Then the choice of a line for a few names must not fail on any text.
//
// Input: the text of a hash file, as is.

#include "hash/hash_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

std::optional<std::string> unescape(const std::string& name)
{
    std::string out;
    for (std::size_t k = 0; k < name.size(); ++k) {
        if (name[k] != '\\') {
            out += name[k];
        } else if (k + 1 < name.size() && (name[k + 1] == '\\' || name[k + 1] == 'n' || name[k + 1] == 'r')) {
            out += name[k + 1] == '\\' ? '\\' : name[k + 1] == 'n' ? '\n' : '\r';
            ++k;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<std::pair<std::string, std::string>> reference_line(std::string line)
{
    static const std::regex plain("([0-9a-fA-F]{64}) [ *]([^]+)");
    static const std::regex tagged("(?:SHA256 ?\\(|SHA2-256 ?\\()([^]*)\\) ?= ([0-9a-fA-F]{64})");
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const bool escaped = !line.empty() && line[0] == '\\';
    if (escaped)
        line.erase(0, 1);
    std::smatch m;
    std::string hex, name;
    if (std::regex_match(line, m, tagged)) {
        name = m[1];
        hex = m[2];
    } else if (std::regex_match(line, m, plain)) {
        hex = m[1];
        name = m[2];
    } else {
        return std::nullopt;
    }
    if (name.empty())
        return std::nullopt;
    const auto unescaped = escaped ? unescape(name) : std::optional<std::string>(name);
    if (!unescaped)
        return std::nullopt;
    for (char& c : hex)
        c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return std::make_pair(hex, *unescaped);
}

[[noreturn]] void fail(const std::string& what, const std::string& text)
{
    std::fprintf(stderr, "%s\ntext: [%s]\n", what.c_str(), text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::pair<std::string, std::string>> want;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t nl = text.find('\n', from);
        const std::size_t end = nl == std::string::npos ? text.size() : nl;
        if (auto line = reference_line(text.substr(from, end - from)))
            want.push_back(*line);
        from = end + 1;
    }
    const HashFile file = parse_hash_file(text, "SHA256SUMS");
    std::vector<HashLine> lines;
    for (const HashLine& l : file.lines)
        if (l.kind == HashKind::of(HashAlgorithm::Sha256))
            lines.push_back(l);
    if (lines.size() != want.size())
        fail("parsed " + std::to_string(lines.size()) + " lines, want " + std::to_string(want.size()), text);
    for (std::size_t n = 0; n < lines.size(); ++n)
        if (to_hex(lines[n].value) != want[n].first || lines[n].name != want[n].second)
            fail("line " + std::to_string(n) + ": got " + to_hex(lines[n].value) + " [" + lines[n].name +
                     "], want " + want[n].first + " [" + want[n].second + "]",
                 text);

    const HashPick pick = pick_hash_entry(file, {"out/x.iso", "a", "/", ""});
    if ((pick.outcome == HashPick::Outcome::NoLines) != file.lines.empty())
        fail("NoLines disagrees with the lines", text);
    return 0;
}
