#include "name_checks.h"

#include "files.h"
#include "numtext.h"
#include "terminal.h"
#include "texts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

// Two names that will be one file: the same text, the same existing file, or the
// same place once the folders on the way are resolved (for a file yet to be made).
bool same_place(const std::string& a, const std::string& b)
{
    if (a == b || same_file(a, b))
        return true;
    std::error_code e1, e2, e3, e4;
    const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a, e1), e2);
    const auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, e3), e4);
    return !e1 && !e2 && !e3 && !e4 && ca == cb;
}

// Whether name could be written as a report, asked without touching anything.
bool report_writable(const std::string& name)
{
    struct stat st;
    if (::stat(name.c_str(), &st) == 0)
        return !S_ISDIR(st.st_mode) && ::access(name.c_str(), W_OK) == 0;
    const std::string folder = std::filesystem::path(name).parent_path().string();
    return ::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string checked_input(const std::string& name) { return name == kStandardStream ? "/dev/stdin" : name; }
std::string checked_output(const std::string& name) { return name == kStandardStream ? "/dev/stdout" : name; }

bool is_standard_output(const std::string& name)
{
    return name == kStandardStream || same_file(name, "/dev/stdout");
}

std::optional<std::string> refused_report(const std::vector<std::string>& reports,
                                          const std::vector<std::string>& inputs,
                                          const std::optional<std::string>& output)
{
    for (const std::string& r : reports) {
        for (const auto& in : inputs)
            if (same_place(r, checked_input(in)))
                return texts::kReportIsAnInput;
        if (output && same_place(r, checked_output(*output)))
            return texts::kReportIsTheOutput;
    }
    if (reports.size() == 2 && same_place(reports[0], reports[1]))
        return "--report と --report-svg に同じファイル名が指定されています。";
    for (const std::string& r : reports)
        if (!report_writable(r))
            return texts::report_create_failed(r);
    return std::nullopt;
}

bool acknowledged(const std::vector<std::string>& inputs, const std::string& output, bool ignore_size,
                  bool overwrite)
{
    bool ok = true;
    std::vector<std::string> names;
    for (const auto& name : inputs)
        names.push_back(checked_input(name));
    const std::int64_t first = file_size(names[0]);
    const bool sizes_differ = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return file_size(name) != first;
    });
    if (sizes_differ && !ignore_size) {
        error("入力ファイルのサイズが違います。承知の上なら --ignore-size を指定してください。");
        const std::vector<std::string> sizes = size_texts(names);
        for (std::size_t i = 0; i < names.size(); ++i)
            std::fprintf(stderr, "  %s  %s\n", sizes[i].c_str(), inputs[i].c_str());
        ok = false;
    }
    // The standard output is where the caller sent it, replacing or appending as the
    // caller chose: there is nothing of ours to spare.
    if (!is_standard_output(output) && file_exists(output) && !overwrite) {
        error("出力ファイル " + output + " が存在します。上書きするなら --overwrite を指定してください。");
        ok = false;
    }
    return ok;
}
