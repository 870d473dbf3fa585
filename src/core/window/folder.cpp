#include "window/folder.h"

std::string directory_of(const std::string& path)
{
    // Searching the bytes is enough: UTF-8 never puts the byte "/" inside a
    // multi-byte character.
    const std::size_t sep = path.rfind('/');
    if (sep == std::string::npos)
        return {};
    if (sep == 0 || path[sep - 1] == '/')
        return path.substr(0, sep + 1);
    return path.substr(0, sep);
}
