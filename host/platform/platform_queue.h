// A serial queue: one worker thread runs the queue's work items one at a time, in the order they
// were submitted, together with the ticks of the queue's timer sources. Because everything on a
// queue runs on that one thread, nothing on it ever overlaps anything else on it.
//
// - async() submits an item and returns at once.
// - sync() submits an item and waits until it has run; called from the queue's own thread it
//   runs the item inline instead, so code already on the queue cannot deadlock on itself.
// - A TimerSource fires its handler on the queue's thread: first after the start delay, then
//   every interval. A tick that runs long delays the next one, which then runs once (missed ticks
//   are not queued up). The leeway is accepted and not used: ticks come as close to their time as
//   the worker can make them.
// - TimerSource::cancel() stops the timer; no tick starts after it returns. From any other
//   thread it also waits for a tick that is running at that moment to finish; from the queue's
//   own thread (a tick cancelling its own timer) it cannot wait and returns at once.
//
// Destroying a queue runs what was already submitted, then ends the worker. A queue may be
// destroyed from its own thread; the worker then finishes the remaining items by itself.
#ifndef QN_HOST_PLATFORM_PLATFORM_QUEUE_H
#define QN_HOST_PLATFORM_PLATFORM_QUEUE_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qn::gen::platform {

struct QueueState;
struct TimerState;

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue &) = delete;
  SerialQueue &operator=(const SerialQueue &) = delete;

  void async(std::function<void()> work);
  void sync(const std::function<void()> &work);
  // True on the queue's worker thread.
  bool is_current() const;
  const std::string &label() const;

 private:
  friend class TimerSource;
  std::shared_ptr<QueueState> state_;
};

class TimerSource {
 public:
  // A timer on the queue, made suspended: it fires only after set_timer() and resume().
  explicit TimerSource(SerialQueue &queue);
  ~TimerSource();  // cancels
  TimerSource(const TimerSource &) = delete;
  TimerSource &operator=(const TimerSource &) = delete;

  void set_event_handler(std::function<void()> handler);
  // First tick start_delay from now, then one per interval (an interval of 0 fires once).
  void set_timer(std::chrono::nanoseconds start_delay, std::chrono::nanoseconds interval,
                 std::chrono::nanoseconds leeway);
  void resume();
  void cancel();
  bool is_cancelled() const;
  // Ticks run so far.
  uint64_t ticks() const;

 private:
  std::shared_ptr<QueueState> queue_;
  std::shared_ptr<TimerState> state_;
};

// Sleeps the calling thread for the given number of microseconds.
void sleep_microseconds(uint64_t us);

}  // namespace qn::gen::platform

#endif
