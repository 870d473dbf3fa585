/*
 * Maps a drop count and three emptiness flags to field indices by fixed cases, and touches no
 * field itself.
 */
#include "window/drop.h"

std::optional<std::vector<int>> drop_targets(std::size_t count, const std::array<bool, 3>& empty)
{
    switch (count) {
    case 0:
        return std::vector<int>{};
    case 1:
        for (int i = 0; i < 3; ++i)
            if (empty[i])
                return std::vector<int>{i};
        return std::vector<int>{0};
    case 2:
        if (empty[1] && empty[2])
            return std::vector<int>{1, 2};
        if (empty[0] && empty[2])
            return std::vector<int>{0, 2};
        // Fewer than two empty fields also end here, so names already present get replaced.
        return std::vector<int>{0, 1};
    case 3:
        return std::vector<int>{0, 1, 2};
    default:
        return std::nullopt;
    }
}
