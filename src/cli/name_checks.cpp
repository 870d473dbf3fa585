#include "name_checks.h"

#include "io/file_names.h"
#include "io/standard_streams.h"
#include "text/numtext.h"
#include "terminal.h"
#include "text/cli_texts.h"
#include "text/texts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Why name could not be written as a report (an error number), 0 when it could,
// asked without touching anything.
int report_unwritable(const std::string& name)
{
    struct stat st;
    if (::stat(name.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        return ::access(name.c_str(), W_OK) == 0 ? 0 : errno;
    }
    if (errno != ENOENT)
        return errno;
    const std::string folder = std::filesystem::path(name).parent_path().string();
    return ::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

// Whether the sizes of the inputs differ; their names as the checks see them.
bool sizes_differ(const std::vector<std::string>& names)
{
    const std::int64_t first = file_size(names[0]);
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return file_size(name) != first; });
}

// Each input's size and name, lined up, below the message about them.
void list_sizes(const std::vector<std::string>& names, const std::vector<std::string>& inputs)
{
    const std::vector<std::string> sizes = size_texts(names);
    for (std::size_t i = 0; i < names.size(); ++i)
        say(stderr, "  " + sizes[i] + "  " + inputs[i] + "\n");
}

std::vector<std::string> checked_inputs(const std::vector<std::string>& inputs)
{
    std::vector<std::string> names;
    for (const auto& name : inputs)
        names.push_back(checked_input(name));
    return names;
}

// The names by which the program's own descriptor fd is reached, whatever it holds.
bool names_descriptor(const std::string& name, int fd)
{
    const std::string n = std::to_string(fd);
    const char* const stream = fd == STDIN_FILENO ? "/dev/stdin" : "/dev/stdout";
    return name == kStandardStream || name == stream || name == "/dev/fd/" + n || name == "/proc/self/fd/" + n;
}

}  // namespace

std::string checked_input(const std::string& name) { return name == kStandardStream ? "/dev/stdin" : name; }
std::string checked_output(const std::string& name) { return name == kStandardStream ? "/dev/stdout" : name; }

bool is_standard_output(const std::string& name)
{
    return name == kStandardStream || same_file(name, "/dev/stdout");
}

std::optional<std::string> refused_report(const std::vector<std::string>& given,
                                          const std::vector<std::string>& inputs,
                                          const std::optional<std::string>& output,
                                          const std::optional<std::string>& hash_file)
{
    std::vector<std::string> reports;
    for (const std::string& r : given)
        reports.push_back(checked_output(r));
    for (const std::string& r : reports) {
        for (const auto& in : inputs)
            if (same_place(r, checked_input(in)))
                return texts::kReportIsAnInput;
        if (output && same_place(r, checked_output(*output)))
            return texts::kReportIsTheOutput;
        if (hash_file && same_place(r, checked_input(*hash_file)))
            return texts::kReportIsTheHashFile;
    }
    // The standard output can carry one of them: two documents in one stream make neither.
    if (reports.size() == 2 && same_place(reports[0], reports[1]))
        return texts::kSameReportNames;
    for (const std::string& r : given)
        if (!is_standard_output(r))
            if (const int why = report_unwritable(r))
                return why == EISDIR ? texts::report_create_failed(r)
                                     : texts::with_reason(texts::report_create_failed(r), why, texts::Access::Write);
    return std::nullopt;
}

std::optional<std::string> refused_stream(const std::vector<std::string>& inputs,
                                          const std::optional<std::string>& output,
                                          const std::vector<std::string>& reports, const ClosedStreams& closed)
{
    using texts::with_reason;
    if (closed.input)
        for (const auto& name : inputs)
            if (names_descriptor(name, STDIN_FILENO))
                return with_reason(texts::kStdinClosedInput, EBADF, texts::Access::Read);
    if (closed.output) {
        if (output && names_descriptor(*output, STDOUT_FILENO))
            return with_reason(texts::kStdoutClosedOutput, EBADF, texts::Access::Write);
        for (const auto& name : reports)
            if (names_descriptor(name, STDOUT_FILENO))
                return with_reason(texts::kStdoutClosedReport, EBADF, texts::Access::Write);
    }
    // As GNU tar refuses to write an archive there: a megabyte of binary would make the
    // screen unusable, and nobody could keep it.
    if (output && is_standard_output(*output) && ::isatty(STDOUT_FILENO))
        return texts::kOutputOnTerminal;
    return std::nullopt;
}

bool check_sizes(const std::vector<std::string>& inputs, bool ignore_size, bool quiet)
{
    const std::vector<std::string> names = checked_inputs(inputs);
    if (!sizes_differ(names) || (ignore_size && quiet))
        return true;
    std::int64_t shortest = -1;
    for (const auto& name : names)
        if (const std::int64_t size = file_size(name); size >= 0 && (shortest < 0 || size < shortest))
            shortest = size;
    error(ignore_size ? std::string(texts::kSizesDiffer) : std::string(texts::kSizesDiffer) + texts::kIgnoreSize);
    list_sizes(names, inputs);
    error(texts::shortest_output(shortest));
    return ignore_size;
}

bool acknowledged(const std::vector<std::string>& inputs, const std::string& output, bool ignore_size,
                  bool overwrite)
{
    bool ok = true;
    const std::vector<std::string> names = checked_inputs(inputs);
    if (!ignore_size && sizes_differ(names)) {
        error(std::string(texts::kSizesDiffer) + texts::kIgnoreSize);
        list_sizes(names, inputs);
        ok = false;
    }
    // The standard output is where the caller sent it, replacing or appending as the
    // caller chose: there is nothing of ours to spare.
    if (!is_standard_output(output) && file_exists(output) && !overwrite) {
        error(texts::output_exists(output));
        ok = false;
    }
    return ok;
}
