/*
 * Reads a list of published hashes into lines of kind, value and name, and picks from them the
 * hashes of one output. parse_hash_file sends text whose first character is '<' to the XML reader
 * and takes other text line by line, trying the tagged form, then the *sum form, then SFV where
 * the file's name leaves room for it. The line readers settle the kind from the tag, the file's
 * name or the number of digits, and hand over to finish, which decodes hex and name. The XML
 * reader appends to the same HashFile as it goes, and its lines are dropped if the text turns out
 * malformed. pick_hash_entry works on the result, by name first, and entry_of reduces the lines it
 * chose to one hash per kind.
 */
#include "hash/hash_file.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace {

// Works byte by byte; the cast keeps bytes from 0x80 up from reaching tolower as negative numbers,
// which is undefined.
std::string lower(std::string_view s)
{
    std::string out;
    for (char c : s)
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The part after the last '/', with trailing slashes dropped first: "iso/a.img" and "a.img/" both
// give "a.img". The result is a view into path, so it lives no longer than the text behind path.
std::string_view last_component(std::string_view path)
{
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool all_hex(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The algorithm a hash file's name gives its untagged lines: MD5SUMS, SHA256SUMS,
// B2SUMS, b2sums.txt, x.md5, x.sha256, x.b2, x.sfv and the like.
std::optional<HashKind> kind_of_file_name(std::string_view file_name)
{
    std::string n = lower(last_component(file_name));
    for (std::string_view dropped : {".txt", ".asc"})
        if (n.ends_with(dropped))
            n.resize(n.size() - dropped.size());
    static const std::pair<const char*, HashAlgorithm> tools[] = {
        {"md5", HashAlgorithm::Md5},       {"sha1", HashAlgorithm::Sha1},     {"sha224", HashAlgorithm::Sha224},
        {"sha256", HashAlgorithm::Sha256}, {"sha384", HashAlgorithm::Sha384}, {"sha512", HashAlgorithm::Sha512},
        {"b2", HashAlgorithm::Blake2b},    {"blake2b", HashAlgorithm::Blake2b}, {"sfv", HashAlgorithm::Crc32},
        {"crc32", HashAlgorithm::Crc32},
    };
    // Matched at the end of the name, so a prefix does no harm: "release-sha256sums" ends in
    // "sha256" + "sums" and "a.iso.sha256" in "." + "sha256". BLAKE2b comes back with its usual 64
    // bytes, which kind_for_digits may still shorten.
    for (const auto& [tool, algorithm] : tools) {
        const std::string t = tool;
        if (n.ends_with(t + "sums") || n.ends_with(t + "sum") || n.ends_with("." + t))
            return HashKind::of(algorithm);
    }
    return std::nullopt;
}

// The *sum tools escape a name holding a backslash, a newline or a carriage return
// and mark the line with a leading backslash. Nothing when an escape is not one they
// write.
std::optional<std::string> unescape(std::string_view name)
{
    std::string out;
    for (std::size_t k = 0; k < name.size(); ++k) {
        if (name[k] != '\\') {
            out += name[k];
            continue;
        }
        // Steps on to the character after the backslash; a backslash that ends the name escapes
        // nothing and spoils it.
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

// The kind hex of this many digits is for a line that says kind (or nothing): a
// BLAKE2b named without its length has it in the hex.
std::optional<HashKind> kind_for_digits(std::optional<HashKind> said, std::size_t digits, bool length_open)
{
    // With no kind said the length alone decides, so 64 digits are SHA-256 and not BLAKE2b-256.
    if (!said)
        return hash_kind_of_digits(digits);
    if (said->algorithm == HashAlgorithm::Blake2b && length_open) {
        // Whole bytes, from 1 to 64 of them: 64 digits give BLAKE2b-256, while 63 or 130 give
        // nothing.
        if (digits % 2 != 0 || digits == 0 || digits > 128)
            return std::nullopt;
        return HashKind::blake2b(digits / 2);
    }
    if (said->bytes * 2 == digits)
        return said;
    return std::nullopt;
}

// What a line reader makes of one line. The line's number is not known at that level;
// parse_hash_file adds it.
struct Parsed {
    HashKind kind;
    HashValue value;
    std::string name;
};

// The last step shared by the three line readers. An empty kind may be passed in, so callers need
// not test what kind_for_digits gave them; an empty name, hex that does not fit the kind or a bad
// escape also gives nothing.
std::optional<Parsed> finish(std::optional<HashKind> kind, std::string_view hex, std::string_view name, bool escaped)
{
    if (!kind || name.empty())
        return std::nullopt;
    const std::optional<HashValue> value = parse_hex(hex, kind->bytes);
    if (!value)
        return std::nullopt;
    // Backslashes are decoded just on marked lines; on the others they are part of the name and
    // stay.
    std::optional<std::string> unescaped = escaped ? unescape(name) : std::string(name);
    if (!unescaped)
        return std::nullopt;
    return Parsed{*kind, *value, std::move(*unescaped)};
}

// "ALG (NAME) = HEX" (BSD, the *sum tools' --tag) or "ALG(NAME)= HEX" (OpenSSL).
std::optional<Parsed> tagged_line(std::string_view line, bool escaped)
{
    // The first '(' and the last '=' bound the name, so it may hold either character itself:
    // "SHA256 (a(1)=b.iso) = ..." gives "a(1)=b.iso".
    const std::size_t open = line.find('(');
    const std::size_t eq = line.rfind('=');
    if (open == std::string_view::npos || eq == std::string_view::npos || eq < open)
        return std::nullopt;
    // rhash pads the name of the algorithm to line the names up.
    std::string_view algorithm = line.substr(0, open);
    while (algorithm.ends_with(' '))
        algorithm.remove_suffix(1);
    const std::optional<HashKind> said = hash_kind_named(algorithm);
    if (!said)
        return std::nullopt;
    std::string_view hex = line.substr(eq + 1);
    // Exactly one space stands before the hex; a second one would stay in hex and fail all_hex
    // below.
    if (!hex.starts_with(' '))
        return std::nullopt;
    hex.remove_prefix(1);
    std::string_view name = line.substr(open + 1, eq - open - 1);
    // The space before '=' is there in the BSD form and absent in OpenSSL's. Once it is gone the
    // name must end with the closing parenthesis.
    if (name.ends_with(' '))
        name.remove_suffix(1);
    if (!name.ends_with(')') || !all_hex(hex))
        return std::nullopt;
    name.remove_suffix(1);
    // A plain "BLAKE2b" tag leaves the length to the hex, whereas "BLAKE2b-256" has fixed it and
    // needs 64 digits.
    const bool open_length = lower(algorithm) == "blake2b";
    return finish(kind_for_digits(said, hex.size(), open_length), hex, name, escaped);
}

// "HEX  NAME" (text) or "HEX *NAME" (binary), as the *sum tools write.
std::optional<Parsed> sum_line(std::string_view line, bool escaped, std::optional<HashKind> named)
{
    // The first space ends the hex, and the character after it is the text or binary mark. Spaces
    // further on belong to the name, which starts at space + 2.
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space + 2 > line.size() || (line[space + 1] != ' ' && line[space + 1] != '*'))
        return std::nullopt;
    const std::string_view hex = line.substr(0, space);
    if (!all_hex(hex))
        return std::nullopt;
    // The length is left open here because a file's name, such as B2SUMS, tells the algorithm but
    // not how long its digests are.
    std::optional<HashKind> kind = kind_for_digits(named, hex.size(), true);
    // The file's name is a hint and gives way to the digits: 128 digits in a file named SHA256SUMS
    // are read as SHA-512.
    if (!kind && named)
        kind = hash_kind_of_digits(hex.size());
    return finish(kind, hex, line.substr(space + 2), escaped);
}

// "NAME CRC32", as SFV files hold them.
std::optional<Parsed> sfv_line(std::string_view line)
{
    while (line.ends_with(' ') || line.ends_with('\t'))
        line.remove_suffix(1);
    // The last blank splits the line, so the name may hold blanks: in "my disc.bin 352441c2" the 8
    // characters after it are the CRC32. Whether they are hex is left to finish.
    const std::size_t space = line.find_last_of(" \t");
    if (space == std::string_view::npos || line.size() - space - 1 != 8)
        return std::nullopt;
    std::string_view name = line.substr(0, space);
    while (name.ends_with(' ') || name.ends_with('\t'))
        name.remove_suffix(1);
    return finish(HashKind::of(HashAlgorithm::Crc32), line.substr(space + 1), name, false);
}

// ---- DAT files: XML, checked for being well-formed as it is read -----------------

class Xml {
public:
    // Keeps a view of the text and a reference to out, so both must outlive the reader. It is made
    // for a single read(), which starts from the first byte.
    Xml(std::string_view text, HashFile& out) : text_(text), out_(out) {}

    // False, with the line, where the text stops being well-formed XML.
    bool read()
    {
        bool root_seen = false;
        while (at_ < text_.size()) {
            if (text_[at_] != '<') {
                // Outside the root element only white space may stand between the markup.
                if (stack_.empty()) {
                    if (!std::isspace(static_cast<unsigned char>(text_[at_])))
                        return bad();
                    step();
                    continue;
                }
                if (!character_data())
                    return false;
                continue;
            }
            if (starts("<!--")) {
                if (!skip_past("-->"))
                    return false;
            } else if (starts("<?")) {
                if (!skip_past("?>"))
                    return false;
            } else if (starts("<![CDATA[")) {
                // A CDATA section is character data and so needs an open element around it. Its
                // content is skipped unread, since hashes are taken from attributes alone.
                if (stack_.empty() || !skip_past("]]>"))
                    return bad();
            } else if (starts("<!DOCTYPE")) {
                // A document type has its place before the root element and is refused once that
                // has been seen.
                if (root_seen || !doctype())
                    return bad();
            } else if (starts("</")) {
                at_ += 2;
                const std::string name = xml_name();
                skip_space();
                // A closing tag must name the innermost open element, which is the top of stack_;
                // blanks are allowed before its '>'.
                if (name.empty() || stack_.empty() || stack_.back() != name || !eat('>'))
                    return bad();
                stack_.pop_back();
            } else {
                // The root was closed already, so this would be a second one. Other markup
                // starting with "<!" also ends up in this branch and fails in element(), '!' being
                // no start of a name.
                if (stack_.empty() && root_seen)
                    return bad();
                root_seen = true;
                if (!element())
                    return false;
            }
        }
        // The end of the text is good only after a root element that has been closed.
        if (!root_seen || !stack_.empty())
            return bad();
        return true;
    }

private:
    bool bad()
    {
        // Returns false so that callers can write "return bad()". When a caller reports again
        // after a helper did, the line is the same, as nothing has moved on in between.
        out_.malformed_line = line_;
        return false;
    }
    bool starts(std::string_view s) const { return text_.substr(at_).starts_with(s); }
    // The one place that counts lines. Code that moves at_ directly may do so only over characters
    // known not to be newlines; otherwise the line numbers of entries and errors would fall
    // behind.
    void step()
    {
        if (text_[at_] == '\n')
            ++line_;
        ++at_;
    }
    bool eat(char c)
    {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void skip_space()
    {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])))
            step();
    }
    bool skip_past(std::string_view end)
    {
        while (at_ < text_.size() && !starts(end))
            step();
        // The end mark was not found: everything up to the end of the text has been consumed, so
        // the line reported is the last one.
        if (at_ == text_.size())
            return bad();
        at_ += end.size();
        return true;
    }
    bool doctype()
    {
        // Counts the brackets of an internal subset, so that a '>' inside it does not end the
        // declaration: in "<!DOCTYPE d [<!ELEMENT rom EMPTY>]>" the first '>' is met at depth 1
        // and the second at depth 0.
        int depth = 0;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            step();
            if (c == '[')
                ++depth;
            else if (c == ']')
                --depth;
            else if (c == '>' && depth <= 0)
                return true;
        }
        return false;
    }
    static bool name_char(char c, bool first)
    {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are parts of UTF-8 sequences and are let through without being
        // decoded. Digits, '-' and '.' may follow but not begin a name.
        if (u >= 0x80 || std::isalpha(u) || c == '_' || c == ':')
            return true;
        return !first && (std::isdigit(u) || c == '-' || c == '.');
    }
    std::string xml_name()
    {
        // Gives an empty string and stays where it is when no name starts here; the callers treat
        // that as malformed.
        const std::size_t from = at_;
        while (at_ < text_.size() && name_char(text_[at_], at_ == from))
            ++at_;
        return std::string(text_.substr(from, at_ - from));
    }
    // An entity or character reference at '&', added to out.
    bool reference(std::string& out)
    {
        // The ';' has to come within 12 bytes of the '&', so a stray '&' does not pair up with a
        // ';' far on in the text.
        const std::size_t semi = text_.find(';', at_);
        if (semi == std::string_view::npos || semi - at_ > 12)
            return bad();
        const std::string_view ref = text_.substr(at_ + 1, semi - at_ - 1);
        // The five entities XML itself defines. A name that a document type declares is not among
        // them and makes the text malformed.
        static const std::pair<const char*, char> named[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        bool known = false;
        for (const auto& [n, c] : named)
            if (ref == n) {
                out += c;
                known = true;
            }
        if (!known) {
            const bool hex = ref.starts_with("#x");
            const std::string_view digits = ref.substr(hex ? 2 : 1);
            if (!ref.starts_with('#') || digits.empty())
                return bad();
            unsigned long code = 0;
            for (char c : digits) {
                const auto u = static_cast<unsigned char>(c);
                if (hex ? !std::isxdigit(u) : !std::isdigit(u))
                    return bad();
                // "&#x41;" goes 4, then 4 * 16 + 1 = 65, which is 'A'. Checking the limit at each
                // digit keeps code small, so a long number cannot overflow it.
                code = code * (hex ? 16 : 10) + static_cast<unsigned long>(std::isdigit(u) ? c - '0' : (std::tolower(u) - 'a' + 10));
                if (code > 0x10FFFF)
                    return bad();
            }
            if (code == 0)
                return bad();
            // As UTF-8.
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3 for the first byte, and the low six bits,
                // 0x29, go into the second.
                out += static_cast<char>(0xC0 | code >> 6);
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                // U+20AC becomes E2 82 AC: 2 from the top bits, then 0x02 and 0x2C from the two
                // groups of six below.
                out += static_cast<char>(0xE0 | code >> 12);
                out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | code >> 18);
                out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
                out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
        }
        // Jumps over the reference without step(): what was accepted holds letters, digits and
        // '#', hence no newline.
        at_ = semi + 1;
        return true;
    }
    bool character_data()
    {
        while (at_ < text_.size() && text_[at_] != '<') {
            if (text_[at_] == '&') {
                // Text between tags carries no hashes, but its references are still decoded so
                // that a bad one is found.
                std::string ignored;
                if (!reference(ignored))
                    return false;
            } else {
                step();
            }
        }
        return true;
    }
    bool element()
    {
        ++at_;  // '<'
        // Taken before the attributes are read, so a tag spread over several lines is reported at
        // the line it starts on.
        const std::size_t line = line_;
        const std::string name = xml_name();
        if (name.empty())
            return bad();
        std::map<std::string, std::string> attributes;
        for (;;) {
            const std::size_t before = at_;
            skip_space();
            if (eat('>')) {
                // Only an element left open goes on the stack; one closed by "/>" has no closing
                // tag to match.
                stack_.push_back(name);
                break;
            }
            if (starts("/>")) {
                at_ += 2;
                break;
            }
            // Nothing was skipped, so this attribute touches what stands before it, as in
            // a="1"b="2", which XML does not allow.
            if (at_ == before)
                return bad();
            const std::string key = xml_name();
            skip_space();
            if (key.empty() || !eat('='))
                return bad();
            skip_space();
            if (at_ == text_.size() || (text_[at_] != '"' && text_[at_] != '\''))
                return bad();
            const char quote = text_[at_++];
            std::string value;
            while (at_ < text_.size() && text_[at_] != quote) {
                // XML allows no bare '<' in a value, so a missing closing quote shows up at the
                // next tag at the latest.
                if (text_[at_] == '<')
                    return bad();
                if (text_[at_] == '&') {
                    if (!reference(value))
                        return false;
                    // reference() has already moved past the ';', and a step here would lose the
                    // character after it.
                    continue;
                }
                value += text_[at_];
                step();
            }
            // emplace refuses a key that is there already, so an attribute given twice is
            // malformed, as is a value the text ends in.
            if (!eat(quote) || !attributes.emplace(key, std::move(value)).second)
                return bad();
        }
        if (name == "rom")
            rom(attributes, line);
        return true;
    }
    // A dump's hashes, one entry.
    void rom(const std::map<std::string, std::string>& a, std::size_t line)
    {
        const auto name = a.find("name");
        // Without a name there is nothing to find the dump by; it is passed over and takes no
        // entry number.
        if (name == a.end() || name->second.empty())
            return;
        // Stays empty when the attribute is missing or is not 1 to 19 decimal digits. The largest
        // 19-digit number, just under 10^19, fits 64 bits, so stoull cannot overflow.
        std::optional<std::uint64_t> size;
        if (const auto s = a.find("size"); s != a.end() && !s->second.empty() && s->second.size() <= 19 &&
                                           std::all_of(s->second.begin(), s->second.end(), [](char c) { return c >= '0' && c <= '9'; }))
            size = std::stoull(s->second);
        static const std::pair<const char*, HashAlgorithm> hashes[] = {
            {"crc", HashAlgorithm::Crc32},       {"md5", HashAlgorithm::Md5},       {"sha1", HashAlgorithm::Sha1},
            {"sha256", HashAlgorithm::Sha256}, {"sha512", HashAlgorithm::Sha512}};
        for (const auto& [key, algorithm] : hashes) {
            const auto h = a.find(key);
            if (h == a.end())
                continue;
            const HashKind kind = HashKind::of(algorithm);
            // An attribute that is empty or of the wrong length is left out by itself; the dump's
            // other hashes are still taken.
            if (const auto value = parse_hex(h->second, kind.bytes))
                out_.lines.push_back({kind, *value, name->second, line, size, rom_});
        }
        // The lines of one dump share this number, which tells apart two dumps of the same name.
        ++rom_;
    }

    std::string_view text_;
    HashFile& out_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
    std::size_t rom_ = 0;
    // Names of the elements open at at_, the innermost last.
    std::vector<std::string> stack_;
};

