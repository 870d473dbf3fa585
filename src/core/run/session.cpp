#include "run/session.h"

#include "run/block_loop.h"

#include "io/standard_streams.h"
#include "text/texts.h"

#include <utility>

RunSession::RunSession(RunHost& host, std::string output, int count, const std::string* inputs, RunOptions options)
    : host_(host), output_(std::move(output)), count_(count), names_(inputs, inputs + count),
      options_(std::move(options)), disk_(options_.disk ? *options_.disk : system_disk()),
      inputs_(new InputFile[static_cast<std::size_t>(count)]), out_(disk_)
{
}

void RunSession::close_inputs()
{
    for (int i = 0; i < count_; ++i)
        inputs_[static_cast<std::size_t>(i)].close();
}

const RunOutcome& RunSession::nothing_ran(const std::string& message)
{
    host_.message_box(message, MB_ICONERROR);
    if (total_told_)
        host_.set_total("");
    close_inputs();
    return outcome_;
}

const RunOutcome& RunSession::open()
{
    // The total is told as soon as input 1's size is known: opening the others can take
    // long on a slow or failing medium, and the window shows it meanwhile (a host that
    // draws only at update() shows it with 開始). A run that ends before its blocks
    // takes it back.
    for (int i = 0; i < count_; ++i) {
        InputFile& in = inputs_[static_cast<std::size_t>(i)];
        const bool opened = options_.standard_input && names_[static_cast<std::size_t>(i)] == kStandardStream
                                ? in.open_descriptor(0, disk_)
                                : in.open(names_[static_cast<std::size_t>(i)], disk_);
        if (!opened) {
            outcome_.end = RunEnd::InputOpenFailed;
            outcome_.input = i;
            outcome_.error = in.error();
            return nothing_ran(texts::end_message(outcome_, names_));
        }
        if (i == 0) {
            host_.set_total(total_text(in.size()));
            total_told_ = true;
        }
    }

    // Allocated before the output is opened, so that running out of memory leaves an
    // existing output as it was.
    for (int i = 0; i <= count_; ++i) {
        owned_.push_back(allocate_buffer(kBlockSize));
        if (!owned_.back()) {
            owned_.clear();
            outcome_.end = RunEnd::OutOfMemory;
            return nothing_ran(texts::end_message(outcome_, {}));
        }
        buffers_.push_back(owned_.back().get());
    }

    if (options_.no_output)
        out_.discard();
    const bool created =
        options_.no_output || (options_.output_descriptor >= 0
                                   ? out_.create_descriptor(options_.output_descriptor, inputs_.get(), count_)
                                   : out_.create(output_, inputs_.get(), count_, options_.exclusive));
    if (!created) {
        owned_.clear();
        outcome_.end = RunEnd::OutputCreateFailed;
        outcome_.error = out_.error();
        return nothing_ran(texts::end_message(outcome_, {}, output_));
    }
    return outcome_;
}

void RunSession::write_failed(IoError error)
{
    host_.message_box(texts::write_failed(error), MB_ICONERROR);
    if (outcome_.end == RunEnd::Complete) {
        outcome_.end = RunEnd::WriteError;
        outcome_.error = error;
    }
}

const RunOutcome& RunSession::vote()
{
    MergeFiles(host_, out_, count_, buffers_.data(), inputs_.get(), names_.data(), outcome_, options_.observers,
               options_.reading, total_told_);
    // What comes after the run needs memory more than the blocks do.
    buffers_.clear();
    owned_.clear();

    // The result is only safe once the device has it: a USB disk pulled after the
    // success message must not lose it. A late write error (a full disk on the last
    // flush) shows here or when closing.
    if (outcome_.end != RunEnd::WriteError) {
        host_.flushing();
        if (!out_.flush())
            write_failed(out_.error());
    }
    outcome_.output_length = out_.written();
    return outcome_;
}

const RunOutcome& RunSession::close()
{
    // An input changed when its length or modification time moved, or when it ended
    // before its measured length: it stopped where the output ended (the shortest
    // copy) while it was longer at the start.
    for (int i = 0; i < count_; ++i) {
        const InputFile& in = inputs_[static_cast<std::size_t>(i)];
        const std::optional<std::uint64_t> at = in.position();
        const bool cut_short = outcome_.end == RunEnd::Complete && in.size() && at &&
                               *at == outcome_.output_length && *at < *in.size();
        if (cut_short)
            outcome_.ended_early.push_back(i);
        if (in.changed() || cut_short) {
            outcome_.changed_inputs.push_back(i);
            host_.message_box(texts::input_changed(i, names_[static_cast<std::size_t>(i)]), MB_ICONERROR);
        }
    }
    if (const std::string* name = output_name(); name && !out_.at_name(*name)) {
        outcome_.output_gone = true;
        host_.message_box(texts::output_replaced(*name), MB_ICONERROR);
    }
    named_inputs_.clear();
    for (int i = 0; i < count_; ++i) {
        const InputFile& in = inputs_[static_cast<std::size_t>(i)];
        named_inputs_.push_back(in.linked() ? std::optional(in.id()) : std::nullopt);
    }
    named_output_ = out_.linked() ? out_.id() : std::nullopt;
    if (!out_.close() && outcome_.end != RunEnd::WriteError)
        write_failed(out_.error());
    close_inputs();
    return outcome_;
}

RunOutcome RepairFiles(RunHost& host, const std::string& output, int count, const std::string* inputs,
                       const RunOptions& options)
{
    RunSession session(host, output, count, inputs, options);
    if (session.open().ran()) {
        session.vote();
        session.close();
    }
    return session.outcome();
}

bool RepairFiles(RunHost& host, const std::string& output, int count, const std::string* inputs)
{
    return RepairFiles(host, output, count, inputs, RunOptions{}).clean();
}
