#include "report_files.h"

#include "io/file_names.h"
#include "io/input_file.h"
#include "io/io_result.h"
#include "io/output_file.h"
#include "name_checks.h"
#include "text/texts.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#ifndef TRIVOT_PRODUCT_VERSION
#error "TRIVOT_PRODUCT_VERSION is set by the build"
#endif

RunFacts report_facts(const RunOutcome& outcome, std::vector<ReportInput> inputs,
                      const std::optional<std::string>& output, bool check)
{
    RunFacts facts;
    facts.program = "trivot-cli " TRIVOT_PRODUCT_VERSION;
    facts.inputs = std::move(inputs);
    facts.output = output.value_or("");
    facts.check = check;
    facts.outcome = outcome;
    facts.output_length = outcome.output_length;
    facts.clean = outcome.clean();
    return facts;
}

std::optional<std::string> write_report(const std::string& name, const std::string& text,
                                        const std::vector<std::string>& inputs,
                                        const std::optional<std::string>& output,
                                        const std::optional<std::string>& hash_file)
{
    // The files the report must not be, opened so that the file layer compares what
    // the report's name opens with them.
    std::vector<std::string> taken;
    for (const auto& in : inputs)
        taken.push_back(checked_input(in));
    if (hash_file)
        taken.push_back(checked_input(*hash_file));
    if (output)
        taken.push_back(checked_output(*output));
    std::unique_ptr<InputFile[]> files(new InputFile[taken.size()]);
    for (std::size_t i = 0; i < taken.size(); ++i)
        files[i].open(taken[i]);

    OutputFile out;
    const bool on_stdout = is_standard_output(name);
    const int count = static_cast<int>(taken.size());
    if (!(on_stdout ? out.create_descriptor(STDOUT_FILENO, files.get(), count) : out.create(name, files.get(), count))) {
        const std::string reached = checked_output(name);
        if (out.error() == Refusal::IsAnInput) {
            if (output && same_file(reached, checked_output(*output)))
                return texts::kReportIsTheOutput;
            if (hash_file && same_file(reached, checked_input(*hash_file)))
                return kReportIsTheHashFile;
            return texts::kReportIsAnInput;
        }
        if (out.error() == EISDIR)
            return texts::report_create_failed(name);
        return texts::with_reason(texts::report_create_failed(name), out.error(), texts::Access::Write);
    }
    for (std::size_t i = 0; i < taken.size(); ++i)
        files[i].close();
    IoError failure;
    if (out.write(text.data(), text.size()).bytes != text.size() || !out.flush())
        failure = out.error();
    if (!out.close() && !failure.failed())
        failure = out.error();
    if (failure.failed())
        return texts::with_reason(texts::report_write_failed(name), failure, texts::Access::Write);
    return std::nullopt;
}
