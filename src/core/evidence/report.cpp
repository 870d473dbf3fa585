/*
 * Builds an ordered JSON tree from the run's facts and its damage counts, then prints it with a
 * layout of its own instead of the library's indentation. Small helpers each turn one structure
 * into a subtree, and report_json hangs these in output order, so insertion order is what readers
 * see. The last step, lay_out, walks the finished tree and puts small records on one line. Input
 * indices are 0-based in the facts and 1-based in the report. Ordered objects keep members in a
 * vector, so a reference to a member must not be used after its parent gains another member.
 */
#include "evidence/report.h"

#include "text/texts.h"
#include "text/unicode.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string_view>

using Json = nlohmann::ordered_json;

namespace {

// ---- Layout: one line per range, position and small object, so that a report of a
// thousand ranges still reads line by line.

// Members that hold a list of records: an object with one is spread over lines.
bool is_record_list(std::string_view key)
{
    // The test is by key, not by content: {"bytes": 0, "range_count": 0, "ranges": []} is spread
    // over lines even though its list is empty.
    return key == "ranges" || key == "positions" || key == "changed";
}

// Decides for lay_out whether a value fits on one line. An object does when it holds no record
// list, no nested object and no array of structures; {"offset": 7, "values": [1, null, 3]} passes,
// since that array holds scalars.
bool one_line(const Json& j)
{
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it)
            if (is_record_list(it.key()) || it->is_object() || !one_line(*it))
                return false;
        return true;
    }
    if (j.is_array()) {
        for (const Json& e : j)
            if (e.is_structured())
                return false;
    }
    return true;
}

