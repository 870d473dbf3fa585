#include "run_host.h"

#include "platform.h"
#include "report.h"
#include "texts.h"

#include <cinttypes>
#include <cstdio>

namespace {

// The stop question's second line: the byte's offset in the file, grouped decimal and
// hexadecimal.
std::string position_text(std::uint64_t offset)
{
    char hex[24];
    std::snprintf(hex, sizeof hex, "%" PRIX64, offset);
    return "位置: " + grouped(offset) + " (0x" + hex + ")";
}

}  // namespace

int WindowHost::message_box(const std::string& text, unsigned flags)
{
    if ((flags & 0xF) != MB_YESNO)
        return Application->MessageBox(text, texts::kCaption, flags);
    if (fill_the_rest_)
        return IDNO;
    bool same_for_rest = false;
    const int answer =
        Application->MessageBox(text + "\n" + position_text(offset_), texts::kCaption, flags, &same_for_rest);
    if (answer == IDNO)
        fill_the_rest_ = same_for_rest;
    return answer;
}

void WindowHost::set_progress(const std::string& text) { progress_->setCaption(text); }
void WindowHost::set_total(const std::string& text) { total_->setCaption(text); }
void WindowHost::process_messages() { Application->ProcessMessages(); }

std::string filled_text(std::uint64_t filled, const DamageCount& damage, const std::string* inputs)
{
    std::string text = "多数決に失敗した " + grouped(filled) + " バイトを 0xFF で埋めました。";
    for (int i = 0; i < damage.count(); ++i)
        text += "\n" + texts::lost_line(i, inputs[i], damage.lost(i));
    return text;
}
