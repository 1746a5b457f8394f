// The calling thread's return addresses, from the C library's stack walk.
#include <execinfo.h>
#include <windows.h>

#include <algorithm>

namespace {

constexpr int kMaxFrames = 128;

}  // namespace

// Not inlined: its return address is what finds its own frame on the walk.
EXTERN_C __attribute__((noinline)) USHORT WINAPI RtlCaptureStackBackTrace(ULONG frames_to_skip,
                                                                          ULONG frames_to_capture,
                                                                          PVOID* back_trace,
                                                                          ULONG* back_trace_hash) {
  if (!back_trace || frames_to_capture == 0)
    return 0;
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  // The walk starts with this function's own frame, or with frames above it when the C library's
  // walk is itself wrapped (the sanitizers put an interceptor between us and it): the first
  // frame that Windows reports is the one that returns into our caller.
  void* const into_caller = __builtin_return_address(0);
  int own = 0;
  while (own < count && frames[own] != into_caller)
    ++own;
  if (own == count)
    own = 1;  // not on the walk (cut short): frame 0 is ours, as without a wrapper
  const ULONG first = frames_to_skip + static_cast<ULONG>(own);
  if (count <= 0 || first >= static_cast<ULONG>(count))
    return 0;
  const ULONG n = std::min<ULONG>(frames_to_capture, static_cast<ULONG>(count) - first);
  ULONG hash = 0;
  for (ULONG i = 0; i < n; ++i) {
    back_trace[i] = frames[first + i];
    hash += static_cast<ULONG>(reinterpret_cast<uintptr_t>(frames[first + i]));
  }
  if (back_trace_hash)
    *back_trace_hash = hash;
  return static_cast<USHORT>(n);
}
