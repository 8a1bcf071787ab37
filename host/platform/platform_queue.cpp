#include "host/platform/platform_queue.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace qn::gen::platform {

using Clock = std::chrono::steady_clock;

struct TimerState {
  std::shared_ptr<std::function<void()>> handler;
  Clock::time_point next{};
  std::chrono::nanoseconds interval{0};
  bool scheduled = false;
  bool resumed = false;
  bool cancelled = false;
  uint64_t ticks = 0;
  bool active() const { return scheduled && resumed && !cancelled && handler; }
};

// Everything the worker touches, shared by the queue object, its timers and the worker itself,
// so that whichever goes last frees it.
struct QueueState {
  std::string label;
  std::mutex m;
  std::condition_variable wake;  // new work, a timer changed, or stopping
  std::condition_variable idle;  // a tick or a synchronous item finished
  std::deque<std::function<void()>> work;
  std::vector<std::shared_ptr<TimerState>> timers;
  const TimerState *running_timer = nullptr;
  bool stopping = false;
  std::thread thread;
  std::thread::id worker_id;
};

namespace {

void run_guarded(const std::function<void()> &f) {
  // A throwing item must not take the worker down with it; the queue goes on with the next.
  try {
    f();
  } catch (...) {
  }
}

void worker_loop(std::shared_ptr<QueueState> q) {
  pthread_setname_np(pthread_self(), q->label.substr(0, 15).c_str());
  std::unique_lock<std::mutex> lk(q->m);
  for (;;) {
    if (!q->work.empty()) {
      std::function<void()> item = std::move(q->work.front());
      q->work.pop_front();
      lk.unlock();
      run_guarded(item);
      item = nullptr;  // whatever the item captured goes before the lock is taken again
      lk.lock();
      continue;
    }
    if (q->stopping) break;

    std::shared_ptr<TimerState> due;
    for (const auto &t : q->timers)
      if (t->active() && (!due || t->next < due->next)) due = t;
    Clock::time_point now = Clock::now();
    if (due && due->next <= now) {
      q->running_timer = due.get();
      std::shared_ptr<std::function<void()>> handler = due->handler;
      ++due->ticks;
      if (due->interval.count() > 0) {
        // Ticks missed while the worker was busy collapse into this one.
        due->next += due->interval;
        if (due->next <= now) due->next = now + due->interval;
      } else {
        due->scheduled = false;
      }
      lk.unlock();
      run_guarded(*handler);
      handler.reset();
      lk.lock();
      q->running_timer = nullptr;
      q->idle.notify_all();
      continue;
    }
    if (due)
      q->wake.wait_until(lk, due->next);
    else
      q->wake.wait(lk);
  }
}

}  // namespace

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<QueueState>()) {
  state_->label = std::move(label);
  std::lock_guard<std::mutex> lk(state_->m);
  state_->thread = std::thread(worker_loop, state_);
  state_->worker_id = state_->thread.get_id();
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> lk(state_->m);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (is_current())
    state_->thread.detach();
  else
    state_->thread.join();
}

void SerialQueue::async(std::function<void()> work) {
  if (!work) return;
  // Signalled under the lock: once it is released, the item may run and may even destroy this
  // queue, so nothing of the queue is touched after that.
  std::lock_guard<std::mutex> lk(state_->m);
  state_->work.push_back(std::move(work));
  state_->wake.notify_all();
}

void SerialQueue::sync(const std::function<void()> &work) {
  if (!work) return;
  if (is_current()) {
    work();
    return;
  }
  bool done = false;
  QueueState *q = state_.get();
  async([q, &work, &done] {
    run_guarded(work);
    std::lock_guard<std::mutex> lk(q->m);
    done = true;
    q->idle.notify_all();
  });
  std::unique_lock<std::mutex> lk(q->m);
  q->idle.wait(lk, [&] { return done; });
}

bool SerialQueue::is_current() const { return std::this_thread::get_id() == state_->worker_id; }

const std::string &SerialQueue::label() const { return state_->label; }

TimerSource::TimerSource(SerialQueue &queue) : queue_(queue.state_), state_(std::make_shared<TimerState>()) {
  std::lock_guard<std::mutex> lk(queue_->m);
  queue_->timers.push_back(state_);
}

TimerSource::~TimerSource() { cancel(); }

void TimerSource::set_event_handler(std::function<void()> handler) {
  auto h = std::make_shared<std::function<void()>>(std::move(handler));
  {
    std::lock_guard<std::mutex> lk(queue_->m);
    state_->handler = std::move(h);
  }
  queue_->wake.notify_all();
}

void TimerSource::set_timer(std::chrono::nanoseconds start_delay, std::chrono::nanoseconds interval,
                            std::chrono::nanoseconds leeway) {
  (void)leeway;
  {
    std::lock_guard<std::mutex> lk(queue_->m);
    state_->next = Clock::now() + std::max(start_delay, std::chrono::nanoseconds(0));
    state_->interval = std::max(interval, std::chrono::nanoseconds(0));
    state_->scheduled = true;
  }
  queue_->wake.notify_all();
}

void TimerSource::resume() {
  {
    std::lock_guard<std::mutex> lk(queue_->m);
    state_->resumed = true;
  }
  queue_->wake.notify_all();
}

void TimerSource::cancel() {
  std::unique_lock<std::mutex> lk(queue_->m);
  if (!state_->cancelled) {
    state_->cancelled = true;
    auto &ts = queue_->timers;
    ts.erase(std::remove(ts.begin(), ts.end(), state_), ts.end());
  }
  if (std::this_thread::get_id() == queue_->worker_id) return;
  queue_->idle.wait(lk, [&] { return queue_->running_timer != state_.get(); });
}

bool TimerSource::is_cancelled() const {
  std::lock_guard<std::mutex> lk(queue_->m);
  return state_->cancelled;
}

uint64_t TimerSource::ticks() const {
  std::lock_guard<std::mutex> lk(queue_->m);
  return state_->ticks;
}

void sleep_microseconds(uint64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

}  // namespace qn::gen::platform
