// profileapi: the high-resolution performance counter.
#pragma once

#include "win32/base.h"

// Ticks of a steady counter that never goes back; always TRUE on this system.
EXTERN_C BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);
// Ticks per second of that counter, fixed for the life of the system.
EXTERN_C BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);
