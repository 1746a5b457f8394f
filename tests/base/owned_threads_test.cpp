#include "base/owned_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

using namespace std::chrono_literals;
namespace threads = qel::threads;

// A thread waiting an hour is woken by the stop and joined: the stop returns only after the body
// has seen it.
TEST(OwnedThreads, StopWakesAWaitingThreadAndJoinsIt) {
  threads::Group group;
  std::atomic<bool> saw_stop{false};
  std::promise<void> waiting;
  ASSERT_TRUE(threads::Start(group, "test", [&](std::stop_token stop) {
    waiting.set_value();
    saw_stop = !threads::WaitFor(stop, std::chrono::hours(1));
  }));
  waiting.get_future().wait();
  threads::Stop(group);
  EXPECT_TRUE(saw_stop.load());
  EXPECT_EQ(threads::Running(group), 0u);
}

// Finished jobs are joined at the next start, so a group started many times holds only the
// threads still running; after a stop the group takes starts again.
TEST(OwnedThreads, FinishedJobsAreReapedAndAStoppedGroupStartsAgain) {
  threads::Group group;
  for (int i = 0; i < 64; ++i) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    ASSERT_TRUE(threads::Start(group, "job", [&done](std::stop_token) { done.set_value(); }));
    finished.wait();
  }
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(threads::Start(group, "held", [released](std::stop_token) { released.wait(); }));
  // The 64 finished jobs go at this start at the latest; the held one and this one remain.
  ASSERT_TRUE(threads::Start(group, "held", [released](std::stop_token) { released.wait(); }));
  EXPECT_EQ(threads::Running(group), 2u);
  release.set_value();
  threads::Stop(group);
  EXPECT_EQ(threads::Running(group), 0u);
  std::atomic<bool> ran{false};
  ASSERT_TRUE(threads::Start(group, "again", [&](std::stop_token) { ran = true; }));
  threads::Stop(group);
  EXPECT_TRUE(ran.load());
}

// A thread of the group may stop its own group (a module's stop reached from its own thread):
// the others are joined and it is not waited for.
TEST(OwnedThreads, AThreadStoppingItsOwnGroupDoesNotWaitForItself) {
  threads::Group group;
  std::promise<void> other_waiting;
  std::atomic<bool> other_stopped{false};
  ASSERT_TRUE(threads::Start(group, "other", [&](std::stop_token stop) {
    other_waiting.set_value();
    other_stopped = !threads::WaitFor(stop, std::chrono::hours(1));
  }));
  other_waiting.get_future().wait();
  std::promise<void> stopped;
  ASSERT_TRUE(threads::Start(group, "self", [&](std::stop_token) {
    threads::Stop(group);
    stopped.set_value();
  }));
  stopped.get_future().wait();
  EXPECT_TRUE(other_stopped.load());
}

}  // namespace
