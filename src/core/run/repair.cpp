#include "run/repair.h"

#include "run/block_loop.h"
#include "run/buffer.h"
#include "io/files.h"

#include <memory>
#include <vector>

namespace {

// Whether what the run holds is still what it opened, at the end of a run that took
// place. An input changed when its length or modification time moved, or when it
// ended before its measured length: it stopped where the output ended (the shortest
// copy) while it was longer at the start. output: the name the output was created
// under, none for one written through a descriptor or not at all.
void check_held_files(RunHost& host, RunOutcome& outcome, const InputFile* streams, int count,
                      const std::string* inputs, const OutputFile& out, const std::string* output)
{
    for (int i = 0; i < count; ++i) {
        const InputFile& in = streams[i];
        const std::optional<std::uint64_t> at = in.position();
        const bool cut_short = outcome.end == RunEnd::Complete && in.size() && at &&
                               *at == outcome.output_length && *at < *in.size();
        if (in.changed() || cut_short) {
            outcome.changed_inputs.push_back(i);
            host.message_box(texts::input_changed(i, inputs[i]), MB_ICONERROR);
        }
    }
    if (output && !out.at_name(*output)) {
        outcome.output_gone = true;
        host.message_box(texts::output_replaced(*output), MB_ICONERROR);
    }
}

}  // namespace

RunOutcome RepairFiles(RunHost& host, const std::string& output, int count, const std::string* inputs,
                       const RunOptions& options)
{
    RunOutcome outcome;

    // The total is told as soon as input 1's size is known: opening the others can take
    // long on a slow or failing medium, and the window shows it meanwhile (a host that
    // draws only at update() shows it with 開始). A run that ends before its blocks
    // takes it back.
    bool total_told = false;
    auto nothing_ran = [&](const std::string& message) {
        host.message_box(message, MB_ICONERROR);
        if (total_told)
            host.set_total("");
        return outcome;
    };

    std::unique_ptr<InputFile[]> streams(new InputFile[count]);
    for (int i = 0; i < count; ++i) {
        const bool opened = options.standard_input && inputs[i] == kStandardStream ? streams[i].open_descriptor(0)
                                                                                   : streams[i].open(inputs[i]);
        if (!opened) {
            outcome.end = RunEnd::InputOpenFailed;
            outcome.input = i;
            outcome.error = streams[i].error();
            return nothing_ran(texts::end_message(outcome, {inputs, static_cast<std::size_t>(count)}));
        }
        if (i == 0) {
            host.set_total(total_text(streams[0].size()));
            total_told = true;
        }
    }

    // Allocated before the output is opened, so that running out of memory leaves an
    // existing output as it was.
    std::vector<Buffer> owned;
    for (int i = 0; i <= count; ++i) {
        owned.push_back(allocate_buffer(kBlockSize));
        if (!owned.back()) {
            outcome.end = RunEnd::OutOfMemory;
            return nothing_ran(texts::end_message(outcome, {}));
        }
    }
    std::vector<unsigned char*> buffers;
    for (auto& b : owned)
        buffers.push_back(b.get());

    OutputFile out;
    if (options.no_output)
        out.discard();
    const bool created = options.no_output || (options.output_descriptor >= 0
                                                   ? out.create_descriptor(options.output_descriptor, streams.get(), count)
                                                   : out.create(output, streams.get(), count, options.exclusive));
    if (!created) {
        outcome.end = RunEnd::OutputCreateFailed;
        outcome.error = out.error();
        return nothing_ran(texts::end_message(outcome, {}, output));
    }

    run_blocks(host, out, count, buffers.data(), streams.get(), inputs, outcome, options.observers,
               options.reading, total_told);
    owned.clear();  // what comes after the run needs memory more than the blocks do

    // The result is only safe once the device has it: a USB disk pulled after the
    // success message must not lose it. A late write error (a full disk on the last
    // flush) shows here or when closing.
    auto write_failed = [&](int error) {
        host.message_box(texts::write_failed(error), MB_ICONERROR);
        if (outcome.end == RunEnd::Complete) {
            outcome.end = RunEnd::WriteError;
            outcome.error = error;
        }
    };
    if (outcome.end != RunEnd::WriteError && !out.flush())
        write_failed(out.error());
    outcome.output_length = out.written();
    if (options.finish)
        options.finish(outcome, streams.get(), count, out);
    check_held_files(host, outcome, streams.get(), count, inputs, out,
                     options.no_output || options.output_descriptor >= 0 ? nullptr : &output);
    if (!out.close() && outcome.end != RunEnd::WriteError)
        write_failed(out.error());
    for (int i = 0; i < count; ++i)
        streams[i].close();
    return outcome;
}

bool RepairFiles(RunHost& host, const std::string& output, int count, const std::string* inputs)
{
    return RepairFiles(host, output, count, inputs, RunOptions{}).clean();
}

bool MergeFiles(RunHost& host, OutputFile& out, int count, unsigned char** buffers,
                InputFile* streams, const std::string* inputs, RunOutcome& outcome, RunObservers observers,
                ReadPolicy policy)
{
    return run_blocks(host, out, count, buffers, streams, inputs, outcome, observers, policy, false);
}
