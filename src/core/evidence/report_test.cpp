// SPDX-License-Identifier: MIT
// The JSON report: valid JSON whatever the names hold, and saying what the count says.

#include "evidence/report.h"

#include "evidence/damage_map.h"
#include "run/repair.h"
#include "testutil.h"
#include "text/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <variant>

namespace {

constexpr std::size_t MiB = 1024 * 1024;

// A small JSON reader, strict enough to refuse what a real parser would.
struct Json {
    // A default-made value is null, the first alternative. Numbers are held as doubles, which are
    // exact for integers up to 2^53.
    std::variant<std::nullptr_t, bool, double, std::string, std::vector<Json>, std::map<std::string, Json>> v;
    // Throws on a missing key or when the value is not an object, so a wrong shape fails the test
    // instead of yielding a default. The index version does the same for arrays.
    const Json& operator[](const std::string& key) const { return std::get<std::map<std::string, Json>>(v).at(key); }
    const Json& operator[](std::size_t n) const { return std::get<std::vector<Json>>(v).at(n); }
    // Counts elements of an array or members of an object; a scalar throws.
    std::size_t size() const
    {
        if (auto* a = std::get_if<std::vector<Json>>(&v))
            return a->size();
        return std::get<std::map<std::string, Json>>(v).size();
    }
    double num() const { return std::get<double>(v); }
    const std::string& str() const { return std::get<std::string>(v); }
};

// A recursive descent parser over one cursor, k_. On success each step leaves k_ just past what it
// consumed; a failure is passed straight up to read(), so a half-moved cursor does no harm. An
// instance reads one text once, as k_ is not reset.
class JsonReader {
public:
    // Keeps a reference, so the text must outlive the reader: pass a named string, not a
    // temporary.
    explicit JsonReader(const std::string& s) : s_(s) {}
    // The value, or nothing when the text is not exactly one valid JSON value.
    std::optional<Json> read()
    {
        Json j;
        if (!value(j))
            return std::nullopt;
        // The report ends with a newline, which has to be skipped before the check that nothing
        // follows the value.
        ws();
        return k_ == s_.size() ? std::optional<Json>(std::move(j)) : std::nullopt;
    }

private:
    void ws()
    {
        while (k_ < s_.size() && (s_[k_] == ' ' || s_[k_] == '\n' || s_[k_] == '\r' || s_[k_] == '\t'))
            ++k_;
    }
    bool lit(const char* w)
    {
        const std::string t = w;
        // compare() cuts its range at the end of the text, so a cut-off "tru" is merely unequal.
        // What follows a literal is left to the caller: "truex" fails there, where a comma, a
        // bracket or the end is expected.
        if (s_.compare(k_, t.size(), t) != 0)
            return false;
        k_ += t.size();
        return true;
    }
    // Expects k_ at the opening quote, appends the decoded text to out and leaves k_ after the
    // closing quote. On failure out may hold a part of it.
    bool string(std::string& out)
    {
        if (s_[k_] != '"')
            return false;
        for (++k_; k_ < s_.size(); ++k_) {
            const unsigned char c = static_cast<unsigned char>(s_[k_]);
            if (c == '"') {
                ++k_;
                return true;
            }
            // JSON forbids raw control characters in strings, so a newline in a file name that was
            // not escaped is refused here.
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (++k_ >= s_.size())
                    return false;
                const char e = s_[k_];
                if (e == 'u') {
                    // k_ is at the 'u', so the last of the four digits is at k_ + 4 and has to be
                    // inside the text.
                    if (k_ + 4 >= s_.size())
                        return false;
                    for (int h = 1; h <= 4; ++h)
                        if (!std::isxdigit(static_cast<unsigned char>(s_[k_ + h])))
                            return false;
                    out += static_cast<char>(std::stoi(s_.substr(k_ + 1, 4), nullptr, 16));  // enough for control characters
                    // Stops on the last hex digit; the loop's own increment then steps past it.
                    k_ += 4;
                } else if (std::string("\"\\/bfnrt").find(e) != std::string::npos) {
                    // The quote, the backslash and the slash stand for themselves, which is the
                    // final case.
                    out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e;
                } else {
                    return false;
                }
            } else {
                // Bytes of multi-byte UTF-8 characters are copied one by one, unchecked; the test
                // compares the whole text with valid_utf8 for that.
                out += static_cast<char>(c);
            }
        }
        return false;
    }
    // Picks the kind of value from its first character. Objects and arrays call back into this
    // method for their items, and whatever matches nothing else is tried as a number.
    bool value(Json& j)
    {
        ws();
        if (k_ >= s_.size())
            return false;
        const char c = s_[k_];
        if (c == '{') {
            std::map<std::string, Json> obj;
            ++k_;
            ws();
            // The empty object is handled apart so that the loop can insist on a key. A trailing
            // comma, as in {"a": 1,}, then fails because '}' is no key.
            if (k_ < s_.size() && s_[k_] == '}') {
                ++k_;
                j.v = std::move(obj);
                return true;
            }
            for (;;) {
                ws();
                std::string key;
                if (k_ >= s_.size() || !string(key))
                    return false;
                ws();
                if (k_ >= s_.size() || s_[k_++] != ':')
                    return false;
                Json item;
                // A repeated key is refused, as the map could hold just one of the two and would
                // hide the other.
                if (!value(item) || obj.count(key))
                    return false;
                obj.emplace(key, std::move(item));
                ws();
                if (k_ >= s_.size())
                    return false;
                if (s_[k_] == ',') {
                    ++k_;
                    continue;
                }
                if (s_[k_++] != '}')
                    return false;
                j.v = std::move(obj);
                return true;
            }
        }
        if (c == '[') {
            std::vector<Json> arr;
            ++k_;
            ws();
            // As with objects, the empty case comes first; in [1,] the ']' after the comma is then
            // taken for a value and refused.
            if (k_ < s_.size() && s_[k_] == ']') {
                ++k_;
                j.v = std::move(arr);
                return true;
            }
            for (;;) {
                Json item;
                if (!value(item))
                    return false;
                arr.push_back(std::move(item));
                ws();
                if (k_ >= s_.size())
                    return false;
                if (s_[k_] == ',') {
                    ++k_;
                    continue;
                }
                if (s_[k_++] != ']')
                    return false;
                j.v = std::move(arr);
                return true;
            }
        }
        if (c == '"') {
            std::string str;
            if (!string(str))
                return false;
            j.v = std::move(str);
            return true;
        }
        if (lit("true")) {
            j.v = true;
            return true;
        }
        if (lit("false")) {
            j.v = false;
            return true;
        }
        if (lit("null")) {
            j.v = nullptr;
            return true;
        }
        const std::size_t start = k_;
        if (k_ < s_.size() && s_[k_] == '-')
            ++k_;
        if (k_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[k_])))
            return false;
        // JSON allows no leading zeros: 01 is refused, while 0 and 0.5 pass.
        if (s_[k_] == '0' && k_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k_ + 1])))
            return false;
        while (k_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[k_])) || s_[k_] == '.' ||
                                  s_[k_] == 'e' || s_[k_] == 'E' || s_[k_] == '+' || s_[k_] == '-'))
            ++k_;
        j.v = std::stod(s_.substr(start, k_ - start));
        return true;
    }

    const std::string& s_;
    std::size_t k_ = 0;
};

