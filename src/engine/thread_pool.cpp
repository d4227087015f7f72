// No floating-point arithmetic here; the pragma keeps every source of the
// engine under the same rule as the statistic: no fused multiply-add.
#include "../shared/fp_contract_off.h"

#include "thread_pool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace bexil {

namespace {
thread_local task_tally* latest_tally = nullptr;
}  // namespace

task_tally::task_tally() : previous_(latest_tally) { latest_tally = this; }

task_tally::~task_tally() { latest_tally = previous_; }

task_tally* task_tally::current() { return latest_tally; }

void task_tally::start(std::size_t tasks) {
  done_.store(0, std::memory_order_relaxed);
  total_.store(tasks, std::memory_order_relaxed);
}

unsigned worker_count(std::size_t tasks, unsigned threads) {
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(tasks, threads)));
}

unsigned threads_for(double work, double least, unsigned threads) {
  const double affordable = std::floor(work / least);
  if (!(affordable >= 1.0)) return 1;
  return affordable < double(threads) ? static_cast<unsigned>(affordable) : threads;
}

namespace {

void run_on_calling_thread(std::size_t tasks, const engine_poll& poll,
                           const task_body& body, const task_prepare& prepare) {
  std::atomic<bool> flag(false);
  stop_signal stop(flag, &poll);
  for (std::size_t t = 0; t < tasks; ++t) {
    if (stop.requested()) break;
    if (prepare) prepare(t);
    body(t, 0, stop);
  }
  if (flag.load()) throw engine_interrupted();
}

// What the workers share with the calling thread.
struct crew {
  explicit crew(std::size_t prepared_at_start) : prepared(prepared_at_start) {}

  // Wakes the workers waiting for a task to be prepared, to stop.
  void halt() {
    stop.store(true);
    std::lock_guard<std::mutex> lock(mutex);
    ready.notify_all();
  }

  std::atomic<bool> stop{false};
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> prepared;  // tasks below it may start
  std::mutex mutex;
  std::condition_variable done;
  std::condition_variable ready;
  unsigned running = 0;               // guarded by mutex
  std::exception_ptr failure;         // guarded by mutex
};

void work(crew& c, std::size_t tasks, unsigned worker, const task_body& body) {
  stop_signal stop(c.stop, nullptr);
  try {
    for (;;) {
      if (c.stop.load(std::memory_order_relaxed)) break;
      const std::size_t t = c.next.fetch_add(1);
      if (t >= tasks) break;
      if (c.prepared.load(std::memory_order_acquire) <= t) {
        std::unique_lock<std::mutex> lock(c.mutex);
        c.ready.wait(lock, [&] {
          return c.prepared.load(std::memory_order_acquire) > t || c.stop.load();
        });
        if (c.stop.load()) break;
      }
      body(t, worker, stop);
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.failure) c.failure = std::current_exception();
    c.stop.store(true);
    c.ready.notify_all();
  }
  std::lock_guard<std::mutex> lock(c.mutex);
  --c.running;
  c.done.notify_one();
}

// The calling thread prepares the tasks in order, asking the poll every
// 20 ms, until all are prepared or the work stops.
void prepare_tasks(crew& c, std::size_t tasks, const engine_poll& poll,
                   const task_prepare& prepare, bool& interrupted,
                   std::exception_ptr& failure) {
  auto next_poll = std::chrono::steady_clock::now();
  for (std::size_t t = 0; t < tasks && !c.stop.load(); ++t) {
    try {
      if (poll && std::chrono::steady_clock::now() >= next_poll) {
        next_poll += std::chrono::milliseconds(20);
        if (poll()) {
          interrupted = true;
          c.halt();
          return;
        }
      }
      prepare(t);
    } catch (...) {
      failure = std::current_exception();
      c.halt();
      return;
    }
    c.prepared.store(t + 1, std::memory_order_release);
    std::lock_guard<std::mutex> lock(c.mutex);
    c.ready.notify_all();
  }
}

// Once every task is prepared, the calling thread is worker 0: it takes
// tasks like the others, and its stop signal asks the poll as it goes.
void take_tasks_here(crew& c, std::size_t tasks, const engine_poll& poll,
                     const task_body& body, bool& interrupted,
                     std::exception_ptr& failure) {
  const engine_poll watched = [&] {
    if (poll && poll()) interrupted = true;
    return interrupted;
  };
  stop_signal stop(c.stop, &watched);
  try {
    for (;;) {
      if (stop.requested()) break;
      const std::size_t t = c.next.fetch_add(1);
      if (t >= tasks) break;
      body(t, 0, stop);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (interrupted || failure) c.halt();
}

}  // namespace

void run_tasks(std::size_t tasks, unsigned threads, const engine_poll& poll,
               const task_body& given_body, const task_prepare& prepare) {
  // An interrupt already pending stops even work too short to reach a poll.
  if (poll && poll()) throw engine_interrupted();
  task_tally* const tally = task_tally::current();
  if (tally) tally->start(tasks);
  const task_body counted = [&](std::size_t t, unsigned worker, stop_signal& stop) {
    given_body(t, worker, stop);
    tally->finished();
  };
  const task_body& body = tally ? counted : given_body;
  const unsigned workers = worker_count(tasks, threads);
  if (workers == 1) {
    run_on_calling_thread(tasks, poll, body, prepare);
    return;
  }
  crew c(prepare ? 0 : tasks);
  std::vector<std::thread> pool;
  // Of the calling thread: starting a thread, a prepare, its own tasks, the
  // poll.
  std::exception_ptr own_failure;
  try {
    pool.reserve(workers - 1);
    for (unsigned w = 1; w < workers; ++w) {
      {
        std::lock_guard<std::mutex> lock(c.mutex);
        ++c.running;
      }
      try {
        pool.emplace_back(work, std::ref(c), tasks, w, std::cref(body));
      } catch (...) {
        std::lock_guard<std::mutex> lock(c.mutex);
        --c.running;
        throw;
      }
    }
  } catch (...) {
    own_failure = std::current_exception();
    c.halt();
  }
  bool interrupted = false;
  if (prepare && !own_failure) {
    prepare_tasks(c, tasks, poll, prepare, interrupted, own_failure);
  }
  if (!interrupted && !own_failure) {
    take_tasks_here(c, tasks, poll, body, interrupted, own_failure);
  }
  {
    std::unique_lock<std::mutex> lock(c.mutex);
    while (c.running > 0) {
      c.done.wait_for(lock, std::chrono::milliseconds(20));
      if (!interrupted && !own_failure && c.running > 0 && poll) {
        lock.unlock();
        try {
          interrupted = poll();
        } catch (...) {
          if (!own_failure) own_failure = std::current_exception();
          c.stop.store(true);
          c.ready.notify_all();
        }
        lock.lock();
        if (interrupted) {
          c.stop.store(true);
          c.ready.notify_all();
        }
      }
    }
  }
  for (std::thread& t : pool) t.join();
  if (own_failure) std::rethrow_exception(own_failure);
  if (c.failure) std::rethrow_exception(c.failure);
  if (interrupted) throw engine_interrupted();
}

}  // namespace bexil
