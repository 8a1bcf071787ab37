// The serial queue: order, synchronous calls (inline from the queue's own thread), timers whose
// ticks never overlap, and cancelling that waits for a running tick.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/platform/platform_queue.h"

namespace plat = qn::gen::platform;
using namespace std::chrono_literals;

namespace {

// Checks a serial queue and its timers from two sides: the test's thread submits work and waits,
// and the queue's thread runs it. Plain variables can be shared where sync() orders the accesses,
// since it returns only after the earlier items and its own have ended; elsewhere atomics or a
// mutex are used. Timers take a handler and a schedule, fire only after resume(), and are
// cancelled before their final tick count is read.
TEST(SerialQueue, RunsItemsInOrderOnOneThread) {
  plat::SerialQueue q("order");
  std::vector<int> seen;
  std::thread::id worker;
  std::atomic<bool> other_thread{false};
  for (int i = 0; i < 100; ++i)
    q.async([&, i] {
      if (i == 0) worker = std::this_thread::get_id();
      if (std::this_thread::get_id() != worker) other_thread = true;
      seen.push_back(i);
    });
  // An empty sync() serves as a barrier: once it returns, the 100 items have run and seen can be
  // read here.
  q.sync([] {});
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_FALSE(other_thread);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_EQ(q.label(), "order");
}

TEST(SerialQueue, SyncWaitsAndRunsInlineFromTheQueue) {
  plat::SerialQueue q("sync");
  bool ran = false, inner = false, current = false;
  q.sync([&] {
    ran = true;
    current = q.is_current();
    // A sync call from the queue's own thread runs at once instead of waiting for itself.
    q.sync([&] { inner = true; });
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(inner);
  EXPECT_TRUE(current);
  EXPECT_FALSE(q.is_current());
}

TEST(SerialQueue, SyncComesAfterEarlierItems) {
  plat::SerialQueue q("after");
  std::atomic<int> done{0};
  q.async([&] {
    // The pause keeps the item busy while sync() is called; a result of 0 would mean that sync()
    // overtook it.
    std::this_thread::sleep_for(20ms);
    done = 1;
  });
  int seen = -1;
  q.sync([&] { seen = done.load(); });
  EXPECT_EQ(seen, 1);
}

TEST(SerialQueue, AThrowingItemDoesNotStopTheQueue) {
  plat::SerialQueue q("throw");
  // An int is thrown, not a std::exception, so the queue must catch any type; an exception leaving
  // its thread would end the program.
  q.async([] { throw 1; });
  bool ran = false;
  q.sync([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(SerialQueue, DestroyingRunsWhatWasSubmitted) {
  // Declared outside the block because items still waiting when the queue is destroyed run in its
  // destructor and use it.
  std::atomic<int> n{0};
  {
    plat::SerialQueue q("drain");
    for (int i = 0; i < 50; ++i) q.async([&] { ++n; });
  }
  EXPECT_EQ(n.load(), 50);
}

TEST(SerialQueue, ItMayBeDestroyedFromItsOwnThread) {
  // The shared pointer lets the item hold the owner of the queue and destroy the queue by
  // resetting the inner pointer.
  auto q = std::make_shared<std::unique_ptr<plat::SerialQueue>>(std::make_unique<plat::SerialQueue>("self"));
  std::atomic<bool> later{false};
  std::mutex m;
  std::condition_variable cv;
  bool gone = false;
  plat::SerialQueue *raw = q->get();
  raw->async([q, &later, &m, &cv, &gone] {
    // This item is still waiting when the queue object goes, and it must run all the same.
    q->get()->async([&later] { later = true; });
    q->reset();  // the queue goes while this item runs on its thread
    std::lock_guard<std::mutex> lk(m);
    gone = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(m);
  // The predicate is tested before waiting, so a notice sent earlier is not missed.
  ASSERT_TRUE(cv.wait_for(lk, 5s, [&] { return gone; }));
  lk.unlock();
  // The second item can start only after the one that set gone has ended, hence a further wait,
  // limited to 500 rounds.
  for (int i = 0; i < 500 && !later; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(later);
}

TEST(TimerSource, FiresOnTheQueueOnlyWhenResumed) {
  plat::SerialQueue q("timer");
  plat::TimerSource t(q);
  std::atomic<int> ticks{0};
  std::atomic<bool> on_queue{true};
  t.set_event_handler([&] {
    if (!q.is_current()) on_queue = false;
    ++ticks;
  });
  t.set_timer(0ns, 1ms, 5ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks.load(), 0);  // still suspended
  t.resume();
  for (int i = 0; i < 2000 && ticks < 5; ++i) std::this_thread::sleep_for(1ms);
  t.cancel();
  EXPECT_GE(ticks.load(), 5);
  EXPECT_TRUE(on_queue);
  // Read after cancel(), so a later tick would show as a difference below.
  int after = ticks.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks.load(), after);
  EXPECT_TRUE(t.is_cancelled());
  EXPECT_EQ(t.ticks(), static_cast<uint64_t>(after));
}

TEST(TimerSource, TicksNeverOverlapEachOtherOrWork) {
  plat::SerialQueue q("overlap");
  plat::TimerSource a(q), b(q);
  std::atomic<int> inside{0}, most{0}, ticks{0};
  // inside counts the handlers running at one moment and most keeps the peak, which stays at 1
  // only if both timers and the plain items take turns.
  auto handler = [&] {
    int now = ++inside;
    if (now > most) most = now;
    std::this_thread::sleep_for(3ms);  // longer than the interval
    ++ticks;
    --inside;
  };
  a.set_event_handler(handler);
  b.set_event_handler(handler);
  a.set_timer(0ns, 1ms, 0ns);
  b.set_timer(0ns, 1ms, 0ns);
  a.resume();
  b.resume();
  for (int i = 0; i < 20; ++i) q.async(handler);
  // The plain items give at most 20 of the 40 counts, so at least 20 come from the timers.
  for (int i = 0; i < 2000 && ticks < 40; ++i) std::this_thread::sleep_for(1ms);
  a.cancel();
  b.cancel();
  EXPECT_GE(ticks.load(), 40);
  EXPECT_EQ(most.load(), 1);
}

TEST(TimerSource, CancelWaitsForTheRunningTick) {
  plat::SerialQueue q("cancel");
  plat::TimerSource t(q);
  std::atomic<bool> started{false}, finished{false};
  std::atomic<int> ticks{0};
  t.set_event_handler([&] {
    ++ticks;
    started = true;
    // Long enough for cancel() to arrive while the tick is running; a cancel() that did not wait
    // would find finished still false.
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  t.set_timer(0ns, 1ms, 0ns);
  t.resume();
  while (!started) std::this_thread::sleep_for(1ms);
  t.cancel();
  EXPECT_TRUE(finished);  // cancel returned only after the tick had ended
  int after = ticks.load();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ticks.load(), after);
}

TEST(TimerSource, ATickMayCancelItsOwnTimer) {
  plat::SerialQueue q("own");
  plat::TimerSource t(q);
  std::atomic<int> ticks{0};
  t.set_event_handler([&] {
    if (++ticks == 3) t.cancel();  // from the queue's thread: returns at once
  });
  t.set_timer(0ns, 1ms, 0ns);
  t.resume();
  for (int i = 0; i < 2000 && !t.is_cancelled(); ++i) std::this_thread::sleep_for(1ms);
  // Ten intervals pass, so a tick after the third would raise the count to 4.
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ticks.load(), 3);
}

TEST(TimerSource, OneShotWithZeroInterval) {
  plat::SerialQueue q("once");
  plat::TimerSource t(q);
  std::atomic<int> ticks{0};
  t.set_event_handler([&] { ++ticks; });
  // An interval of 0 means one shot, not a repeat without pause; the 30 ms below leave time for a
  // wrong second tick.
  t.set_timer(2ms, 0ns, 0ns);
  t.resume();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ticks.load(), 1);
}

}  // namespace
