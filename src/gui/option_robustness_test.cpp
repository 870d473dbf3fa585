// SPDX-License-Identifier: MIT
// The settings store in bad shape: a folder where the file should be, garbage bytes,
// values of the wrong type, a config folder that cannot be written. Loading never
// fails and never blocks the window; saving says when it could not save and leaves
// what is there untouched. Each case also goes into the robustness table
// (docs/robustness.md, tools/robustness.sh).

#include "option.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "message_box.h"
#include "mounts.h"
#include "row.h"
#include "testutil.h"

namespace {

const char* const kSection = "Settings";

std::string noise(std::size_t n, unsigned seed, bool with_nul)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) {
        c = static_cast<char>(gen());
        if (!with_nul && c == '\0')
            c = '\x01';
    }
    return s;
}

// Each case gets an empty config folder of its own.
class RobustnessSettings : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config_.isValid());
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            saved_ = old;
        ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
    }
    void TearDown() override
    {
        if (saved_)
            ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    std::string config() const { return config_.path().toStdString(); }
    std::string folder() const { return config() + "/Orvo"; }
    std::string store() const { return folder() + "/trivot.conf"; }

    void write_store(const std::string& bytes)
    {
        std::filesystem::create_directories(folder());
        std::ofstream(store(), std::ios::binary) << bytes;
    }

    // What the store is now, in words.
    std::string store_state(const std::optional<std::string>& before) const
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (fs::is_directory(store(), ec))
            return "the folder as it was";
        if (fs::is_fifo(store(), ec))
            return "the FIFO as it was";
        if (!fs::exists(store(), ec))
            return "no store";
        const std::string now = read_text(store());
        if (before && now == *before)
            return "as it was (" + std::to_string(now.size()) + " bytes)";
        opt_t back("trivot");
        ScriptedAnswers quiet;
        back.Load();
        return "rewritten; reads back " + values(back) +
               (quiet.boxes().empty() ? "" : ", and the next start shows the message again");
    }

    static std::string values(const opt_t& o)
    {
        return std::string(o.SaveWindowPos ? "on" : "off") + ", " + std::to_string(o.MainLeft) + ", " +
               std::to_string(o.MainTop);
    }

    static std::string shown(const ScriptedAnswers& a)
    {
        std::string s;
        for (const auto& b : a.boxes())
            s += (s.empty() ? "" : " / ") + b.text;
        return s.empty() ? "nothing" : s;
    }

    // Loads into a fresh record, then saves edges 300, 200: the start and the end of
    // the program. Fills the row from what each step did.
    struct Outcome {
        opt_t loaded{"trivot"};
        std::vector<std::string> load_boxes, save_boxes;
        bool saved = false;
    };
    Outcome load_and_save(Row& row, const std::optional<std::string>& before)
    {
        Outcome o;
        {
            ScriptedAnswers answers;
            EXPECT_TRUE(o.loaded.Load());
            o.load_boxes = answers.texts();
            row.set("Load shows", shown(answers));
        }
        row.set("Loaded (preference, left, top)", values(o.loaded));
        {
            ScriptedAnswers answers;
            opt_t closing = o.loaded;
            closing.MainLeft = 300;
            closing.MainTop = 200;
            o.saved = closing.Save();
            o.save_boxes = answers.texts();
            row.set("Save at exit", std::string(o.saved ? "true" : "false") +
                                        (answers.boxes().empty() ? "" : ", shows " + shown(answers)));
        }
        row.set("Store afterwards", store_state(before));
        return o;
    }

private:
    QTemporaryDir config_;
    std::optional<std::string> saved_;
};

// A store that is there but is no regular file. Start and exit leave it alone: the
// defaults are used, nothing is written, and nothing waits (a FIFO read would wait for
// a writer and hang the test).
struct SpecialStore {
    const char* name;
    const char* row;
    void (*make)(const std::string& store);
    bool (*unchanged)(const std::string& store);
};

void PrintTo(const SpecialStore& s, std::ostream* os) { *os << s.name; }