// The tests call run() first and then dereference damage. The protected base keeps its members
// within reach of the test classes, which derive from this fixture.
class ReportWriters : public testing::Test, protected CountedRun {};

TEST_F(ReportWriters, JsonIsValidAndSaysWhatTheCountSays)
{
    const Bytes original = random_bytes(kBlockSize + 100, 21);
    std::vector<Bytes> copies(3, original);
    // The end is exclusive: this flips 10 bytes and the next call 1, which makes the 11 lost bytes
    // and two ranges expected of input 1.
    flip(copies[0], 10, 20);
    flip(copies[0], 100000, 100001);
    // XOR with 1 in one copy and 2 in another leaves three different bytes at this position, so no
    // two copies agree and it counts as undecided.
    copies[1][kBlockSize + 5] ^= 1;
    copies[2][kBlockSize + 5] ^= 2;
    run(copies, {IDNO});

    // Names are bytes: quotes, a newline, a control character, Japanese and a byte
    // that is not UTF-8 all have to come out as valid JSON.
    RunFacts f = facts({"a \"quoted\" \\ name", "line\nbreak\x01", "破損\xff.bin"}, RunEnd::Complete);
    const std::string text = report_json(f, *damage);
    // The text must come back unchanged, which shows that there was no invalid byte left to
    // replace.
    ASSERT_EQ(valid_utf8(text), text) << "not UTF-8";
    const auto j = JsonReader(text).read();
    // Asserted rather than expected, because the optional is dereferenced on the next line.
    ASSERT_TRUE(j) << text;
    const Json& r = *j;
    EXPECT_EQ(r["program"].str(), "trivot-cli 1.01");
    ASSERT_EQ(r["inputs"].size(), 3u);
    EXPECT_EQ(r["inputs"][0]["name"].str(), "a \"quoted\" \\ name");
    EXPECT_EQ(r["inputs"][1]["name"].str(), "line\nbreak\x01");
    // The lone byte FF has become U+FFFD, and the Japanese before it is intact.
    EXPECT_EQ(r["inputs"][2]["name"].str(), "破損\uFFFD.bin");
    EXPECT_EQ(r["inputs"][0]["number"].num(), 1);
    EXPECT_EQ(r["inputs"][0]["size"].num(), kBlockSize + 100);
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(r["inputs"][1]["size"].v));
    EXPECT_EQ(r["inputs"][0]["lost"].num(), 11);
    EXPECT_EQ(r["inputs"][0]["range_count"].num(), 2);
    EXPECT_EQ(r["inputs"][0]["ranges"][1]["offset"].num(), 100000);
    EXPECT_EQ(r["inputs"][0]["ranges"][1]["length"].num(), 1);
    EXPECT_EQ(r["inputs"][0]["ranges"][1]["lost"].num(), 1);
    // Input 2 differs at the undecided position alone, and that is not counted as a loss.
    EXPECT_EQ(r["inputs"][1]["ranges"].size(), 0u);
    EXPECT_EQ(r["output"]["name"].str(), "out \"fixed\".bin");
    EXPECT_EQ(r["output"]["length"].num(), kBlockSize + 100);
    EXPECT_EQ(r["end"]["reason"].str(), "shortest_copy");
    // All three copies have the same length, but inputs 1 and 3 are listed and input 2 is not.
    EXPECT_EQ(r["end"]["inputs"].size(), 2u) << "input 2's size is not known";
    EXPECT_EQ(r["undecided"]["count"].num(), 1);
    EXPECT_EQ(r["undecided"]["positions"][0]["offset"].num(), kBlockSize + 5);
    EXPECT_EQ(r["undecided"]["positions"][0]["values"].size(), 3u);
    // Values are in input order, and the first copy was not altered here, so its value is the
    // original byte.
    EXPECT_EQ(r["undecided"]["positions"][0]["values"][0].num(), original[kBlockSize + 5]);
    EXPECT_EQ(r["undecided"]["range_count"].num(), 1);
    EXPECT_EQ(r["limits"]["gap"].num(), 4096);
    EXPECT_EQ(std::get<bool>(r["result"]["clean"].v), false);
    EXPECT_EQ(r["result"]["exit_status"].num(), 1);
}

