// Tasks spread over worker threads, with the caller's interrupt poll asked
// only from the calling thread. Plain C++, no R.
#ifndef BEXIL_THREAD_POOL_H
#define BEXIL_THREAD_POOL_H

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>

namespace bexil {

// Asked from the calling thread whether the work should be abandoned.
using engine_poll = std::function<bool()>;

// Thrown on the calling thread once the poll has answered true and every
// worker has ended.
class engine_interrupted : public std::exception {
public:
  const char* what() const noexcept override { return "computation interrupted"; }
};

// What a task asks, about every millisecond of its work, to learn whether
// to give up. On the calling thread it asks the poll as well; on a worker
// it only reads the flag that the calling thread or a failing worker sets.
class stop_signal {
public:
  stop_signal(std::atomic<bool>& flag, const engine_poll* poll)
      : flag_(flag), poll_(poll) {}
  bool requested() {
    if (poll_ && *poll_ && (*poll_)()) flag_.store(true);
    return flag_.load(std::memory_order_relaxed);
  }

private:
  std::atomic<bool>& flag_;
  const engine_poll* poll_;
};

// Task t of `tasks` runs as body(t, worker, stop), worker below
// worker_count(tasks, threads); one worker runs its tasks one after another.
using task_body = std::function<void(std::size_t task, unsigned worker, stop_signal& stop)>;

unsigned worker_count(std::size_t tasks, unsigned threads);

// At most `threads`, and no more than one for each `least` of `work`, but at
// least one: starting a thread costs tens of microseconds, more than a small
// share of small work gains from it.
unsigned threads_for(double work, double least, unsigned threads);

// Work that only the calling thread may do before task t can start, such as
// drawing its random numbers from a generator that is not thread-safe.
using task_prepare = std::function<void(std::size_t task)>;

// Counts the tasks of the run_tasks() calls that the thread which made it
// makes while it lives, for a report of progress from that thread's poll:
// each call sets total() to its tasks and done() to 0, and done() rises as
// tasks end on any thread. Tallies nest; the latest made on a thread counts.
class task_tally {
public:
  task_tally();
  ~task_tally();
  task_tally(const task_tally&) = delete;
  task_tally& operator=(const task_tally&) = delete;

  std::size_t done() const { return done_.load(std::memory_order_relaxed); }
  std::size_t total() const { return total_.load(std::memory_order_relaxed); }

  // The calling thread's latest tally, or nullptr.
  static task_tally* current();
  void start(std::size_t tasks);
  void finished() { done_.fetch_add(1, std::memory_order_relaxed); }

private:
  std::atomic<std::size_t> done_{0}, total_{0};
  task_tally* previous_;
};

// Runs every task unless stopped. With one worker the tasks run on the calling
// thread, each after its prepare; otherwise the calling thread first runs
// prepare(0), prepare(1), ... in order while the other workers, on threads of
// their own, take the tasks prepared (task t once prepare(t) has returned),
// and then works as worker 0; it asks the poll every 20 ms while preparing,
// about every millisecond of its own tasks, and every 20 ms while it waits.
// Returns after every thread has been joined; then rethrows the first
// exception of a task or of a prepare, or throws engine_interrupted if the
// poll asked to stop.
void run_tasks(std::size_t tasks, unsigned threads, const engine_poll& poll,
               const task_body& body, const task_prepare& prepare = task_prepare());

}  // namespace bexil

#endif
