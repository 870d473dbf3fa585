#include "vote/processor.h"

bool isa_runs(Isa isa)
{
#if defined(__x86_64__) || defined(__i386__)
    // __builtin_cpu_supports also checks that the system saves the wide registers.
    __builtin_cpu_init();
    switch (isa) {
    case Isa::scalar: return true;
    case Isa::sse2: return __builtin_cpu_supports("sse2");
    case Isa::avx2: return __builtin_cpu_supports("avx2");
    case Isa::avx512bw: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    }
    return false;
#else
    return isa == Isa::scalar;
#endif
}
