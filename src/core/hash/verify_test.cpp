// The verification by a published hash, called on a session that holds its files as
// a front end calls it between the vote and the close: what it finds, what it says in
// which order, and what it leaves in the output.
#include "hash/verify.h"

#include "run/session.h"
#include "text/hash_texts.h"
#include "text/texts.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace {

using Strings = std::vector<std::string>;

// What the verification said, in order; the tries of the settling are left out.
class HeardVerify : public VerifyObserver {
public:
    void error(const std::string& text) override { heard.push_back("error: " + text); }
    void note(const std::string& text) override { heard.push_back("note: " + text); }
    void matched(const std::string& text) override { heard.push_back("matched: " + text); }
    void mismatch_stays(const std::string& text) override { heard.push_back("stays: " + text); }
    void settling(std::uint64_t tries, std::uint64_t of) override
    {
        EXPECT_LE(tries, of);
        ++tries_told;
    }
    void settled() override { heard.push_back("settled"); }

    Strings heard;
    int tries_told = 0;
};

// A run of three copies of original into "out", verified while its session holds them.
class Verify : public testing::Test {
protected:
    const Bytes original = random_bytes(300000, 41);

    // Runs the copies with options (the observers added), verifies by original's hash
    // and closes; the run's answers at undecided bytes come from answers.
    Verified run(const std::vector<Bytes>& copies, bool hash_inputs, RunOptions options = {},
                 std::vector<int> answers = {})
    {
        names = write_copies(dir, copies);
        HashRequest request;
        request.published = published_sha256(original.data(), original.size());
        request.hash_inputs = hash_inputs;
        DamageCount damage(3);
        damage.keep_last_stretches(stretches_within(request.max_tries));
        RunHashes hashes(request, 3, damage);
        options.observers = {&damage, &hashes};
        RecordingHost host(std::move(answers));
        RunSession session(host, dir.file("out"), 3, names.data(), options);
        EXPECT_TRUE(session.open().ran());
        complete = session.vote().end == RunEnd::Complete;
        damage.finish();
        Verified v = verify_published(session, hashes, damage, observer);
        EXPECT_TRUE(session.close().changed_inputs.empty());
        return v;
    }

    // Two copies damaged alike at offset: the vote takes their bytes, and only input 3
    // (from 0: 2) holds the original there.
    std::vector<Bytes> shared_damage(std::size_t offset) const
    {
        std::vector<Bytes> copies(3, original);
        damage(copies[0], offset, 0x30);
        damage(copies[1], offset, 0x30);
        return copies;
    }

    ScratchDir dir;
    std::vector<std::string> names;
    HeardVerify observer;
    bool complete = false;
};

struct Found {
    const char* name;
    bool hash_inputs;
    bool shared;   // two copies share a damage the vote takes; else each copy is outvoted
    bool stopped;  // an undecided byte stops the run before its end
    bool compared, match;
    std::optional<int> copied;
    bool settled;
    // What was heard, given the names the run had and what it found.
    std::function<Strings(const Strings& names, const Verified& v)> heard;
};

class VerifyFinds : public Verify, public testing::WithParamInterface<Found> {};

constexpr std::size_t kAt = 200000;