// Scalars and keys as the library writes them: escapes, numbers, literals.
std::string scalar(const Json& j)
{
    // The indent of -1 gives compact text, and the replace handler substitutes U+FFFD for bytes
    // that are not UTF-8, where the default handler would throw.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Appends j to out, recursing into containers. The caller has already written the key and any line
// break; indent is the column of the closing bracket, and members sit two further in.
void lay_out(const Json& j, std::size_t indent, std::string& out)
{
    if (!j.is_structured()) {
        out += scalar(j);
        return;
    }
    const bool object = j.is_object();
    out += object ? '{' : '[';
    if (j.empty()) {
        out += object ? '}' : ']';
        return;
    }
    const bool flat = one_line(j);
    // For a spread container inner is the break before each member: at indent 0 the first gets "\n
    // " and later ones ",\n  ". A flat one gets nothing, then ", ".
    const std::string inner = flat ? "" : "\n" + std::string(indent + 2, ' ');
    bool first = true;
    for (auto it = j.begin(); it != j.end(); ++it) {
        out += first ? inner : (flat ? ", " : "," + inner);
        first = false;
        // Arrays go through the same loop, but key() throws on an array iterator, so it may be
        // called for objects alone.
        if (object)
            out += scalar(Json(it.key())) + ": ";
        lay_out(*it, indent + 2, out);
    }
    if (!flat)
        out += "\n" + std::string(indent, ' ');
    out += object ? '}' : ']';
}

// key names the count of positions that made the range: "lost" or "undecided".
Json ranges_json(const std::vector<ByteRange>& ranges, const char* key)
{
    // Made an array explicitly, so that no ranges prints as [] and not as null.
    Json list = Json::array();
    for (const ByteRange& r : ranges)
        list.push_back({{"offset", r.offset}, {"length", r.length}, {key, r.lost}});
    return list;
}

// absent(i): input i was absent there, and its value is null.
template <typename Absent>
Json values_json(std::span<const unsigned char> v, Absent absent)
{
    Json list = Json::array();
    // The null keeps an absent input apart from one that really read a 0 byte there.
    for (std::size_t i = 0; i < v.size(); ++i)
        list.push_back(absent(i) ? Json(nullptr) : Json(v[i]));
    return list;
}

// The count comes from its own field and not from the length of the list.
Json absent_json(const AbsentBytes& a)
{
    Json ranges = Json::array();
    for (const Stretch& e : a.ranges)
        ranges.push_back({{"offset", e.offset}, {"length", e.length}});
    return {{"bytes", a.bytes}, {"range_count", a.range_count}, {"ranges", ranges}};
}

Json hash_json(const HashFacts& h)
{
    Json j;
    j["published"] = to_hex(h.published);
    j["output"] = h.output ? Json(to_hex(*h.output)) : Json(nullptr);
    j["match"] = h.match;
    if (!h.inputs.empty()) {
        Json& inputs = j["inputs"] = Json::array();
        // An input without a hash gets null and "match": false, because an empty optional never
        // equals a value.
        for (std::size_t i = 0; i < h.inputs.size(); ++i)
            inputs.push_back({{"number", i + 1},
                              {"sha256", h.inputs[i] ? Json(to_hex(*h.inputs[i])) : Json(nullptr)},
                              {"match", h.inputs[i] == h.published}});
    }
    // Tests whether the optional is set, not its value, so input 0 is reported as 1.
    if (h.copied_input)
        j["copied_input"] = *h.copied_input + 1;
    return j;
}

// Every hash of the entry: the one that settled, and the others beside it.
Json published_json(const HashFacts& h)
{
    Json j;
    j["algorithm"] = hash_id(h.kind);
    j["expected"] = to_hex(h.published);
    j["actual"] = h.output ? Json(to_hex(*h.output)) : Json(nullptr);
    j["source"] = h.source;
    j["matched"] = h.match;
    j["weak"] = weak(h.kind);
    // Checking a signature is gpg's: trivot never does.
    j["signature_checked"] = false;
    // Filled last: adding another member to j while others is in use could move it and leave the
    // reference dangling.
    Json& others = j["others"] = Json::array();
    for (const HashFacts::Other& o : h.others)
        others.push_back({{"algorithm", hash_id(o.kind)},
                          {"expected", to_hex(o.expected)},
                          {"actual", o.actual ? Json(to_hex(*o.actual)) : Json(nullptr)},
                          {"matched", o.matched}});
    return j;
}

const char* settle_end(SettleResult::End end)
{
    switch (end) {
    case SettleResult::End::Matched: return "matched";
    case SettleResult::End::BudgetSpent: return "budget_spent";
    case SettleResult::End::AllTried: return "all_tried";
    case SettleResult::End::ReadFailed: return "read_failed";
    }
    // Reached only by a value outside the four enumerators; the report then holds an empty result.
    return "";
}

Json settle_json(const SettleFacts& s)
{
    Json j;
    j["result"] = settle_end(s.result.end);
    j["max_tries"] = s.max_tries;
    j["tries"] = s.result.tries;
    // Rounded to milliseconds: 1.23456 becomes 1234.56, then 1235, then 1.235.
    j["seconds"] = std::round(s.result.time.count() * 1000) / 1000;
    j["bytes_hashed"] = s.result.bytes_hashed;
    j["stretch_count"] = s.stretch_count;
    j["stretches_tried"] = s.stretches_tried;
    Json& changed = j["changed"] = Json::array();
    // Each changed stretch needs at least one input, since front() on an empty list is undefined.
    // Inputs {0, 2} give "input": 1 and "inputs": [1, 3].
    for (const SettledStretch& c : s.result.changed) {
        Json inputs = Json::array();
        for (int i : c.inputs)
            inputs.push_back(i + 1);
        changed.push_back({{"offset", c.stretch.offset},
                           {"length", c.stretch.length},
                           {"input", c.inputs.front() + 1},
                           {"inputs", inputs}});
    }
    return j;
}

}  // namespace

