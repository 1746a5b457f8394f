// What the port needs of the compiler beyond standard C++: a printf-format check, the calling
// function's return address, a function kept out of line or one with its calls all in line, the
// spin-wait pause, the time-stamp counter, whether structured-exception blocks exist, and AVX2 code
// with its processor check. MSVC and GCC spell each differently; this header is the only place that
// knows both spellings, so no other file of the port writes a compiler's built-in or attribute.
// Byte swaps are the runtime's (rex/byte_swap.h), bit tricks the standard's (<bit>).
#pragma once

#include <cstdint>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

// Marks a function that may use AVX2 instructions; callers check CpuHasAvx2 first. MSVC
// compiles any intrinsic without a per-function target.
#if defined(_MSC_VER)
#define QEL_TARGET_AVX2
#else
#define QEL_TARGET_AVX2 __attribute__((target("avx2")))
#endif

// Keeps a function out of line: a hot caller's rare path then costs it no registers.
#if defined(_MSC_VER)
#define QEL_NOINLINE __declspec(noinline)
#else
#define QEL_NOINLINE __attribute__((noinline))
#endif

// Inlines every call in a function's body that can be (recursively), whatever the compiler's
// estimate of their size: a hot loop built of small handlers then has them all in line, also
// where the loop is compiled for AVX2 and they are not. Functions that must stay calls are
// marked QEL_NOINLINE. MSVC has no such attribute and leaves it to its own estimate.
#if defined(_MSC_VER)
#define QEL_FLATTEN
#else
#define QEL_FLATTEN __attribute__((flatten))
#endif

// Marks a printf-style function for the format check: the format is parameter f, the arguments
// start at parameter a (both counted from 1). MSVC checks only its own CRT's functions.
// MinGW's "printf" means the old msvcrt's dialect, without %zu and %llu; the universal C runtime
// the program runs on has the C99 formats, which GCC calls gnu_printf.
#if defined(_MSC_VER)
#define QEL_PRINTF_FORMAT(f, a)
#elif defined(__MINGW32__)
#define QEL_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define QEL_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

// The return address of the function in which the macro is written.
#if defined(_MSC_VER)
#define QEL_RETURN_ADDRESS() _ReturnAddress()
#else
#define QEL_RETURN_ADDRESS() __builtin_return_address(0)
#endif

// 1 where the compiler has __try / __except blocks. GCC has none, also when it targets Windows:
// there the guarded block is built by hand.
#if defined(_MSC_VER)
#define QEL_STRUCTURED_EXCEPTIONS 1
#else
#define QEL_STRUCTURED_EXCEPTIONS 0
#endif

namespace qel::compiler {

// Between two reads of a word that another thread will change: the x86 pause hint, which keeps
// the spinning core from flooding the memory bus and lets its sibling hyper-thread run.
inline void SpinPause() {
#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
  _mm_pause();
#elif defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The processor's time-stamp counter.
inline uint64_t ReadCycleCounter() {
#if defined(_MSC_VER)
  return __rdtsc();
#else
  return __builtin_ia32_rdtsc();
#endif
}

// Whether the processor and the operating system run AVX2 instructions.
inline bool CpuHasAvx2() {
#if defined(_MSC_VER)
  int regs[4];
  __cpuid(regs, 1);
  const bool osSavesYmm = (regs[2] & (1 << 27)) != 0 && (_xgetbv(0) & 6) == 6;
  __cpuidex(regs, 7, 0);
  return osSavesYmm && (regs[1] & (1 << 5)) != 0;
#elif defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace qel::compiler
