// SPDX-License-Identifier: MIT
// Which instruction sets this processor runs, and the choice of a kernel's path that
// follows from it. The vote and the report's scan for differences choose the same
// way: every path the processor runs is kept for tests and benchmarks, and the work
// itself takes the widest.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <utility>

// The instruction sets the vectorised kernels are written for, plainest first.
enum class Isa { scalar, sse2, avx2, avx512bw };

// True when code built for isa runs here: the processor has the instructions and the
// system saves their registers. scalar always runs.
bool isa_runs(Isa isa);

// The paths of one kernel that this processor runs, plainest first. Path is a small
// struct of a name and function pointers (VotePath, DiffPath).
template <typename Path>
class PathChoice {
public:
    // candidates: each path with the instruction set it needs, plainest first; the
    // first is the scalar path.
    PathChoice(std::initializer_list<std::pair<Isa, Path>> candidates)
    {
        for (const auto& [isa, path] : candidates)
            if (count_ < paths_.size() && isa_runs(isa))
                paths_[count_++] = path;
    }

    std::span<const Path> runnable() const { return {paths_.data(), count_}; }
    const Path& widest() const { return paths_[count_ - 1]; }

private:
    std::array<Path, 4> paths_{};  // one per Isa
    std::size_t count_ = 0;
};
