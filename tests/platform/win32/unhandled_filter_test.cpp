#include <gtest/gtest.h>

#include <signal.h>

#include <windows.h>

namespace {

LONG WINAPI FirstFilter(PEXCEPTION_POINTERS) {
  return EXCEPTION_CONTINUE_SEARCH;
}
LONG WINAPI SecondFilter(PEXCEPTION_POINTERS) {
  return EXCEPTION_CONTINUE_SEARCH;
}

// Each filter set on a thread used to give it a fresh alternate signal stack and drop the last
// one; the thread keeps the stack it got with its first filter.
TEST(UnhandledFilter, AnotherFilterKeepsTheThreadsAlternateStack) {
  SetUnhandledExceptionFilter(FirstFilter);
  stack_t first{};
  ASSERT_EQ(sigaltstack(nullptr, &first), 0);
  EXPECT_FALSE(first.ss_flags & SS_DISABLE);
  EXPECT_GE(first.ss_size, size_t{64 * 1024});

  EXPECT_EQ(SetUnhandledExceptionFilter(SecondFilter), &FirstFilter);
  SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(FirstFilter);
  stack_t again{};
  ASSERT_EQ(sigaltstack(nullptr, &again), 0);
  EXPECT_EQ(again.ss_sp, first.ss_sp);
  EXPECT_EQ(again.ss_size, first.ss_size);
  SetUnhandledExceptionFilter(nullptr);
}

}  // namespace
