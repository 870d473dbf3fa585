#include "cli_host.h"

#include "signals.h"
#include "terminal.h"
#include "text/cli_texts.h"
#include "text/texts.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

// At most this many undecided positions get a line of their own under a fixed rule;
// a copy of noise would otherwise write a line per byte into the log.
constexpr std::uint64_t kListedPositions = 10;

// An answer line longer than this is read to its end and taken as no answer.
constexpr std::size_t kAnswerLength = 64;

}  // namespace

int CliHost::message_box(const std::string& text, unsigned flags)
{
    clear_progress();
    if (flags & MB_YESNO)
        return ask(text);
    error(text);
    return IDOK;
}

void CliHost::read_trouble(int input, std::uint64_t offset)
{
    if (quiet_)
        return;
    clear_progress();
    const auto i = static_cast<std::size_t>(input);
    error(texts::read_trouble(input, i < names_.size() ? names_[i] : std::string(), offset));
}

int CliHost::ask(const std::string& question)
{
    ++met_;
    if (mode_ == Undecided::Count)
        return IDNO;
    const std::string prompt = "trivot: " + texts::question_at(offset_) + question;
    if (mode_ == Undecided::Ask && can_ask_) {
        ++listed_;
        return ask_stdin(prompt);
    }
    // A fixed rule answers, and so does the default, Yes, when there is nobody to
    // ask: reading a file or a copy's data as answers would decide by chance.
    const bool stop = mode_ != Undecided::FF;
    // A stop ends the run: its line is its error message and shows even under -q.
    if (stop || (!quiet_ && met_ <= kListedPositions)) {
        ++listed_;
        const char* rule = mode_ == Undecided::FF     ? "n (--undecided=ff)"
                           : mode_ == Undecided::Stop ? "y (--undecided=stop)"
                                                      : texts::kCannotAsk;
        say(stderr, prompt + " " + rule + "\n");
    }
    return stop ? IDYES : IDNO;
}

// Yes, stopping, is the default button in the window: Enter and the end of the
// input choose it here too.
int CliHost::ask_stdin(const std::string& prompt)
{
    for (;;) {
        say(stderr, prompt + " [Y/n] ");
        std::fflush(stderr);
        std::string line;
        bool too_long = false;
        char c;
        ssize_t n = -1;
        // A signal ends the question: the run then ends as the signal asks.
        while (wait_readable(STDIN_FILENO) && ((n = ::read(STDIN_FILENO, &c, 1)) == 1 || (n < 0 && errno == EINTR))) {
            if (n != 1)
                continue;
            if (c == '\n')
                break;
            if (line.size() < kAnswerLength)
                line += c;
            else
                too_long = true;
        }
        if (n == 0 && line.empty()) {
            std::fputc('\n', stderr);
            return IDYES;
        }
        if (n < 0)
            return IDYES;
        // A terminal has echoed the answer; one from a pipe is shown so that the
        // log reads as a dialogue.
        if (!isatty(STDIN_FILENO))
            say(stderr, line + "\n");
        if (too_long)
            continue;
        line.erase(std::remove_if(line.begin(), line.end(), [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; }),
                   line.end());
        if (line.empty() || line == "y" || line == "Y" || line == "yes")
            return IDYES;
        if (line == "n" || line == "N" || line == "no")
            return IDNO;
    }
}

RunHost::Later CliHost::later_undecided()
{
    if (mode_ == Undecided::Count || (mode_ == Undecided::FF && (quiet_ || met_ >= kListedPositions)))
        return Later::Filled;
    return mode_ == Undecided::FF ? Later::No : Later::Ask;
}

bool CliHost::stop_requested() { return caught_signal() != 0; }

void CliHost::draw_progress()
{
    if (!show_progress_)
        return;
    const std::string text = progress_ + total_;
    // The drawing's own controls, then the text, whose names' controls are shown.
    std::fputs("\r\x1b[K", stderr);
    say(stderr, text);
    progress_shown_ = !text.empty();
}

void CliHost::clear_progress()
{
    if (progress_shown_)
        std::fputs("\r\x1b[K", stderr);
    progress_shown_ = false;
}
