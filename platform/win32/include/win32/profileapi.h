// profileapi: the high-resolution performance counter.
#pragma once

#include "win32/base.h"

// Ticks of a monotonic clock and its ticks per second (fixed for the life of the process).
EXTERN_C BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);
EXTERN_C BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);
