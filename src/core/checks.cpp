/*
 * Checks the file names of a run before it starts and returns a message for the first problem
 * found, or nullopt when there is none. Empty names are looked for first, then inputs that are the
 * same file, then an output named like an input, and last inputs that do not exist. The two halves
 * can also be called separately, with missing_name due before refused_name.
 */
#include "checks.h"

#include "files.h"

#include <algorithm>

namespace {

std::optional<std::string> missing_input(const std::vector<std::string>& inputs)
{
    // At least three inputs are required: with two names given, the loop still reaches i = 2 and
    // reports number 3.
    const std::size_t count = std::max<std::size_t>(inputs.size(), 3);
    for (std::size_t i = 0; i < count; ++i)
        if (i >= inputs.size() || inputs[i].empty())
            return "入力ファイル名[" + std::to_string(i + 1) + "]が指定されていません。";
    return std::nullopt;
}

// Two spellings of one file ("./a" and "a", a link) would have the run count one copy
// twice and call a repair that compared nothing a success. Names that do not exist
// are compared as text only.
std::optional<std::string> same_inputs(const std::vector<std::string>& inputs)
{
    // Two empty names would count as equal here, so missing_input has to run first.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        for (std::size_t j = i + 1; j < inputs.size(); ++j)
            if (inputs[i] == inputs[j] || same_file(inputs[i], inputs[j]))
                return "入力ファイルに同じファイル名が指定されています。";
    return std::nullopt;
}

std::optional<std::string> absent_input(const std::vector<std::string>& inputs)
{
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (!file_exists(inputs[i]))
            return "入力ファイル[" + std::to_string(i + 1) + "] " + inputs[i] + " がありません。";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> missing_name(const std::vector<std::string>& inputs, const std::string& output)
{
    if (auto m = missing_input(inputs))
        return m;
    if (output.empty())
        return "出力ファイル名が指定されていません。";
    return std::nullopt;
}

std::optional<std::string> refused_name(const std::vector<std::string>& inputs, const std::string& output)
{
    if (auto m = same_inputs(inputs))
        return m;
    for (const auto& name : inputs)
        if (name == output)
            return "入力ファイル名と出力ファイル名が同じです。";
    // Existence comes last, so a missing file named twice is reported as a duplicate.
    return absent_input(inputs);
}

std::optional<std::string> check_names(const std::vector<std::string>& inputs, const std::string& output)
{
    if (auto m = missing_name(inputs, output))
        return m;
    return refused_name(inputs, output);
}

std::optional<std::string> check_input_names(const std::vector<std::string>& inputs)
{
    if (auto m = missing_input(inputs))
        return m;
    if (auto m = same_inputs(inputs))
        return m;
    return absent_input(inputs);
}
