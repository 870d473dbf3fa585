/*
 * Builds a progress text from bytes done, bytes in total and elapsed seconds. The percentage is
 * always there; time left and speed are added once enough has run, both from the same average
 * rate.
 */
#include "window/progress.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double kMegabyte = 1048576.0;

std::string time_left(double seconds)
{
    const auto s = static_cast<std::uint64_t>(std::ceil(seconds));
    // Rounds up to a multiple of five: 11 gives 15, and 56 gives 60.
    if (s < 60)
        return "残り約 " + std::to_string(s == 0 ? 5 : (s + 4) / 5 * 5) + " 秒";
    const std::uint64_t minutes = (s + 59) / 60;
    if (minutes < 60)
        return "残り約 " + std::to_string(minutes) + " 分";
    const std::uint64_t rest = minutes % 60;
    return "残り約 " + std::to_string(minutes / 60) + " 時間" + (rest ? " " + std::to_string(rest) + " 分" : "");
}

std::string speed(double bytes_per_second)
{
    char buf[32];
    const double mb = bytes_per_second / kMegabyte;
    // Below 10 MB/s a tenth still tells something.
    std::snprintf(buf, sizeof buf, mb < 10 ? "%.1f MB/s" : "%.0f MB/s", mb);
    return buf;
}

}  // namespace

int progress_percent(std::uint64_t done, std::uint64_t total)
{
    if (total == 0)
        return 0;
    if (done >= total)
        return 100;
    // Doubles avoid overflow in done * 100, and the cast truncates: 999 of 1000 gives 99.
    return static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
}

std::string progress_bar_text(std::uint64_t done, std::uint64_t total, double seconds)
{
    std::string text = std::to_string(progress_percent(done, total)) + "%";
    // Past this point done is below total, so the unsigned subtraction cannot wrap, and the rate
    // is above zero.
    if (total == 0 || seconds < 2.0 || static_cast<double>(done) < kMegabyte || done >= total)
        return text;
    const double rate = static_cast<double>(done) / seconds;
    return text + "  " + time_left(static_cast<double>(total - done) / rate) + "  " + speed(rate);
}
