/*
 * Gathers a run's outcome into the facts for its reports, and writes a report's text to a named
 * file or the standard output. Writing first collects the identities the report must not hit,
 * opens the target against them, then writes, flushes and closes. Files are told apart by device
 * and inode, so a second name for one of them is recognised too.
 */
#include "report_files.h"

#include "io/file_names.h"
#include "io/input_file.h"
#include "io/io_result.h"
#include "io/output_file.h"
#include "name_checks.h"
#include "text/cli_texts.h"
#include "text/texts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

namespace {

// What name leads to now, when it leads anywhere.
std::optional<FileId> id_of(const std::string& name)
{
    // stat follows symbolic links, so a link yields the identity of its target.
    struct stat st;
    if (::stat(name.c_str(), &st) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

}  // namespace

std::optional<std::string> write_report(const std::string& name, const std::string& text, const TakenFiles& taken)
{
    std::vector<FileId> ids = taken.inputs;
    if (taken.output)
        ids.push_back(*taken.output);
    const std::optional<FileId> hash_file = taken.hash_file ? id_of(checked_input(*taken.hash_file)) : std::nullopt;
    if (hash_file)
        ids.push_back(*hash_file);

    OutputFile out;
    const bool on_stdout = is_standard_output(name);
    if (!(on_stdout ? out.create_descriptor(STDOUT_FILENO, ids) : out.create(name, ids))) {
        if (out.error() == Refusal::IsAnInput) {
            // The refusal does not say which file was hit, so the name is looked up again to pick
            // the message. Without the test of reached, two absent identities would compare equal,
            // as in a check, where taken.output is none.
            const std::optional<FileId> reached = id_of(checked_output(name));
            if (reached && reached == taken.output)
                return texts::kReportIsTheOutput;
            if (reached && reached == hash_file)
                return texts::kReportIsTheHashFile;
            return texts::kReportIsAnInput;
        }
        if (out.error() == EISDIR)
            return texts::report_create_failed(name);
        return texts::with_reason(texts::report_create_failed(name), out.error(), texts::Access::Write);
    }
    IoError failure;
    if (out.write(text.data(), text.size()).bytes != text.size() || !out.flush())
        failure = out.error();
    // close is called even after a failed write, but its error counts only when none came before,
    // so the first cause is reported.
    if (!out.close() && !failure.failed())
        failure = out.error();
    if (failure.failed())
        return texts::with_reason(texts::report_write_failed(name), failure, texts::Access::Write);
    return std::nullopt;
}