TEST_F(ReportWriters, JsonSaysWhyTheRunEnded)
{
    // Identical copies leave no damage, so what varies between the reports is how the run ended.
    run({Bytes(10, 1), Bytes(10, 1), Bytes(10, 1)});
    struct Row {
        RunEnd end;
        std::string json;
    };
    // The message is the one the run's box showed, rendered from the same outcome.
    for (const Row& row : {Row{RunEnd::Stopped, R"("end": {"reason": "stopped", "offset": 7, "values": [1, 2, 3], "message": ")" +
                                                    std::string(texts::kNoMajority) + "\"}"},
                           Row{RunEnd::ReadError, R"("end": {"reason": "read_error", "input": 2, "offset": 46149632, "message": ")" +
                                                      texts::input_read_failed("b") + "\"}"},
                           Row{RunEnd::WriteError, R"("end": {"reason": "write_error", "message": ")" +
                                                       std::string(texts::kWriteFailed) + "\"}"}}) {
        RunFacts f = facts({"a", "b", "c"}, row.end);
        // The stop and error fields are filled in for all rows. As each expected text is a whole
        // object with its closing brace, a field that belongs to another reason would break the
        // match.
        f.outcome.stop_offset = 7;
        f.outcome.stop_values = {1, 2, 3};
        // 0-based: index 1 is reported as input 2, and its name "b" is the one in the message.
        f.outcome.input = 1;
        f.outcome.error_offset = 46149632;
        const std::string text = report_json(f, *damage);
        EXPECT_TRUE(JsonReader(text).read()) << text;
        // Compares exact text, so this also holds the layout to one line for "end", with ", " and
        // ": " as separators.
        EXPECT_NE(text.find(row.json), std::string::npos) << text;
    }
    RunFacts f = facts({"a", "b", "c"}, RunEnd::Stopped);
    // These facts are newly made and stop_values was not filled in, which has to give null and not
    // an empty list.
    EXPECT_NE(report_json(f, *damage).find(R"("values": null)"), std::string::npos) << "values not known";
    // An input absent at the stop (unreadable there) has no value.
    f.outcome.stop_values = {1, 0, 3};
    // The flag decides, not the byte: the 0 stored for the middle input must come out as null.
    f.outcome.stop_absent = {false, true, false};
    EXPECT_NE(report_json(f, *damage).find(R"("values": [1, null, 3])"), std::string::npos) << report_json(f, *damage);
}

