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

// The shuffles below pick lanes by constant index, 0 to N-1 from the first vector and N to 2N-1
// from the second; both compilers turn them into the same lane moves, and a move never touches the
// bits of a lane.

// The first halves of a and b side by side, and their second halves.
KVN_VECTOR_INLINE TFloat8 lowHalves8(TFloat8 a, TFloat8 b)
{
    return __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11);
}

KVN_VECTOR_INLINE TFloat8 highHalves8(TFloat8 a, TFloat8 b)
{
    return __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
}

// The lanes in reverse order.
KVN_VECTOR_INLINE TFloat8 reversed8(TFloat8 v)
{
    return __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
}

// The even lanes of lo then hi, and the odd ones: samples 0, 2, 4, 6 and 1, 3, 5, 7 of eight.
KVN_VECTOR_INLINE void deinterleave4(TFloat4 lo, TFloat4 hi, TFloat4& even, TFloat4& odd)
{
    even = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
    odd = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
}

// Rows become columns: lane l of v[r] becomes lane r of v[l].
inline void transpose4(TFloat4 (&v)[4])
{
    const TFloat4 t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5);
    const TFloat4 t1 = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
    const TFloat4 t2 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
    const TFloat4 t3 = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
    v[0] = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
    v[1] = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
    v[2] = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
    v[3] = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
}

// Rows become columns: lane l of v[r] becomes lane r of v[l].
KVN_VECTOR_INLINE void transpose8(TFloat8 (&v)[8])
{
    TFloat8 t[8], u[8];
    for (int r = 0; r < 8; r += 2) {
        t[r] = __builtin_shufflevector(v[r], v[r + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[r + 1] = __builtin_shufflevector(v[r], v[r + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int r = 0; r < 8; r += 4) {
        u[r] = __builtin_shufflevector(t[r], t[r + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[r + 1] = __builtin_shufflevector(t[r], t[r + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[r + 2] = __builtin_shufflevector(t[r + 1], t[r + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[r + 3] = __builtin_shufflevector(t[r + 1], t[r + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int c = 0; c < 4; ++c) {
        v[c] = lowHalves8(u[c], u[c + 4]);
        v[c + 4] = highHalves8(u[c], u[c + 4]);
    }
}

// Rows become columns within each half: lane l of v[r] becomes lane r of the half l / 4 of
// v[l % 4].
KVN_VECTOR_INLINE void transposeHalves(TFloat8 (&v)[4])
{
    const TFloat8 t0 = __builtin_shufflevector(v[0], v[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const TFloat8 t1 = __builtin_shufflevector(v[2], v[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const TFloat8 t2 = __builtin_shufflevector(v[0], v[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const TFloat8 t3 = __builtin_shufflevector(v[2], v[3], 2, 10, 3, 11, 6, 14, 7, 15);
    v[0] = __builtin_shufflevector(t0, t1, 0, 1, 8, 9, 4, 5, 12, 13);
    v[1] = __builtin_shufflevector(t0, t1, 2, 3, 10, 11, 6, 7, 14, 15);
    v[2] = __builtin_shufflevector(t2, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    v[3] = __builtin_shufflevector(t2, t3, 2, 3, 10, 11, 6, 7, 14, 15);
}

// Sixteen floats lo, hi holding eight complex numbers (real, imaginary, real, ...) split into their
// real and imaginary parts. Each part comes in the lane order the two halves of the vectors leave:
// numbers 0, 1, 4, 5, 2, 3, 6, 7.
KVN_VECTOR_INLINE void deinterleave8(TFloat8 lo, TFloat8 hi, TFloat8& re, TFloat8& im)
{
    re = __builtin_shufflevector(lo, hi, 0, 2, 8, 10, 4, 6, 12, 14);
    im = __builtin_shufflevector(lo, hi, 1, 3, 9, 11, 5, 7, 13, 15);
}