// Needs at least d.count() entries in f.inputs, which are indexed without a check.
std::string report_json(const RunFacts& f, const DamageCount& d)
{
    Json j;
    j["program"] = valid_utf8(f.program);
    Json& inputs = j["inputs"] = Json::array();
    for (int i = 0; i < d.count(); ++i) {
        const ReportInput& in = f.inputs[static_cast<std::size_t>(i)];
        Json entry;
        entry["number"] = i + 1;
        entry["name"] = valid_utf8(in.name);
        entry["size"] = in.size ? Json(*in.size) : Json(nullptr);
        entry["lost"] = d.lost(i);
        entry["range_count"] = d.range_count(i);
        entry["ranges"] = ranges_json(d.ranges(i), "lost");
        // Every input has them, zeros on healthy media, so that readers need no case.
        const auto& reading = f.outcome.reading;
        // The reading list may be shorter than the inputs, so the index is tested before use and a
        // default RescueStats stands in.
        const RescueStats stats = static_cast<std::size_t>(i) < reading.size() ? reading[static_cast<std::size_t>(i)]
                                                                                : RescueStats{};
        entry["unreadable"] = absent_json(stats.unreadable);
        entry["not_read"] = absent_json(stats.not_read);
        entry["reread"] = {{"unit", stats.unit},
                           {"failed_reads", stats.failed_reads},
                           {"seconds", std::round(stats.seconds * 1000) / 1000}};
        // What the close found: the run is not clean when either is true.
        auto among = [i](const std::vector<int>& v) { return std::find(v.begin(), v.end(), i) != v.end(); };
        entry["changed_during_run"] = among(f.outcome.changed_inputs);
        entry["ended_early"] = among(f.outcome.ended_early);
        inputs.push_back(std::move(entry));
    }
    if (f.check)
        j["check"] = true;
    // A check names no output, and a given output_length takes precedence over the counted length.
    j["output"] = {{"name", f.check ? Json(nullptr) : Json(valid_utf8(f.output))},
                   {"length", f.output_length.value_or(d.length())}};
    // Only then, as a check is: what is at the output's name is not the result.
    if (f.outcome.output_gone)
        j["output"]["replaced"] = true;

    // This reference stays in use until the message is added below, so nothing may be added to j
    // in between.
    Json& end = j["end"] = Json::object();
    const RunOutcome& o = f.outcome;
    switch (o.end) {
    case RunEnd::Stopped:
        end["reason"] = "stopped";
        end["offset"] = o.stop_offset;
        // An index past the end of stop_absent counts as present, so an empty list there means
        // that all values are shown.
        end["values"] = o.stop_values.empty() ? Json(nullptr) : values_json(o.stop_values, [&](std::size_t i) {
            return i < o.stop_absent.size() && o.stop_absent[i];
        });
        break;
    case RunEnd::ReadError:
        end["reason"] = "read_error";
        end["input"] = o.input + 1;
        end["offset"] = o.error_offset;
        break;
    case RunEnd::WriteError:
        end["reason"] = "write_error";
        break;
    case RunEnd::Interrupted:
        end["reason"] = "interrupted";
        if (!f.signal.empty())
            end["signal"] = f.signal;
        break;
    default: {
        // A run that went to its end: the shortest input ended (runs that never
        // started have no report).
        end["reason"] = "shortest_copy";
        Json& ended = end["inputs"] = Json::array();
        // Inputs of unknown size are left out, even if they ended there too: sizes 10, unknown and
        // 10 with length 10 give [1, 3].
        for (std::size_t i = 0; i < f.inputs.size(); ++i)
            if (f.inputs[i].size && *f.inputs[i].size == d.length())
                ended.push_back(i + 1);
        break;
    }
    }
    std::vector<std::string> names;
    for (const ReportInput& in : f.inputs)
        names.push_back(in.name);
    // The message is built from the raw names, so it is made valid UTF-8 as a whole afterwards. An
    // empty one adds no member.
    if (const std::string message = texts::end_message(o, names, f.output); !message.empty())
        end["message"] = valid_utf8(message);

    Json& undecided = j["undecided"] = Json::object();
    undecided["count"] = d.undecided();
    // Filled before range_count is added to the same object, which could move the list.
    Json& positions = undecided["positions"] = Json::array();
    for (std::size_t n = 0; n < d.undecided_listed(); ++n)
        positions.push_back({{"offset", d.undecided_offset(n)}, {"values", values_json(d.undecided_values(n), [&](std::size_t i) { return d.undecided_absent(n, static_cast<int>(i)); })}});
    undecided["range_count"] = d.undecided_range_count();
    undecided["ranges"] = ranges_json(d.undecided_ranges(), "undecided");

    // A SHA-256 hash is reported twice, here and under "published"; another algorithm appears
    // under "published" alone.
    if (f.hash && f.hash->kind.algorithm == HashAlgorithm::Sha256)
        j["sha256"] = hash_json(*f.hash);
    if (f.hash)
        j["published"] = published_json(*f.hash);
    if (f.settle)
        j["settle"] = settle_json(*f.settle);

    j["limits"] = {{"gap", d.limits().gap},
                   {"max_ranges", d.limits().max_ranges},
                   {"max_positions", d.limits().max_undecided}};
    j["result"] = {{"clean", f.clean}, {"exit_status", f.exit_status}};

    std::string out;
    lay_out(j, 0, out);
    return out + "\n";
}
