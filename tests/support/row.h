// SPDX-License-Identifier: MIT
// One row of the robustness table (docs/robustness.md), written by the test that
// tried the case, from what it observed. tools/robustness.sh runs the tests with
// TRIVOT_ROBUSTNESS_ROWS naming a file and builds the table from the rows collected
// there; without it, rows go nowhere.
//
// A row is recorded when the Row object goes out of scope at the end of the test,
// with the verdict of the test so far: a case whose checks failed shows as such.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

class Row {
public:
    // section: the table the row belongs to; name: the case as a reader would put it.
    Row(std::string section, std::string name) : section_(std::move(section)), name_(std::move(name)) {}
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;

    // Columns in the order they appear; every row of a section uses the same headers.
    void set(const std::string& header, std::string value)
    {
        for (auto& c : columns_) {
            if (c.first == header) {
                c.second = std::move(value);
                return;
            }
        }
        columns_.emplace_back(header, std::move(value));
    }

    ~Row()
    {
        const char* path = std::getenv("TRIVOT_ROBUSTNESS_ROWS");
        if (!path || !*path)
            return;
        std::string line = "{\"section\":" + quote(section_) + ",\"case\":" + quote(name_) +
                           ",\"passed\":" + (testing::Test::HasFailure() ? "false" : "true") + ",\"columns\":[";
        for (std::size_t i = 0; i < columns_.size(); ++i)
            line += (i ? ",[" : "[") + quote(columns_[i].first) + "," + quote(columns_[i].second) + "]";
        line += "]}\n";
        // One write with O_APPEND: rows from test processes running side by side
        // never interleave.
        const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
        ::close(fd);
    }

    // A JSON string. Bytes that are not valid UTF-8 are not expected here: the
    // tests describe names rather than quote raw bytes.
    static std::string quote(const std::string& s)
    {
        std::string q = "\"";
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') {
                q += '\\';
                q += static_cast<char>(c);
            } else if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                q += esc;
            } else {
                q += static_cast<char>(c);
            }
        }
        return q + "\"";
    }

private:
    std::string section_, name_;
    std::vector<std::pair<std::string, std::string>> columns_;
};

// The text with every occurrence of each name replaced by its label, so that a
// message naming a 4,000-character path reads "入力ファイル ‹name› がオープンできません。"
// in the table; a newline left over is shown as "\n".
inline std::string described(std::string text, const std::vector<std::pair<std::string, std::string>>& names)
{
    for (const auto& [name, label] : names) {
        if (name.empty())
            continue;
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + label.size()))
            text.replace(at, name.size(), label);
    }
    std::string shown;
    for (char c : text) {
        if (c == '\n')
            shown += "\\n";
        else
            shown += c;
    }
    return shown;
}
