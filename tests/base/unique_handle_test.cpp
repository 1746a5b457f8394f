/*
 * Checks who closes a Windows handle, and when, as a UniqueHandle is destroyed, reset, moved from
 * or detached. The tests keep the raw handle value beside the holder and probe it through IsOpen()
 * afterwards. A closed value may be given out again by Windows, so no new handle may be created
 * between a close and its probe.
 */
#include "base/unique_handle.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <utility>

namespace {

using qel::handles::UniqueHandle;

// A closed handle is refused as Windows refuses it: FALSE with ERROR_INVALID_HANDLE.
bool IsOpen(HANDLE handle) {
  // Cleared first, so that the error read below can only come from SetEvent().
  SetLastError(ERROR_SUCCESS);
  if (SetEvent(handle))
    return true;
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  return false;
}

HANDLE NewEvent() {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_NE(event, nullptr);
  return event;
}

TEST(UniqueHandle, ClosesWhatItHoldsWhenItGoesAwayOrIsReset) {
  HANDLE first = NewEvent();
  {
    UniqueHandle held(first);
    EXPECT_TRUE(held);
    EXPECT_EQ(held.Get(), first);
    EXPECT_TRUE(IsOpen(first));
  }
  EXPECT_FALSE(IsOpen(first));

  // Both events exist before either is closed, so third cannot receive the value of second.
  HANDLE second = NewEvent(), third = NewEvent();
  UniqueHandle held(second);
  held.Reset(third);
  EXPECT_FALSE(IsOpen(second));
  EXPECT_TRUE(IsOpen(third));
  held.Reset();
  EXPECT_FALSE(held);
  EXPECT_FALSE(IsOpen(third));
}

TEST(UniqueHandle, AMoveHandsTheHandleOverAndClosesTheOneReplaced) {
  HANDLE first = NewEvent(), second = NewEvent();
  UniqueHandle a(first), b(second);
  b = std::move(a);
  // The source has to end up empty, or both holders would close the same handle.
  EXPECT_FALSE(a);
  EXPECT_EQ(b.Get(), first);
  EXPECT_FALSE(IsOpen(second));
  UniqueHandle c(std::move(b));
  EXPECT_FALSE(b);
  EXPECT_TRUE(IsOpen(first));
}

TEST(UniqueHandle, DetachGivesTheHandleUpOpen) {
  HANDLE event = NewEvent();
  {
    UniqueHandle held(event);
    EXPECT_EQ(held.Detach(), event);
    EXPECT_FALSE(held);
  }
  EXPECT_TRUE(IsOpen(event));
  // After Detach() the holder no longer closes the event, so the test does.
  EXPECT_TRUE(CloseHandle(event));
}

TEST(UniqueHandle, BothFailureValuesOfTheCreationCallsHoldNothing) {
  EXPECT_FALSE(UniqueHandle(nullptr));
  EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE));
  // CreateFileW's failure value: nothing to close, so nothing is closed.
  UniqueHandle file(CreateFileW(L"Z:\\no such folder\\no such file", GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_FALSE(file);
  // INVALID_HANDLE_VALUE is not kept as it came: Get() returns null for it, so callers have one
  // empty value to test for.
  EXPECT_EQ(file.Get(), nullptr);
}

}  // namespace