bool looks_like_xml(std::string_view text)
{
    // Drops the UTF-8 byte order mark from its own copy of the view, so parse_hash_file has to
    // drop it again before reading.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '<';
}

}  // namespace

HashFile parse_hash_file(std::string_view text, std::string_view file_name)
{
    HashFile file;
    if (looks_like_xml(text)) {
        file.dat = true;
        // The mark is no white space, and the reader would refuse it in front of the root element.
        if (text.starts_with("\xEF\xBB\xBF"))
            text.remove_prefix(3);
        // Entries read before the fault are not kept, so a damaged DAT file yields none;
        // malformed_line says where it broke.
        if (!Xml(text, file).read())
            file.lines.clear();
        return file;
    }
    const std::optional<HashKind> named = kind_of_file_name(file_name);
    // An SFV line is any name followed by 8 hex digits, which is loose enough to match by chance.
    // In a file named for another algorithm it is therefore not tried.
    const bool sfv_allowed = !named || named->algorithm == HashAlgorithm::Crc32;
    enum class Part { Plain, Header, Body, Signature } part = Part::Plain;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // The last line may lack its newline; then the whole rest was the line and text becomes
        // empty, which ends the loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // Counted before any line is skipped, so the numbers are those an editor shows.
        ++number;
        // A file written on Windows ends its lines with CR LF.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // A clearsigned message: its armour headers up to a blank line, the text
        // (each line starting with a dash escaped with "- "), then the signature.
        if (part != Part::Body && part != Part::Header && line == "-----BEGIN PGP SIGNED MESSAGE-----") {
            part = Part::Header;
            file.signed_message = true;
            continue;
        }
        if (part == Part::Header) {
            if (line.empty())
                part = Part::Body;
            continue;
        }
        if (part == Part::Body && line == "-----BEGIN PGP SIGNATURE-----") {
            part = Part::Signature;
            continue;
        }
        if (part == Part::Signature) {
            if (line == "-----END PGP SIGNATURE-----")
                part = Part::Plain;
            continue;
        }
        if (part == Part::Body && line.starts_with("- "))
            line.remove_prefix(2);
        // ';' starts a comment in SFV files, '#' in the others.
        if (line.starts_with(';') || line.starts_with('#'))
            continue;
        const bool escaped = line.starts_with('\\');
        const std::string_view rest = escaped ? line.substr(1) : line;
        // The loosest form comes last: a *sum line for a file called "deadbeef" would also pass as
        // SFV, with the long hex as the name and deadbeef as its CRC32.
        std::optional<Parsed> p = tagged_line(rest, escaped);
        if (!p)
            p = sum_line(rest, escaped, named);
        if (!p && sfv_allowed && !escaped)
            p = sfv_line(line);
        // A line that none of the forms fits is passed over without an error. Size and entry mean
        // something in DAT files alone, hence the empty size and the 0.
        if (p)
            file.lines.push_back({p->kind, p->value, std::move(p->name), number, std::nullopt, 0});
    }
    return file;
}

