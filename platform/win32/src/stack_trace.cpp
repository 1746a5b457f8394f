// The calling thread's return addresses, from the C library's stack walk.
#include <execinfo.h>
#include <windows.h>

#include <algorithm>

namespace {

constexpr int kMaxFrames = 128;

}  // namespace

EXTERN_C USHORT WINAPI RtlCaptureStackBackTrace(ULONG frames_to_skip, ULONG frames_to_capture,
                                                PVOID* back_trace, ULONG* back_trace_hash) {
  if (!back_trace || frames_to_capture == 0)
    return 0;
  void* frames[kMaxFrames];
  // Frame 0 is this function's own.
  const int count = backtrace(frames, kMaxFrames);
  const ULONG first = frames_to_skip + 1;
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