TEST_P(VerifyFinds, WhatTheHeldFilesHold)
{
    const Found& c = GetParam();
    std::vector<Bytes> copies = c.shared ? shared_damage(kAt) : std::vector<Bytes>(3, original);
    if (!c.shared)
        for (std::size_t i = 0; i < 3; ++i)
            damage(copies[i], 1000 * (i + 1));
    if (c.stopped) {
        damage(copies[1], kAt, 0x0F);  // no two agree there
        damage(copies[2], kAt, 0x55);
    }
    const Verified v = run(copies, c.hash_inputs, {}, c.stopped ? std::vector<int>{IDYES} : std::vector<int>{});

    EXPECT_EQ(complete, !c.stopped);
    EXPECT_EQ(v.compared, c.compared);
    EXPECT_EQ(v.match, c.match);
    EXPECT_EQ(v.facts.match, c.match);
    EXPECT_EQ(v.facts.copied_input, c.copied);
    EXPECT_EQ(v.settle.has_value(), c.settled);
    EXPECT_FALSE(v.write_failed);
    EXPECT_EQ(v.mend_failure, "");
    EXPECT_EQ(v.facts.inputs.size(), c.hash_inputs ? 3u : 0u);
    for (std::size_t i = 0; i < v.facts.inputs.size(); ++i)
        EXPECT_EQ(v.input_matches(i), c.copied == static_cast<int>(i)) << "input " << i;
    EXPECT_EQ(observer.heard, c.heard(names, v));
    if (c.match) {
        EXPECT_EQ(read_file(dir.file("out")), original) << "the output is the published file";
        EXPECT_EQ(v.facts.output, v.facts.published);
    } else {
        EXPECT_FALSE(v.facts.output) << "no hash of an output the run did not finish";
    }
    EXPECT_EQ(v.output_length, c.copied ? std::optional<std::uint64_t>(original.size()) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, VerifyFinds,
    testing::Values(
        Found{"output_matches", true, false, false, true, true, std::nullopt, false,
              [](const Strings&, const Verified&) { return Strings{"matched: " + texts::hash_matched(false)}; }},
        Found{"matching_input_copied", true, true, false, true, true, 2, false,
              [](const Strings& n, const Verified&) {
                  return Strings{"note: " + texts::input_matches(2, n[2]), "note: " + texts::hash_mismatch(false),
                                 "note: " + texts::output_copied(2, n[2]), "matched: " + texts::hash_matched(false)};
              }},
        Found{"settled_and_mended", false, true, false, true, true, std::nullopt, true,
              [](const Strings& n, const Verified& v) {
                  return Strings{"note: " + texts::hash_mismatch(false), "note: " + texts::settle_begins(1, 256),
                                 "settled", "note: " + texts::settle_matched(v.settle->result.tries, 1),
                                 "note: " + texts::settled_stretch(kAt, 1, 2, n[2]),
                                 "matched: " + texts::hash_matched(false)};
              }},
        Found{"run_not_complete", true, true, true, false, false, std::nullopt, false,
              [](const Strings&, const Verified&) { return Strings{"error: " + std::string(texts::kNotCompared)}; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Verify, TheSettlingTakesTheStretchFromTheInputThatHoldsIt)
{
    const Verified v = run(shared_damage(kAt), false);
    ASSERT_TRUE(v.settle);
    EXPECT_EQ(v.settle->result.end, SettleResult::End::Matched);
    EXPECT_EQ(v.settle->stretch_count, 1u);
    ASSERT_EQ(v.settle->result.changed.size(), 1u);
    EXPECT_EQ(v.settle->result.changed[0].stretch.offset, kAt);
    EXPECT_EQ(v.settle->result.changed[0].inputs, (std::vector<int>{2}));
}

// An output that cannot be written again at an offset keeps the vote: the settling
// matched, the mend is refused with its reason.
struct Unmendable {
    const char* name;
    bool descriptor;  // written through a descriptor the caller gave, else by name
    const char* why;
};

class VerifyRefusesToMend : public Verify, public testing::WithParamInterface<Unmendable> {};

TEST_P(VerifyRefusesToMend, AndSaysWhy)
{
    const Unmendable& c = GetParam();
    RunOptions options;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    // A pipe or a device: what the run wrote there cannot be read back nor rewritten.
    if (c.descriptor)
        options.output_descriptor = null;
    else
        std::filesystem::create_symlink("/dev/null", dir.file("out"));
    const Verified v = run(shared_damage(kAt), false, options);
    ::close(null);

    EXPECT_TRUE(v.compared);
    EXPECT_FALSE(v.match);
    EXPECT_TRUE(v.write_failed);
    EXPECT_EQ(v.mend_failure, c.why);
    ASSERT_TRUE(v.settle);
    EXPECT_EQ(v.settle->result.end, SettleResult::End::Matched);
    EXPECT_EQ(v.facts.output, sha256_of(shared_damage(kAt)[0].data(), original.size())) << "the vote's, kept";
    EXPECT_EQ(observer.heard.back(), "error: " + std::string(c.why));
    EXPECT_EQ(observer.heard[observer.heard.size() - 2], "stays: " + texts::hash_mismatch(false));
}

INSTANTIATE_TEST_SUITE_P(Outputs, VerifyRefusesToMend,
                         testing::Values(Unmendable{"device_by_name", false, texts::kOutputNotInPlace},
                                         Unmendable{"descriptor", true, texts::kOutputIsStdout}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
