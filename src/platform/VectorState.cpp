/*
 * Clears the upper register halves with the AVX instruction, which only zeroUpper() is compiled
 * for, and reaches it only after a processor check at run time.
 */
#include "platform/VectorState.h"

namespace kvn::platform {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

namespace {

__attribute__((target("avx"))) void zeroUpper()
{
    __builtin_ia32_vzeroupper();
}

bool hasAvx()
{
    static const bool has = __builtin_cpu_supports("avx");
    return has;
}

} // namespace

void clearUpperVectorState()
{
    if (hasAvx())
        zeroUpper();
}

#else

void clearUpperVectorState() {}

#endif

} // namespace kvn::platform
