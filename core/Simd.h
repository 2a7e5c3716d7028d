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
