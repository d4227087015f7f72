// No floating-point arithmetic here; the pragma keeps every source of the
// engine under the same rule as the statistic: no fused multiply-add.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "thread_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// At least 1, even for no tasks or no threads, and never more workers than tasks: 3 tasks on 8
// threads give 3.
unsigned worker_count(std::size_t tasks, unsigned threads) {
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(tasks, threads)));
}

namespace {

void run_on_calling_thread(std::size_t tasks, const engine_poll& poll,
                           const task_body& body) {
  std::atomic<bool> flag(false);
  stop_signal stop(flag, &poll);
  for (std::size_t t = 0; t < tasks; ++t) {
    if (stop.requested()) break;
    body(t, 0, stop);
  }
  // Checked after the loop too, so a flag set during the last task still throws.
  if (flag.load()) throw engine_interrupted();
}

// What the workers share with the calling thread.
struct crew {
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable done;
  unsigned running = 0;               // guarded by mutex
  std::exception_ptr failure;         // guarded by mutex
};

// Takes task indices from the shared counter until none is left or a stop is set. An exception
// leaving a thread's function would end the process, so the first one is kept for run_tasks to
// rethrow.
void work(crew& c, std::size_t tasks, unsigned worker, const task_body& body) {
  stop_signal stop(c.stop, nullptr);
  try {
    for (;;) {
      if (c.stop.load(std::memory_order_relaxed)) break;
      const std::size_t t = c.next.fetch_add(1);
      if (t >= tasks) break;
      body(t, worker, stop);
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.failure) c.failure = std::current_exception();
    c.stop.store(true);
  }
  std::lock_guard<std::mutex> lock(c.mutex);
  --c.running;
  c.done.notify_one();
}

}  // namespace

void run_tasks(std::size_t tasks, unsigned threads, const engine_poll& poll,
               const task_body& body) {
  // An interrupt already pending stops even work too short to reach a poll.
  if (poll && poll()) throw engine_interrupted();
  const unsigned workers = worker_count(tasks, threads);
  if (workers == 1) {
    run_on_calling_thread(tasks, poll, body);
    return;
  }
  crew c;
  std::vector<std::thread> pool;
  std::exception_ptr own_failure;  // of the calling thread: starting a thread, the poll
  try {
    pool.reserve(workers);
    for (unsigned w = 0; w < workers; ++w) {
      {
        // Counted before the thread starts: a worker that finished at once would otherwise take
        // the unsigned count below zero.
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
    // Threads already started refer to c and body, so they are told to stop and still joined
    // below; destroying a joinable std::thread calls std::terminate.
    c.stop.store(true);
  }
  bool interrupted = false;
  {
    std::unique_lock<std::mutex> lock(c.mutex);
    while (c.running > 0) {
      // Wakes when a worker ends, or after 20 ms to ask the poll; the loop rechecks running, so a
      // spurious wake-up does no harm.
      c.done.wait_for(lock, std::chrono::milliseconds(20));
      if (!interrupted && !own_failure && c.running > 0 && poll) {
        // The poll runs without the mutex, which workers need to record a failure or sign off.
        lock.unlock();
        try {
          interrupted = poll();
        } catch (...) {
          if (!own_failure) own_failure = std::current_exception();
          c.stop.store(true);
        }
        lock.lock();
        if (interrupted) c.stop.store(true);
      }
    }
  }
  for (std::thread& t : pool) t.join();
  // The calling thread's own failure comes first, then a worker's, then the interrupt. After the
  // joins c.failure needs no lock.
  if (own_failure) std::rethrow_exception(own_failure);
  if (c.failure) std::rethrow_exception(c.failure);
  if (interrupted) throw engine_interrupted();
}
