/*
 * Carries a run's calls over to the window's thread. Texts and figures are queued without waiting,
 * while boxes and repaints block the run until the window has handled them; a call already on that
 * thread runs directly. Ending goes the other way: the window sets held_ and stop_ under mutex_,
 * and the run reads them in stop_requested.
 */
#include "run_host.h"

#include "platform.h"
#include "desktop.h"
#include "run_bar.h"
#include "text/texts.h"

#include <QMetaObject>
#include <QThread>
#include <QWidget>

#include <type_traits>

template <class F>
auto WindowHost::on_window(F f) -> decltype(f())
{
    using Result = decltype(f());
    // Waiting for one's own thread would wait forever.
    if (QThread::currentThread() == window_->thread())
        return f();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(window_, std::move(f), Qt::BlockingQueuedConnection);
    } else {
        Result result{};
        QMetaObject::invokeMethod(window_, std::move(f), Qt::BlockingQueuedConnection, &result);
        return result;
    }
}

// f may run after the caller has returned, so what it uses must be captured by value, as the
// callers here do.
template <class F>
void WindowHost::post_to_window(F f)
{
    if (QThread::currentThread() == window_->thread())
        f();
    else
        QMetaObject::invokeMethod(window_, std::move(f), Qt::QueuedConnection);
}

int WindowHost::message_box(const std::string& text, unsigned flags)
{
    if ((flags & 0xF) != MB_YESNO) {
        last_told_ = text;
        return on_window([&] { return answered(flags, Application->MessageBox(text, texts::kCaption, flags)); });
    }
    if (fill_the_rest_)
        return IDNO;
    bool same_for_rest = false;
    const std::string question = text + "\n" + texts::position_line(offset_);
    const int answer = on_window(
        [&] { return answered(flags, Application->MessageBox(question, texts::kCaption, flags, &same_for_rest)); });
    // Only a No carries over to later questions; a Yes given for the rest leaves the flag false.
    if (answer == IDNO)
        fill_the_rest_ = same_for_rest;
    return answer;
}

int WindowHost::answered(unsigned flags, int answer)
{
    if (answered_)
        answered_(flags, answer);
    return answer;
}

// The labels are the window's; the run goes on at once, and the texts arrive in order.
void WindowHost::set_progress(const std::string& text)
{
    post_to_window([label = progress_, text] { label->setCaption(text); });
}

void WindowHost::set_total(const std::string& text)
{
    post_to_window([label = total_, text] { label->setCaption(text); });
}

void WindowHost::written(std::uint64_t done, std::optional<std::uint64_t> size1)
{
    if (bar_)
        post_to_window([bar = bar_, done, size1] { bar->Written(done, size1); });
    // A size that is 0 or unknown cannot be divided by. With 150 bytes written of 100, the share
    // 1.5 goes out as 1.0.
    if (desktop_ && size1 && *size1 > 0)
        post_to_window([desktop = desktop_, share = static_cast<double>(done) / static_cast<double>(*size1)] {
            desktop->Progress(share < 1.0 ? share : 1.0);
        });
}

// Painted before the flush begins: it may hold the run for seconds.
void WindowHost::flushing()
{
    if (!bar_)
        return;
    post_to_window([bar = bar_] { bar->Flushing(); });
    // Comes after the post above to the same window, so the bar has changed before the repaint
    // runs.
    on_window(update_);
}

void WindowHost::update() { on_window(update_); }

void WindowHost::process_messages()
{
    if (QThread::currentThread() == window_->thread())
        Application->ProcessMessages();
    else
        // Each block's figure is painted before the next block is read, however fast
        // the blocks come.
        on_window(update_);
}

// Must not run on the window's thread while held: release() comes from there, and the wait would
// never end.
bool WindowHost::stop_requested()
{
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [this] { return !held_; });
    return stop_;
}

void WindowHost::hold()
{
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
}

void WindowHost::release(bool stop)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
        // Once true it stays true: a later release(false) does not take back an agreed end.
        stop_ = stop_ || stop;
    }
    released_.notify_all();
}

bool WindowHost::stop_agreed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

// inputs must hold at least damage.count() names; none is read when the count is 0.
std::string filled_text(std::uint64_t filled, const DamageCount& damage, const std::string* inputs)
{
    std::string text = texts::filled_bytes(filled);
    for (int i = 0; i < damage.count(); ++i)
        text += "\n" + texts::lost_line(i, inputs[i], damage.lost(i));
    return text;
}
