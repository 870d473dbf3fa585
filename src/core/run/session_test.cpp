// The contracts of a run's steps: an open that refuses touches nothing and holds
// nothing, and the close tells what changed under the run's held files.
#include "run/session.h"

#include "io/input_file.h"
#include "io/output_file.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

namespace {

using Strings = std::vector<std::string>;

// Three copies of one file in a scratch folder, to be run into its "out".
class Session : public testing::Test {
protected:
    ScratchDir dir;
    const Bytes original = random_bytes(5000, 1);
    std::vector<std::string> names = write_copies(dir, {original, original, original});
    RecordingHost host;
};

struct RefusedOpen {
    const char* name;
    bool input_missing;  // else the output exists and may not be replaced
    RunEnd end;
    int error;
};

class SessionOpen : public Session, public testing::WithParamInterface<RefusedOpen> {};

TEST_P(SessionOpen, RefusesWithoutTouchingTheOutputAndHoldsNothing)
{
    const RefusedOpen& c = GetParam();
    if (c.input_missing)
        names[2] = dir.file("missing");
    const Bytes earlier = random_bytes(700, 2);
    write_file(dir.file("out"), earlier);
    RunOptions options;
    options.exclusive = true;
    RunSession session(host, dir.file("out"), 3, names.data(), options);

    const RunOutcome& opened = session.open();
    EXPECT_FALSE(opened.ran());
    EXPECT_EQ(opened.end, c.end);
    EXPECT_EQ(opened.error, c.error);
    EXPECT_EQ(host.texts(), (Strings{texts::end_message(opened, names, dir.file("out"))}));
    EXPECT_EQ(host.total, (Strings{"/1MB", ""})) << "told at input 1, taken back";
    EXPECT_EQ(read_file(dir.file("out")), earlier);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(session.input(i).is_open()) << "input " << i << " is not held after a refusal";
    EXPECT_FALSE(session.output().is_open());
}

INSTANTIATE_TEST_SUITE_P(Refusals, SessionOpen,
                         testing::Values(RefusedOpen{"input_missing", true, RunEnd::InputOpenFailed, ENOENT},
                                         RefusedOpen{"output_exists", false, RunEnd::OutputCreateFailed, EEXIST}),
                         [](const auto& info) { return std::string(info.param.name); });

// What happens to the files between the vote and the close, as another program would
// do it while the run holds them.
struct HeldChange {
    const char* name;
    std::function<void(const ScratchDir&)> change;
    std::vector<int> changed_inputs;
    bool output_gone;
    bool input_2_named;  // input 2 (from 0) still had a name at the close
    bool output_named;
};

class SessionClose : public Session, public testing::WithParamInterface<HeldChange> {};

TEST_P(SessionClose, TellsWhatChangedUnderTheHeldFiles)
{
    const HeldChange& c = GetParam();
    RunSession session(host, dir.file("out"), 3, names.data(), RunOptions{});
    ASSERT_TRUE(session.open().ran());
    EXPECT_TRUE(session.vote().clean());
    c.change(dir);
    const RunOutcome& closed = session.close();

    EXPECT_EQ(closed.changed_inputs, c.changed_inputs);
    EXPECT_EQ(closed.output_gone, c.output_gone);
    Strings boxes;
    for (int i : c.changed_inputs)
        boxes.push_back(texts::input_changed(i, names[static_cast<std::size_t>(i)]));
    if (c.output_gone)
        boxes.push_back(texts::output_replaced(dir.file("out")));
    EXPECT_EQ(host.texts(), boxes);
    EXPECT_EQ(closed.clean(), c.changed_inputs.empty() && !c.output_gone);
    EXPECT_EQ(read_file(dir.file("out")).empty(), c.output_gone) << "the output was written whole before";
    // What a report written after the run must not be.
    EXPECT_EQ(session.named_input(0), session.input(0).id());
    EXPECT_EQ(session.named_input(2).has_value(), c.input_2_named);
    EXPECT_EQ(session.named_output().has_value(), c.output_named);
    EXPECT_FALSE(session.input(0).is_open());
    EXPECT_FALSE(session.output().is_open());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SessionClose,
    testing::Values(HeldChange{"nothing", [](const ScratchDir&) {}, {}, false, true, true},
                    HeldChange{"input_appended_to",
                               [](const ScratchDir& d) { write_text(d.file("in2"), "longer now"); }, {1}, false, true,
                               true},
                    HeldChange{"input_removed", [](const ScratchDir& d) { std::filesystem::remove(d.file("in3")); },
                               {}, false, false, true},
                    HeldChange{"output_removed", [](const ScratchDir& d) { std::filesystem::remove(d.file("out")); },
                               {}, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
