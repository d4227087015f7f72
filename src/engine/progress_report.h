// Progress of one long computation of the engine, shown from the calling
// thread's poll while the workers compute: the share of the tasks done and
// the time left, on R's standard error stream, when the run is expected to
// take longer than a delay: a line a second (as often as the delay when that
// is shorter, up to ten a second), then one with the time taken.
#ifndef BEXIL_PROGRESS_REPORT_H
#define BEXIL_PROGRESS_REPORT_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

#include "thread_pool.h"

#include <chrono>
#include <cstddef>

namespace bexil {

class progress_report {
public:
  // `progress` is NULL for no report, or c(delay, done, total, spent): the
  // delay in seconds, and when the run goes over several calls, the tasks
  // done and the seconds spent in the calls before this one and the tasks of
  // them all (0 for this call's alone). Read in the .Call frame; returns
  // nullptr or what is wrong.
  const char* read(SEXP progress);

  // What runs, as "W over 80,000 rows" or "map of 20 variables over 5,000
  // rows", its tasks shown as a share of the pairs of rows, or "permutation
  // replicates", counted one by one.
  void describe_pass(std::size_t rows);
  void describe_map(std::size_t variables, std::size_t rows);
  void describe_replicates();

  // The poll to give the engine: whether the user asked to interrupt, after
  // a report when one is due. Counts the tasks of the tally made on the
  // calling thread.
  bool poll(const task_tally& tally);

  // Ends the line of a report shown, with the time taken.
  void finish(const task_tally& tally);

private:
  void show(double done, double total, double elapsed, bool last);

  bool on_ = false;
  double delay_ = 0, done_before_ = 0, total_ = 0, spent_ = 0;
  // Nothing here has a destructor, so that an R error in the .Call frame
  // that holds the report leaks nothing.
  char what_[64] = "";
  bool counted_ = false;
  bool shown_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  double next_ = 0;  // seconds after the start at which the next line is due
};

}  // namespace bexil

#endif
