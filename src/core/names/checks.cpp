#include "names/checks.h"

#include "io/file_names.h"
#include "text/texts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace {

std::optional<std::string> missing_input(const std::vector<std::string>& inputs)
{
    const std::size_t count = std::max<std::size_t>(inputs.size(), 3);
    for (std::size_t i = 0; i < count; ++i)
        if (i >= inputs.size() || inputs[i].empty())
            return texts::input_name_missing(static_cast<int>(i));
    return std::nullopt;
}

// Two spellings of one file ("./a" and "a", a link) would have the run count one copy
// twice and call a repair that compared nothing a success. Names that do not exist
// are compared as text only.
std::optional<std::string> same_inputs(const std::vector<std::string>& inputs)
{
    for (std::size_t i = 0; i < inputs.size(); ++i)
        for (std::size_t j = i + 1; j < inputs.size(); ++j)
            if (inputs[i] == inputs[j] || same_file(inputs[i], inputs[j]))
                return texts::kSameInputs;
    return std::nullopt;
}

std::optional<std::string> absent_input(const std::vector<std::string>& inputs)
{
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        int error = 0;
        if (!file_exists(inputs[i], &error)) {
            const std::string text = texts::input_missing(static_cast<int>(i), inputs[i]);
            // Not being there needs no explanation; a name that cannot be reached does.
            return error == ENOENT || error == ENOTDIR ? text : texts::with_reason(text, error, texts::Access::Reach);
        }
    }
    return std::nullopt;
}

// A symbolic link whose target does not exist.
bool dangling_link(const std::string& name)
{
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(name.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

std::optional<std::string> missing_name(const std::vector<std::string>& inputs, const std::string& output)
{
    if (auto m = missing_input(inputs))
        return m;
    if (output.empty())
        return texts::kNoOutputName;
    return std::nullopt;
}

std::optional<std::string> refused_name(const std::vector<std::string>& inputs, const std::string& output)
{
    if (auto m = same_inputs(inputs))
        return m;
    // The output is asked about the same way: a link or another spelling of an input
    // is that input, and writing it would destroy the copy being repaired.
    for (const auto& name : inputs)
        if (name == output || same_file(name, output))
            return texts::kOutputIsAnInput;
    // Creating the output through a link to nothing would make a file wherever the link
    // points: into the folder of a stick that is not mounted, that is the root file
    // system. As GNU cp, never written through.
    if (dangling_link(output))
        return texts::output_dangling_link(output);
    return absent_input(inputs);
}

std::optional<std::string> check_names(const std::vector<std::string>& inputs, const std::string& output)
{
    if (auto m = missing_name(inputs, output))
        return m;
    return refused_name(inputs, output);
}

std::optional<std::string> missing_input_name(const std::vector<std::string>& inputs)
{
    return missing_input(inputs);
}

std::optional<std::string> refused_input_name(const std::vector<std::string>& inputs)
{
    if (auto m = same_inputs(inputs))
        return m;
    return absent_input(inputs);
}
