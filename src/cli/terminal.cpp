#include "terminal.h"

#include <algorithm>
#include <cstdio>

void error(const std::string& text)
{
    std::string lines;
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t nl = std::min(text.find('\n', from), text.size());
        lines += "trivot: " + text.substr(from, nl - from) + "\n";
        from = nl + 1;
    }
    std::fputs(lines.c_str(), stderr);
}
