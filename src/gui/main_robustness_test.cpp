// SPDX-License-Identifier: MIT
// The window given hostile names and special files through its fields and by
// dropping: for each, the boxes the user sees, whether the success box comes, what the
// output holds and that the inputs are byte for byte as they were. Each case also
// goes into the robustness table (docs/robustness.md, tools/robustness.sh).

#include "main.h"
#include "guitest.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "describe.h"
#include "mounts.h"
#include "row.h"
#include "confirm.h"

#include "message_box.h"
#include "option.h"
#include "run/repair.h"

namespace fs = std::filesystem;

namespace {

using texts::Access;

const char* const kSection = "Names in the window";
const char* const kSuccess = "修復作業は異常無く終了しました。";
using Labels = std::vector<std::pair<std::string, std::string>>;

std::string long_relative_path(std::size_t total)
{
    std::string p;
    while (total - p.size() > 250)
        p += std::string(199, 'd') + "/";
    return p + std::string(total - p.size(), 'f');
}

// The forms as the program's entry makes them, a settings folder and a scratch
// folder as the working directory of each case, and three damaged copies in it.
class RobustnessWindow : public testing::Test {
protected:
    const Bytes original = random_bytes(200 * 1024 + 3, 91);
    std::vector<Bytes> copies;
    std::string in[3] = {"in1", "in2", "in3"};
    std::string out = "out";

    void SetUp() override
    {
        ASSERT_TRUE(folders_.valid());

        copies.assign(3, original);
        for (int i = 0; i < 3; ++i)
            damage(copies[i], 7 + 50000 * static_cast<std::size_t>(i), 0x21);
        MainForm = new TMainForm;
        ConfirmForm = new TConfirmForm(MainForm);
        OptionForm = new TOptionForm(MainForm);
    }

    void TearDown() override
    {
        delete MainForm;
        MainForm = nullptr;
        ConfirmForm = nullptr;
        OptionForm = nullptr;
    }

    std::string at(const std::string& name) const
    {
        return name.starts_with('/') ? name : folders_.dir().toStdString() + "/" + name;
    }

    void write_inputs()
    {
        for (int i = 0; i < 3; ++i) {
            fs::create_directories(fs::path(at(in[i])).parent_path());
            write_file(at(in[i]), copies[i]);
        }
    }

    std::vector<std::string> input_paths() const { return {at(in[0]), at(in[1]), at(in[2])}; }

    // Types the four names, but for the input field at index dropped (from 0), which
    // keeps what a drop put there; presses start, accepts whatever the confirmation asks.
    // Returns the boxes shown.
    std::vector<std::string> start(int dropped = -1)
    {
        TMainForm* f = MainForm;
        TFileNameEdit* fields[] = {f->filename1, f->filename2, f->filename3};
        for (int i = 0; i < 3; ++i)
            if (i != dropped)
                fields[i]->setText(QString::fromStdString(in[i]));
        f->fileoutname->setText(QString::fromStdString(out));
        accept_confirmation();
        ScriptedAnswers answers;
        f->ButtonStartClick();
        return answers.texts();
    }

    void describe(Row& row, const std::vector<std::string>& boxes, const Labels& labels,
                  const std::optional<Bytes>& before = std::nullopt)
    {
        row.set("Shown", boxes_text(boxes, labels));
        const bool success = std::find(boxes.begin(), boxes.end(), kSuccess) != boxes.end();
        row.set("Result", success ? "success box" : "no success box");
        row.set("Output holds", output_holds(at(out), original, before));
        row.set("Inputs", inputs_state(input_paths(), copies));
    }

    void expect_clean(const std::vector<std::string>& boxes)
    {
        EXPECT_EQ(boxes, std::vector<std::string>{kSuccess});
        EXPECT_EQ(read_file(at(out)), original);
        EXPECT_EQ(inputs_state(input_paths(), copies), "byte for byte unchanged");
        for (QPushButton* b : {MainForm->ButtonStart, MainForm->Button1, MainForm->ButtonQuit})
            EXPECT_TRUE(b->isEnabled());
    }