class RobustnessSettingsSpecial : public RobustnessSettings, public testing::WithParamInterface<SpecialStore> {};

TEST_P(RobustnessSettingsSpecial, IsLeftAloneAndNothingWaits)
{
    std::filesystem::create_directories(folder());
    GetParam().make(store());
    Row row(kSection, GetParam().row);
    const Outcome o = load_and_save(row, std::nullopt);
    EXPECT_TRUE(o.load_boxes.empty());
    EXPECT_EQ(values(o.loaded), "on, -1, -1");
    EXPECT_FALSE(o.saved);
    EXPECT_TRUE(o.save_boxes.empty());
    EXPECT_TRUE(GetParam().unchanged(store()));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, RobustnessSettingsSpecial,
    testing::Values(
        SpecialStore{"folder", "the store is a folder",
                     [](const std::string& store) {
                         std::filesystem::create_directories(store);
                         std::ofstream(store + "/inside") << "x";
                     },
                     [](const std::string& store) { return read_text(store + "/inside") == "x"; }},
        SpecialStore{"fifo", "the store is a FIFO nobody writes to",
                     [](const std::string& store) { ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0); },
                     [](const std::string& store) { return std::filesystem::is_fifo(store); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes that are no settings file at all. Loading finds none of our three values and
// shows nothing; saving at exit writes a store that holds our values and nothing of the
// junk, and reports that it did.
struct Garbage {
    const char* name;
    const char* row;
    std::string bytes;
};

void PrintTo(const Garbage& g, std::ostream* os) { *os << g.name; }

class RobustnessSettingsGarbage : public RobustnessSettings, public testing::WithParamInterface<Garbage> {};

TEST_P(RobustnessSettingsGarbage, LoadsDefaultsAndSaveRewritesIt)
{
    write_store(GetParam().bytes);
    Row row(kSection, GetParam().row);
    const Outcome o = load_and_save(row, GetParam().bytes);
    EXPECT_EQ(values(o.loaded), "on, -1, -1");
    EXPECT_TRUE(o.load_boxes.empty());
    EXPECT_TRUE(o.save_boxes.empty());
    EXPECT_EQ(store_state(GetParam().bytes), "rewritten; reads back on, 300, 200");
    EXPECT_TRUE(o.saved);
    EXPECT_LT(std::filesystem::file_size(store()), 100u) << "the junk is not carried over";
}

INSTANTIATE_TEST_SUITE_P(
    Stores, RobustnessSettingsGarbage,
    testing::Values(Garbage{"noise", "4 KiB of random bytes without NUL", noise(4096, 81, false)},
                    Garbage{"noise_with_nul", "4 KiB of random bytes with NUL", noise(4096, 82, true)},
                    Garbage{"large_noise", "4 MiB of random bytes", noise(4 << 20, 83, true)},
                    Garbage{"utf16", "the store saved as UTF-16 with a byte order mark",
                            std::string("\xFF\xFE[\0G\0e\0n\0e\0r\0a\0l\0]\0\n\0M\0a\0i\0n\0L\0e\0f\0t\0=\0005\0\n\0", 42)},
                    Garbage{"only_brackets", "an endless section header", "[" + std::string(100000, 'G')}),
    [](const auto& info) { return std::string(info.param.name); });

// A damaged store in which our place can still be read: the rewrite drops the junk and
// keeps the place, which the next start with the box ticked uses again.
TEST_F(RobustnessSettings, SaveOverADamagedStoreKeepsAReadablePlace)
{
    write_store("[General]\nMainLeft=120\nMainTop=80\n" + noise(4096, 84, true));
    opt_t opt("trivot");
    ScriptedAnswers answers;
    opt.Load();
    opt.SaveWindowPos = false;
    EXPECT_TRUE(opt.Save());
    EXPECT_LT(std::filesystem::file_size(store()), 100u) << "the junk is not carried over";

    opt_t again("trivot");
    ScriptedAnswers quiet;
    again.Load();
    EXPECT_EQ(values(again), "off, 120, 80");
    EXPECT_TRUE(quiet.boxes().empty());
}

// Values of our three names that are not 32-bit integers, written the ways Qt's own
// store can hold typed values. Reading stops at the first such value and names it.
struct WrongType {
    const char* name;
    const char* row;
    std::string ini;
    const char* loaded;    // values after Load
    const char* reported;  // the value named in the message
};

class RobustnessSettingsType : public RobustnessSettings, public testing::WithParamInterface<WrongType> {};

TEST_P(RobustnessSettingsType, StopsReadingAtTheValueAndNamesIt)
{
    write_store("[General]\n" + GetParam().ini);
    Row row(kSection, GetParam().row);
    const Outcome o = load_and_save(row, std::nullopt);
    EXPECT_EQ(values(o.loaded), GetParam().loaded);
    EXPECT_EQ(o.load_boxes, std::vector<std::string>{std::string("設定値 ") + GetParam().reported +
                                                     " が32ビットの整数ではありません。"});
    EXPECT_TRUE(o.saved);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RobustnessSettingsType,
    testing::Values(
        WrongType{"byte_array", "MainLeft holds a byte array (@ByteArray)",
                  "SaveWindowPos=0\nMainLeft=@ByteArray(\\0\\x1\\xff)\nMainTop=20\n", "off, -1, -1", "MainLeft"},
        WrongType{"rectangle", "MainTop holds a rectangle (@Rect)",
                  "SaveWindowPos=0\nMainLeft=10\nMainTop=@Rect(1 2 3 4)\n", "off, 10, -1", "MainTop"},
        WrongType{"variant_noise", "SaveWindowPos holds a damaged serialised value (@Variant)",
                  "SaveWindowPos=@Variant(\\0\\0\\0\\x7f\\xff\\xff)\nMainLeft=10\n", "on, -1, -1", "SaveWindowPos"},
        WrongType{"list", "MainLeft holds a list", "MainLeft=1, 2, 3\nMainTop=20\n", "on, -1, -1", "MainLeft"},
        WrongType{"huge_number", "MainTop holds a 400-digit number",
                  "MainLeft=10\nMainTop=" + std::string(400, '9') + "\n", "on, 10, -1", "MainTop"},
        WrongType{"text", "SaveWindowPos holds text", "SaveWindowPos=yes\n", "on, -1, -1", "SaveWindowPos"}),
    [](const auto& info) { return std::string(info.param.name); });

// A config folder that cannot be written, for real: a file system mounted read-only
// (permissions do not stop root).
class RobustnessSettingsReadOnly : public RobustnessSettings {
protected:
    std::optional<PrivateTmpfs> mount;

    bool make_read_only(const std::optional<std::string>& store_bytes)
    {
        mount.emplace(config(), "size=1m");
        if (!mount->ok())
            return false;
        if (store_bytes)
            write_store(*store_bytes);
        return mount->remount_read_only();
    }

    void TearDown() override
    {
        mount.reset();
        RobustnessSettings::TearDown();
    }
};

TEST_F(RobustnessSettingsReadOnly, NoStoreYet)
{
    if (!make_read_only(std::nullopt))
        GTEST_SKIP() << "cannot mount a tmpfs here";
    Row row(kSection, "read-only config folder, no store yet");
    const Outcome o = load_and_save(row, std::nullopt);
    EXPECT_EQ(values(o.loaded), "on, -1, -1");
    EXPECT_FALSE(o.saved);
    EXPECT_TRUE(o.save_boxes.empty());
    EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(RobustnessSettingsReadOnly, StoreFromEarlier)
{
    const std::string before = "[General]\nSaveWindowPos=1\nMainLeft=40\nMainTop=50\n";
    if (!make_read_only(before))
        GTEST_SKIP() << "cannot mount a tmpfs here";
    Row row(kSection, "read-only config folder holding a store from earlier");
    const Outcome o = load_and_save(row, before);
    EXPECT_EQ(values(o.loaded), "on, 40, 50");
    EXPECT_FALSE(o.saved);
    EXPECT_EQ(read_text(store()), before);
}

}  // namespace
