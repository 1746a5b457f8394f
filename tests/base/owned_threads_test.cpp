#include "base/owned_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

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

// Finished jobs are joined and forgotten, so a group started many times holds only the threads
// still running; after a stop the group takes starts again. A job counts as running until its
// thread has marked itself finished, a little after its body's last step: the count is waited
// for, not read at once.
TEST(OwnedThreads, FinishedJobsAreReapedAndAStoppedGroupStartsAgain) {
  threads::Group group;
  std::atomic<int> jobs{0};
  for (int i = 0; i < 64; ++i)
    ASSERT_TRUE(threads::Start(group, "job", [&jobs](std::stop_token) { ++jobs; }));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (threads::Running(group) != 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "finished jobs are still held";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(jobs.load(), 64);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(threads::Start(group, "held", [released](std::stop_token) { released.wait(); }));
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

// Two stops at once: the one that finds the group already taken by the other returns only when
// that other has joined the thread, so no caller goes on while a thread of the group still runs.
TEST(OwnedThreads, AStopBesideAnotherReturnsOnlyOnceTheThreadsAreJoined) {
  threads::Group group;
  std::promise<void> saw_stop;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> ended{false};
  ASSERT_TRUE(threads::Start(group, "held", [&, released](std::stop_token stop) {
    threads::WaitFor(stop, std::chrono::hours(1));
    saw_stop.set_value();
    released.wait();
    ended = true;
  }));
  std::thread first([&] { threads::Stop(group); });
  saw_stop.get_future().wait();  // the first stop has taken the thread and is joining it

  std::atomic<bool> second_returned{false};
  std::atomic<bool> ended_when_second_returned{false};
  std::thread second([&] {
    threads::Stop(group);
    ended_when_second_returned = ended.load();
    second_returned = true;
  });
  // The thread is let go once the second stop is under way, or at once should it return first.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    {
      std::lock_guard lock(group.mutex);
      if (group.stopping == 2)
        break;
    }
    if (second_returned.load() || std::chrono::steady_clock::now() >= until)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  release.set_value();
  second.join();
  first.join();
  EXPECT_TRUE(ended_when_second_returned.load()) << "the second stop returned while it ran";
  EXPECT_EQ(threads::Running(group), 0u);
}

}  // namespace