    TestFolders folders_;
};

// ---- Typed names ----------------------------------------------------------------

struct NameCase {
    const char* id;
    const char* label;
    std::string name;
};

const NameCase kNames[] = {
    {"spaces", "‹a name with spaces›", " copy 2 of the file .bin"},
    {"japanese", "‹Japanese name›", "破損したコピー２（ダウンロード）.zip"},
    {"leading_dash", "‹-name›", "-copy2"},
    {"shell_characters", "‹name with shell characters›", "$(echo x); `x` 'q' \"dq\" * ? [a] | & > <"},
    {"backslash_and_colon", "‹name with \\ and :›", "C:\\dl\\copy2.zip"},
    {"long_4000", "‹4,000-character path›", long_relative_path(4000)},
};

class RobustnessWindowName : public RobustnessWindow, public testing::WithParamInterface<NameCase> {};

TEST_P(RobustnessWindowName, AsAnInput)
{
    in[1] = GetParam().name;
    write_inputs();
    Row row(kSection, std::string(GetParam().label) + " typed as input 2");
    const auto boxes = start();
    describe(row, boxes, {{GetParam().name, GetParam().label}});
    expect_clean(boxes);
}

TEST_P(RobustnessWindowName, AsTheOutput)
{
    write_inputs();
    out = GetParam().name;
    fs::create_directories(fs::path(at(out)).parent_path());
    Row row(kSection, std::string(GetParam().label) + " typed as the output");
    const auto boxes = start();
    describe(row, boxes, {{GetParam().name, GetParam().label}});
    expect_clean(boxes);
}

INSTANTIATE_TEST_SUITE_P(Names, RobustnessWindowName, testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.id); });

// A newline is a legal byte of a Linux name; the field keeps it and the run opens
// exactly that file.
TEST_F(RobustnessWindow, NewlineInAName)
{
    in[1] = "copy\n2";
    write_inputs();
    Row row(kSection, "‹name with a newline› set into input 2's field");
    const auto boxes = start();
    describe(row, boxes, {{"copy\n2", "‹name with a newline›"}});
    EXPECT_EQ(MainForm->filename2->text().toStdString(), in[1]);
    expect_clean(boxes);
}

// Names the file system cannot hold.
TEST_F(RobustnessWindow, NameLongerThanTheFileSystemAllows)
{
    write_inputs();
    const std::string too_long(NAME_MAX + 1, 'n');
    in[1] = too_long;
    {
        Row row(kSection, "‹name of NAME_MAX + 1 characters› as input 2");
        const auto boxes = start();
        describe(row, boxes, {{too_long, "‹name›"}});
        row.set("Inputs", inputs_state({at("in1"), at("in3")}, {copies[0], copies[2]}));
        EXPECT_EQ(boxes, std::vector<std::string>{texts::with_reason("入力ファイル[2] " + too_long + " がありません。", ENAMETOOLONG, Access::Reach)});
        EXPECT_FALSE(fs::exists(at(out)));
    }
    in[1] = "in2";
    out = too_long;
    Row row(kSection, "‹name of NAME_MAX + 1 characters› as the output");
    const auto boxes = start();
    describe(row, boxes, {{too_long, "‹name›"}});
    EXPECT_EQ(boxes, std::vector<std::string>{texts::with_reason(texts::output_create_failed(too_long), ENAMETOOLONG, Access::Write)});
    EXPECT_EQ(inputs_state(input_paths(), copies), "byte for byte unchanged");
}

// ---- Special files ---------------------------------------------------------------

TEST_F(RobustnessWindow, FolderAsAnInput)
{
    write_inputs();
    fs::create_directory(at("folder"));
    in[1] = "folder";
    Row row(kSection, "a folder as input 2");
    const auto boxes = start();
    describe(row, boxes, {{"folder", "‹folder›"}});
    EXPECT_EQ(boxes, std::vector<std::string>{texts::with_reason(texts::input_open_failed("folder"), EISDIR, Access::Read)});
    EXPECT_FALSE(fs::exists(at(out)));
}

TEST_F(RobustnessWindow, FolderAsTheOutput)
{
    write_inputs();
    fs::create_directory(at("folder"));
    out = "folder";
    Row row(kSection, "a folder as the output (overwrite ticked)");
    const auto boxes = start();
    describe(row, boxes, {{"folder", "‹folder›"}});
    EXPECT_EQ(boxes, std::vector<std::string>{texts::with_reason(texts::output_create_failed("folder"), EISDIR, Access::Write)});
    EXPECT_TRUE(fs::is_directory(at(out)));
}

