// Which instruction sets the block and lane code may use.
#pragma once

// VELKO_SSE2 is 1 where the SSE2 paths are compiled in: every x86-64 build, unless the build
// defines VELKO_NO_SIMD to test the portable scalar code that other targets run. Both paths give
// the same samples bit for bit.
#if defined(__SSE2__) && !defined(VELKO_NO_SIMD)
#define VELKO_SSE2 1
#include <emmintrin.h>
#else
#define VELKO_SSE2 0
#endif

// VELKO_AVX2_DISPATCH is 1 where block code may also carry wider loops (AVX2, AVX-512 registers)
// chosen when the program runs (ka::cpuHasAvx2, ka::cpuHasWideRegisters); the SSE2 build stays
// the baseline every x86-64 processor runs.
#if VELKO_SSE2 && defined(__GNUC__) && defined(__x86_64__)
#define VELKO_AVX2_DISPATCH 1
#include <immintrin.h>
#else
#define VELKO_AVX2_DISPATCH 0
#endif
