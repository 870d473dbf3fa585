#include "report.h"

#include "unicode.h"

#include <nlohmann/json.hpp>

#include <string_view>

using Json = nlohmann::ordered_json;

std::string grouped(std::uint64_t value)
{
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0)
            out += ',';
        out += digits[k];
    }
    return out;
}

namespace {

// ---- Layout: one line per range, position and small object, so that a report of a
// thousand ranges still reads line by line.

// Members that hold a list of records: an object with one is spread over lines.
bool is_record_list(std::string_view key)
{
    return key == "ranges" || key == "positions";
}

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
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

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
    const std::string inner = flat ? "" : "\n" + std::string(indent + 2, ' ');
    bool first = true;
    for (auto it = j.begin(); it != j.end(); ++it) {
        out += first ? inner : (flat ? ", " : "," + inner);
        first = false;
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
    Json list = Json::array();
    for (const ByteRange& r : ranges)
        list.push_back({{"offset", r.offset}, {"length", r.length}, {key, r.lost}});
    return list;
}

Json values_json(std::span<const unsigned char> v)
{
    Json list = Json::array();
    for (unsigned char b : v)
        list.push_back(b);
    return list;
}

}  // namespace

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
        inputs.push_back(std::move(entry));
    }
    j["output"] = {{"name", valid_utf8(f.output)}, {"length", d.length()}};

    Json& end = j["end"] = Json::object();
    switch (f.end) {
    case RunEnd::ShortestCopy: {
        end["reason"] = "shortest_copy";
        Json& ended = end["inputs"] = Json::array();
        for (std::size_t i = 0; i < f.inputs.size(); ++i)
            if (f.inputs[i].size && *f.inputs[i].size == d.length())
                ended.push_back(i + 1);
        break;
    }
    case RunEnd::Stopped:
        end["reason"] = "stopped";
        end["offset"] = f.stop_offset;
        end["values"] = f.stop_values ? values_json(*f.stop_values) : Json(nullptr);
        break;
    case RunEnd::ReadError:
        end["reason"] = "read_error";
        end["input"] = f.failed_input + 1;
        break;
    case RunEnd::WriteError:
        end["reason"] = "write_error";
        break;
    }
    if (!f.message.empty())
        end["message"] = valid_utf8(f.message);

    Json& undecided = j["undecided"] = Json::object();
    undecided["count"] = d.undecided();
    Json& positions = undecided["positions"] = Json::array();
    for (std::size_t n = 0; n < d.undecided_listed(); ++n)
        positions.push_back({{"offset", d.undecided_offset(n)}, {"values", values_json(d.undecided_values(n))}});
    undecided["range_count"] = d.undecided_range_count();
    undecided["ranges"] = ranges_json(d.undecided_ranges(), "undecided");

    j["limits"] = {{"gap", d.limits().gap},
                   {"max_ranges", d.limits().max_ranges},
                   {"max_positions", d.limits().max_undecided}};
    j["result"] = {{"clean", f.clean}, {"exit_status", f.exit_status}};

    std::string out;
    lay_out(j, 0, out);
    return out + "\n";
}
