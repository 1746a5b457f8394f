// RtlCaptureStackBackTrace starts where Windows starts it: at the return address into its caller,
// whatever wraps the C library's stack walk (the sanitizers put an interceptor frame of their own
// on it), and a skip counts from there.
#include <gtest/gtest.h>
#include <windows.h>

namespace {

// Captures from a frame of its own; returns_to is where it returns to, as the compiler knows it.
[[gnu::noinline]] USHORT Capture(ULONG skip, void* (&frames)[4], void*& returns_to) {
  returns_to = __builtin_extract_return_addr(__builtin_return_address(0));
  const USHORT count = RtlCaptureStackBackTrace(skip, 4, frames, nullptr);
  asm volatile("" ::: "memory");  // keeps the capture from becoming a tail call
  return count;
}

TEST(Win32StackTrace, TheWalkStartsInTheCallerAndSkipsCountFromIt) {
  void* frames[4] = {};
  void* returns_to = nullptr;
  ASSERT_GE(Capture(0, frames, returns_to), 2u);
  EXPECT_NE(frames[0], returns_to);  // inside Capture, after its call
  EXPECT_EQ(frames[1], returns_to);

  void* skipped[4] = {};
  ASSERT_GE(Capture(1, skipped, returns_to), 1u);
  EXPECT_EQ(skipped[0], returns_to);
}

}  // namespace
