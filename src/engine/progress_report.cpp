#include "progress_report.h"

#include "../shared/r_interrupt.h"

#include <R_ext/Print.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace bexil {

namespace {

// Seconds as R/progress.R writes them.
std::string format_seconds(double seconds) {
  char text[32];
  if (seconds < 90) {
    std::snprintf(text, sizeof text, "%.0f s", seconds < 1 ? 1.0 : seconds);
  } else if (seconds < 5400) {
    std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
  } else {
    std::snprintf(text, sizeof text, "%.1f h", seconds / 3600);
  }
  return text;
}

void print_line(void* line) { REprintf("%s", static_cast<const char*>(line)); }

}  // namespace

namespace {

// A count with a comma every three digits, as format() with big.mark = ","
// writes it.
std::string grouped_digits(std::size_t count) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%zu", count);
  std::string grouped;
  const std::size_t length = std::strlen(digits);
  for (std::size_t i = 0; i < length; ++i) {
    if (i > 0 && (length - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace

void progress_report::describe_pass(std::size_t rows) {
  std::snprintf(what_, sizeof what_, "W over %s rows", grouped_digits(rows).c_str());
  counted_ = false;
}

void progress_report::describe_map(std::size_t variables, std::size_t rows) {
  std::snprintf(what_, sizeof what_, "map of %zu variables over %s rows", variables,
                grouped_digits(rows).c_str());
  counted_ = false;
}

void progress_report::describe_replicates() {
  std::snprintf(what_, sizeof what_, "permutation replicates");
  counted_ = true;
}

const char* progress_report::read(SEXP progress) {
  if (Rf_isNull(progress)) return nullptr;
  if (TYPEOF(progress) != REALSXP || XLENGTH(progress) != 4) {
    return "progress must be NULL or c(delay, done, total, spent)";
  }
  const double* p = REAL(progress);
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(p[i]) || p[i] < 0) {
      return "progress must be NULL or c(delay, done, total, spent), none negative";
    }
  }
  on_ = true;
  delay_ = p[0];
  done_before_ = p[1];
  total_ = p[2];
  spent_ = p[3];
  return nullptr;
}

bool progress_report::poll(const task_tally& tally) {
  if (r_interrupt_requested()) return true;
  if (!on_) return false;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  if (elapsed < next_) return false;
  const double done = done_before_ + double(tally.done());
  const double total = total_ > 0 ? total_ : double(tally.total());
  const double spent = spent_ + elapsed;
  // Shown once the run is expected to last longer than the delay: before
  // any task has ended, once it has.
  const double expected = done > 0 ? spent / done * total : spent;
  if (!shown_ && expected < delay_) return false;
  if (done < total) show(done, total, spent, false);
  // A line a second, or as often as the delay when that is shorter (as a
  // test sets it), but no more than ten.
  next_ = elapsed + std::min(1.0, std::max(0.1, delay_));
  return false;
}

void progress_report::finish(const task_tally& tally) {
  if (!on_) return;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  if (!shown_ && spent_ + elapsed < delay_) return;
  const double done = done_before_ + double(tally.done());
  const double total = total_ > 0 ? total_ : double(tally.total());
  show(done, total, spent_ + elapsed, done >= total);
}

void progress_report::show(double done, double total, double spent, bool last) {
  shown_ = true;
  char counts[96];
  if (counted_) {
    std::snprintf(counts, sizeof counts, "%.0f of %.0f (%.0f%%)", done, total,
                  std::floor(100 * done / total));
  } else {
    std::snprintf(counts, sizeof counts, "%.0f%% of the pairs",
                  std::floor(100 * done / total));
  }
  const std::string when =
      last ? " in " + format_seconds(spent)
      : done > 0 ? ", about " + format_seconds(spent / done * (total - done)) + " left"
                 : ", time left not known yet";
  std::string line = std::string(what_) + ": " + counts + when;
  if (line.size() < 70) line.append(70 - line.size(), ' ');
  line = "\r" + line + (last ? "\n" : "");
  // Writing to a connection could raise an R error, whose long jump must not
  // cross the engine's frames.
  R_ToplevelExec(print_line, const_cast<char*>(line.c_str()));
}

}  // namespace bexil