TEST_F(RobustnessWindow, FifoWithoutWriterReadsAsEmpty)
{
    write_inputs();
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
    in[1] = "fifo";
    Row row(kSection, "a FIFO nobody writes to as input 2");
    const auto boxes = start();
    describe(row, boxes, {{"fifo", "‹fifo›"}});
    // No writer is the end of the file at once: an empty copy, so an empty output.
    EXPECT_EQ(boxes, std::vector<std::string>{kSuccess});
    EXPECT_TRUE(fs::exists(at(out)) && read_file(at(out)).empty());
}

TEST_F(RobustnessWindow, ZeroDeviceEndsWithTheShortestCopy)
{
    copies = {original, original, {}};
    write_inputs();
    in[2] = "/dev/zero";
    Row row(kSection, "/dev/zero as input 3");
    const auto boxes = start();
    describe(row, boxes, {});
    expect_clean(boxes);
}

TEST_F(RobustnessWindow, EndlessDevicesShowProgressWhileTheWindowStaysLive)
{
    // Three names of the zero device that are not the same file: nothing ends the
    // copies. The window has no way to stop a run, so once 40 MB show, the test ends
    // it by failing the next read through the file layer's seam.
    for (const char* name : {"zero1", "zero2", "zero3"})
        ASSERT_EQ(::mknod(at(name).c_str(), S_IFCHR | 0644, ::makedev(1, 5)), 0);
    in[0] = "zero1", in[1] = "zero2", in[2] = "zero3";
    copies.clear();
    std::vector<std::string> drawn;
    bool failing = false;
    FaultyDisk seam({.read = [&](int fd, void* buf, std::size_t len) -> ssize_t {
        const std::string now = MainForm->LabelProgress->text().toStdString() +
                                MainForm->LabelTotal->text().toStdString();
        if (drawn.empty() || drawn.back() != now)
            drawn.push_back(now);
        failing = failing || now.find("40MB") != std::string::npos;
        if (failing) {
            errno = EIO;
            return -1;
        }
        return ::read(fd, buf, len);
    }});
    MainForm->SetDisk(&seam);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(0);

    Row row(kSection, "three zero devices (endless); the seam fails a read once 40 MB show");
    const auto boxes = start();
    ticker.stop();
    row.set("Shown", "progress " + (drawn.size() > 2 ? drawn[0] + ", " + drawn[1] + " … " + drawn.back() : "?") +
                         " (" + std::to_string(drawn.size()) + " drawings; " +
                         (ticks > 0 ? "the window handled events" : "NO events handled") +
                         " during the run), then " + boxes_text(boxes, {{"zero1", "‹zero1›"}}));
    row.set("Result", std::find(boxes.begin(), boxes.end(), kSuccess) != boxes.end() ? "success box" : "no success box");
    row.set("Output holds", bytes_text(fs::file_size(at(out))) + " of zeros");
    row.set("Inputs", "devices: nothing to change");

    EXPECT_TRUE(failing) << "progress never reached 40 MB";
    EXPECT_GE(drawn.size(), 6u);
    EXPECT_GT(ticks, 0) << "the window handled events during the run";
    EXPECT_EQ(boxes, std::vector<std::string>{texts::with_reason(texts::input_read_failed("zero1"), EIO, Access::Read)});
    // A device without a size may keep the run waiting like a pipe, so each block is
    // written and shown before the next is read from it: when 40 MB show, five blocks
    // are written, and the failed read of the sixth ends the run.
    EXPECT_EQ(fs::file_size(at(out)), 5 * kBlockSize);
}

TEST_F(RobustnessWindow, UnreadableInput)
{
    write_inputs();
    write_file(at(out), Bytes(50, 0x33));
    const std::string victim = "in2";
    FaultyDisk seam({.open = [&](const char* p, int flags, mode_t mode) -> int {
        if (victim == p && (flags & O_ACCMODE) == O_RDONLY) {
            errno = EACCES;
            return -1;
        }
        return ::open(p, flags, mode);
    }});
    MainForm->SetDisk(&seam);
    Row row(kSection, "input 2 not readable (the seam's open fails with EACCES; overwrite ticked)");
    const auto boxes = start();
    describe(row, boxes, {}, Bytes(50, 0x33));
    EXPECT_EQ(boxes, std::vector<std::string>{texts::with_reason(texts::input_open_failed("in2"), EACCES, Access::Read)});
    EXPECT_EQ(read_file(at(out)), Bytes(50, 0x33));
}

