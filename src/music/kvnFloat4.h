#pragma once

// Built twice on x86-64, for the base set and for AVX2, the better picked when the program loads:
// the compiler widens the plain loops to eight lanes in the AVX2 form. Fused multiply-add stays off
// in both, so every result is rounded as in the base form. The sanitizer builds keep one form: the
// loader picks the form before the thread sanitizer runs, and its picker must not be instrumented.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define KVN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KVN_VECTOR_CLONES
#endif
// The helpers of such a function, so that each of its forms carries its own copy.
#define KVN_VECTOR_INLINE __attribute__((always_inline)) inline

// Four floats as one value, through the compiler's vector extension: arithmetic works lane by
// lane with the same rounding as on single floats, and the compiler maps it to the vector
// instructions of whatever processor it builds for.
typedef float TFloat4 __attribute__((vector_size(16)));
typedef int TLanes4 __attribute__((vector_size(16)));

inline TFloat4 load4(const float* p)
{
    TFloat4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, TFloat4 v)
{
    __builtin_memcpy(p, &v, sizeof v);
}

// Eight lanes, for the loops whose sums run side by side: one instruction in the AVX2 form, two in
// the base form, with the same rounding either way.
typedef float TFloat8 __attribute__((vector_size(32)));
typedef int TLanes8 __attribute__((vector_size(32)));

// Eight-lane values live only inside the functions built twice (their helpers are always inlined),
// so no call passes one, and the compiler's note that such a call would differ between the base and
// the AVX form does not apply to the files that include this.
#pragma GCC diagnostic ignored "-Wpsabi"

KVN_VECTOR_INLINE TFloat8 load8(const float* p)
{
    TFloat8 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

KVN_VECTOR_INLINE void store8(float* p, TFloat8 v)
{
    __builtin_memcpy(p, &v, sizeof v);
}

// Rows become columns: lane l of v[r] becomes lane r of v[l].
inline void transpose4(TFloat4 (&v)[4])
{
    const TFloat4 t0 = __builtin_shuffle(v[0], v[1], TLanes4{0, 4, 1, 5});
    const TFloat4 t1 = __builtin_shuffle(v[2], v[3], TLanes4{0, 4, 1, 5});
    const TFloat4 t2 = __builtin_shuffle(v[0], v[1], TLanes4{2, 6, 3, 7});
    const TFloat4 t3 = __builtin_shuffle(v[2], v[3], TLanes4{2, 6, 3, 7});
    v[0] = __builtin_shuffle(t0, t1, TLanes4{0, 1, 4, 5});
    v[1] = __builtin_shuffle(t0, t1, TLanes4{2, 3, 6, 7});
    v[2] = __builtin_shuffle(t2, t3, TLanes4{0, 1, 4, 5});
    v[3] = __builtin_shuffle(t2, t3, TLanes4{2, 3, 6, 7});
}