namespace {

// The hashes of one entry, one per algorithm and the strongest first; Ambiguous when
// one algorithm has two values.
HashPick entry_of(const std::vector<const HashLine*>& lines)
{
    HashPick pick;
    pick.outcome = HashPick::Outcome::Found;
    for (const HashLine* l : lines) {
        // Kinds are equal when algorithm and length both are, so BLAKE2b-256 and BLAKE2b-512 stand
        // side by side. A repeat with the same value adds nothing.
        auto same = std::find_if(pick.hashes.begin(), pick.hashes.end(), [&](const HashLine& h) { return h.kind == l->kind; });
        if (same == pick.hashes.end()) {
            pick.hashes.push_back(*l);
        } else if (!(same->value == l->value)) {
            // No hash of the entry is handed on once two values disagree, not even those of other
            // kinds; the kind in dispute is reported instead.
            pick.hashes.clear();
            pick.outcome = HashPick::Outcome::Ambiguous;
            pick.ambiguous = l->kind;
            return pick;
        }
    }
    // Lines for crc32, sha256 and md5 come out as sha256, md5, crc32, so the first is the one that
    // settles.
    std::stable_sort(pick.hashes.begin(), pick.hashes.end(),
                     [](const HashLine& a, const HashLine& b) { return stronger(a.kind, b.kind); });
    return pick;
}

}  // namespace