TEST_F(RobustnessWindow, OutputOnAReadOnlyMount)
{
    write_inputs();
    fs::create_directory(at("ro"));
    PrivateTmpfs mount(at("ro"), "size=1m");
    if (!mount.ok())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.why_not();
    out = "ro/out";
    write_file(at(out), Bytes(50, 0x44));
    ASSERT_TRUE(mount.remount_read_only());
    Row row(kSection, "existing output on a read-only mount (overwrite ticked)");
    const auto boxes = start();
    describe(row, boxes, {}, Bytes(50, 0x44));
    EXPECT_EQ(boxes, std::vector<std::string>{texts::with_reason(texts::output_create_failed("ro/out"), EROFS, Access::Write)});
    EXPECT_EQ(read_file(at(out)), Bytes(50, 0x44));
}

// ---- Dropped names ---------------------------------------------------------------

// A file's URL as a file manager puts it in a drop: every byte of the name that is not
// plain ASCII percent-escaped, whatever character set the name is in.
QUrl file_url(const std::string& name)
{
    return QUrl::fromEncoded("file://" + QByteArray::fromStdString(name).toPercentEncoding("/"));
}

void drop(QWidget* w, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &enter);
    QDropEvent dropped(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &dropped);
    QCoreApplication::processEvents();
}

// Names as a file manager drops them, then a start: what the field holds must name the
// very file that was dropped.
struct DropCase {
    const char* id;
    const char* label;
    std::string name;  // bytes of the file's name
};

class RobustnessWindowDrop : public RobustnessWindow, public testing::WithParamInterface<DropCase> {};

TEST_P(RobustnessWindowDrop, DroppedNameIsTheFile)
{
    in[1] = GetParam().name;
    write_inputs();
    MainForm->filename1->setText(QString::fromStdString(in[0]));  // one name goes to the first empty field
    drop(MainForm, {file_url(at(in[1]))});
    const std::string field = MainForm->filename2->text().toStdString();
    Row row(kSection, std::string(GetParam().label) + " dropped onto the window as input 2");
    const auto boxes = start(1);
    describe(row, boxes, {{field, GetParam().label}});
    EXPECT_EQ(field, at(GetParam().name)) << "the field names another file";
    expect_clean(boxes);
}

INSTANTIATE_TEST_SUITE_P(
    Drops, RobustnessWindowDrop,
    testing::Values(DropCase{"japanese", "‹Japanese name›", "破損したコピー２.zip"},
                    DropCase{"spaces_and_percent", "‹name with spaces and %20›", "copy 2 %20 #1.bin"}),
    [](const auto& info) { return std::string(info.param.id); });

// A name that is not valid UTF-8 (a Shift_JIS name unpacked from a Windows archive):
// the field shows U+FFFD for the bytes it cannot show but keeps the dropped file's
// exact name, and 開始, with the field left as the drop filled it, repairs from that
// very file (a name with U+FFFD in it would be refused as a file that is not there).
TEST_F(RobustnessWindow, DroppedNameThatIsNotUtf8IsTheFile)
{
    in[1] = "\x94\x6a\x91\xb9.zip";  // 破損.zip in Shift_JIS
    write_inputs();
    // Qt's own removal of the scratch folder does not see such a name.
    struct Unlink {
        std::string name;
        ~Unlink() { ::unlink(name.c_str()); }
    } unlink_afterwards{at(in[1])};
    MainForm->filename1->setText(QString::fromStdString(in[0]));
    drop(MainForm, {file_url(at(in[1]))});
    Row row(kSection, "‹Shift_JIS name (not UTF-8)› dropped onto the window as input 2");
    EXPECT_TRUE(MainForm->filename2->text().contains(QChar(0xFFFD))) << "the field shows what it cannot hold";
    EXPECT_EQ(MainForm->filename2->name(), at(in[1])) << "the field names another file";
    const auto boxes = start(1);
    describe(row, boxes, {});
    expect_clean(boxes);
}

}  // namespace