// A report read on its own says what the close found: inputs that changed or ended
// before their size, an output removed or replaced; the map's headline says it too.
TEST_F(ReportWriters, JsonAndMapSayWhatChangedDuringTheRun)
{
    run({Bytes(10, 1), Bytes(10, 1), Bytes(10, 1)});
    struct Row {
        const char* name;
        // 0-based indices, so {0, 2} appears as inputs [1] and [3] in the headline. In that row
        // input 3 is in both lists and input 1 in one, which shows that the two flags are set
        // independently.
        std::vector<int> changed, ended_early;
        bool output_gone;
        std::vector<std::string> headline;  // parts of the map's headline
    };
    for (const Row& row :
         {Row{"clean", {}, {}, false, {"（一番短い入力ファイルの終わりまで）"}},
          Row{"one_changed", {1}, {}, false, {"（一番短い入力ファイルの終わりまで）", "、入力ファイル[2]は実行中に変更されました"}},
          Row{"one_ended_early", {0, 2}, {2}, false,
              {"（入力ファイル[3]がサイズより前で終わったところまで）", "、入力ファイル[1]は実行中に変更されました、入力ファイル[3]は実行中に変更されました"}},
          Row{"output_replaced", {}, {}, true, {"、出力ファイルは実行中に削除されたか置き換えられました"}}}) {
        // Adds the row's name to failure messages, since all rows share the checks below.
        SCOPED_TRACE(row.name);
        RunFacts f = facts({"a", "b", "c"}, RunEnd::Complete);
        f.outcome.changed_inputs = row.changed;
        f.outcome.ended_early = row.ended_early;
        f.outcome.output_gone = row.output_gone;
        const std::string text = report_json(f, *damage);
        const auto j = JsonReader(text).read();
        ASSERT_TRUE(j) << text;
        // Goes through all inputs, not just the listed ones, so a flag wrongly set to true is
        // caught as well.
        for (int i = 0; i < 3; ++i) {
            const auto among = [i](const std::vector<int>& v) { return std::find(v.begin(), v.end(), i) != v.end(); };
            EXPECT_EQ(std::get<bool>((*j)["inputs"][static_cast<std::size_t>(i)]["changed_during_run"].v), among(row.changed)) << text;
            EXPECT_EQ(std::get<bool>((*j)["inputs"][static_cast<std::size_t>(i)]["ended_early"].v), among(row.ended_early)) << text;
        }
        // Checked both ways: the member has to be there when the output is gone and left out
        // otherwise.
        EXPECT_EQ(text.find(R"("replaced": true)") != std::string::npos, row.output_gone) << text;
        // The map is drawn from the same facts and counts as the report, so the two cannot
        // disagree because of their input.
        const std::string map = damage_map_svg(f, *damage);
        for (const std::string& part : row.headline)
            EXPECT_NE(map.find(part), std::string::npos) << part << " not in\n" << map;
        // Of the four rows only "clean" gets here: with nothing changed or replaced, the map must
        // not contain the phrase that the other headlines share.
        if (row.changed.empty() && !row.output_gone) {
            EXPECT_EQ(map.find("実行中"), std::string::npos) << map;
        }
    }
}

}  // namespace
