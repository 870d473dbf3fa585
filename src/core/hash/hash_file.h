// SPDX-License-Identifier: MIT
// The hash files users download beside a file, in every form they come in: the GNU
// *sum tools' lines (the algorithm from the file's name, else from the hex's length),
// their BSD --tag lines and OpenSSL's for any algorithm, SFV (a CRC32 per file), and
// the XML DAT files of disc and cartridge dumpers (Redump, No-Intro, TOSEC), also
// inside a clearsigned message, whose signature is left to gpg.
#pragma once

#include "hash/digest.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One hash of a hash file and the name it was published for.
struct HashLine {
    HashKind kind;
    HashValue value;
    std::string name;
    std::size_t line = 0;                // 1-based, where it stands in the file
    std::optional<std::uint64_t> size;   // a DAT's rom: the file's size
    std::size_t entry = 0;               // a DAT's rom: which (the hashes of one rom are one entry)
};

struct HashFile {
    std::vector<HashLine> lines;  // in file order
    bool dat = false;             // an XML DAT file: entries are its roms
    bool signed_message = false;  // a clearsigned message: its text was read, its signature not checked
    std::size_t malformed_line = 0;  // a DAT that is not well-formed XML: the line where it stops being so
};

// The hashes of a hash file's text; file_name (its last component counts) tells the
// algorithm of lines that do not name it. Lines of no known form are passed over.
HashFile parse_hash_file(std::string_view text, std::string_view file_name);

// Which entry of a hash file applies, asked for names in order of preference (the
// output first, then the inputs): the hashes whose name has the same last component
// as the first of names that has any; else the file's only entry; else, in a DAT, the
// only rom whose size is input_size. Its hashes come one per algorithm, the
// strongest first.
struct HashPick {
    enum class Outcome {
        Found,
        NoLines,    // the file holds no hash
        NoneNamed,  // several entries, none for these names
        Ambiguous,  // two different values of one algorithm for the chosen name
    };
    Outcome outcome = Outcome::NoLines;
    std::vector<HashLine> hashes;
    HashKind ambiguous;  // Ambiguous: the algorithm
};
HashPick pick_hash_entry(const HashFile& file, const std::vector<std::string>& names,
                         std::optional<std::uint64_t> input_size = std::nullopt);
