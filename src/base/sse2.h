// QF_SSE2: 1 where the compiler may use SSE2 (every x86-64 build), with its
// intrinsics included; 0 elsewhere. The byte scans that have a sixteen-byte
// form (UTF-8, control characters, the JSON reader and writer) select it
// with this, and keep a portable form that gives the same results.
#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QF_SSE2 1
#else
#define QF_SSE2 0
#endif