// Goes from the surest sign to the weakest: a matching name, then a file with just one entry,
// then, in a DAT file, a size that one dump alone has.
HashPick pick_hash_entry(const HashFile& file, const std::vector<std::string>& names,
                         std::optional<std::uint64_t> input_size)
{
    if (file.lines.empty())
        return {};
    // The order of names is their priority: the first with a matching line decides, even when its
    // hashes turn out ambiguous.
    for (const std::string& name : names) {
        // Directories are ignored on both sides, so "./iso/a.img" in the list matches an output
        // "a.img"; upper and lower case do differ.
        const std::string_view wanted = last_component(name);
        std::vector<const HashLine*> found;
        for (const HashLine& line : file.lines)
            if (last_component(line.name) == wanted)
                found.push_back(&line);
        if (!found.empty())
            return entry_of(found);
    }
    // The file's only entry: one rom, or every line for one name.
    const HashLine& first = file.lines.front();
    // DAT entries are compared by number, as two dumps may share a name; other files by the full
    // name, directories included. front() is sound because an empty list has returned above.
    const bool one_entry = std::all_of(file.lines.begin(), file.lines.end(), [&](const HashLine& l) {
        return file.dat ? l.entry == first.entry : l.name == first.name;
    });
    std::vector<const HashLine*> all;
    for (const HashLine& line : file.lines)
        all.push_back(&line);
    if (one_entry)
        return entry_of(all);
    if (file.dat && input_size) {
        std::vector<const HashLine*> sized;
        // A line without a size never equals input_size, which holds a value here.
        for (const HashLine& line : file.lines)
            if (line.size == input_size)
                sized.push_back(&line);
        // Several lines may fit as long as they belong to one dump. If two dumps have the same
        // size, the size tells nothing and neither is picked.
        if (!sized.empty() && std::all_of(sized.begin(), sized.end(),
                                          [&](const HashLine* l) { return l->entry == sized.front()->entry; }))
            return entry_of(sized);
    }
    HashPick none;
    // The file has entries, but nothing ties one of them to this output.
    none.outcome = HashPick::Outcome::NoneNamed;
    return none;
}
