#include "../shared/fp_contract_off.h"

#include "pair_kernels.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace bexil {

// Every column of perms a permutation of 1 .. n: in range, each row once.
void check_permutations(const int* perms, std::size_t n, std::size_t columns) {
  std::vector<std::size_t> seen_in(n, 0);  // column + 1 that last took the row
  for (std::size_t c = 0; c < columns; ++c) {
    const int* column = perms + c * n;
    for (std::size_t j = 0; j < n; ++j) {
      const int at = column[j];
      if (at < 1 || std::size_t(at) > n) {
        throw std::invalid_argument(
            "permutation column " + std::to_string(c + 1) + ", row " +
            std::to_string(j + 1) + ": row index outside 1 .. " + std::to_string(n));
      }
      if (seen_in[at - 1] == c + 1) {
        throw std::invalid_argument(
            "permutation column " + std::to_string(c + 1) +
            " is not a permutation: row index " + std::to_string(at) + " repeats");
      }
      seen_in[at - 1] = c + 1;
    }
  }
}

task_prepare checked_permutations(const int* perms, std::size_t n, std::size_t columns,
                                  std::size_t m, const permutation_source& draw) {
  if (!perms) throw std::invalid_argument("no permutations");
  if (m > SIZE_MAX / columns / n) throw std::invalid_argument("too many replicates");
  if (!draw) {
    check_permutations(perms, n, m * columns);
    return task_prepare();
  }
  return [perms, n, columns, &draw](std::size_t b) {
    draw(b);
    check_permutations(perms + b * columns * n, n, columns);
  };
}

namespace {

// A worker for each 2^20 pairs of rows times replicates, at most (about
// 8 ms of one thread's work). On the development machine, its 15 cores
// shared with other work, w_test() of 3 columns and 999 replicates of 50
// rows took 15 ms on one thread and 34 ms on 15, of 100 rows 40 and 48 ms;
// with this limit, 50 rows took 18 ms on 15 threads (one worker) and 100
// rows 33 ms (four workers), where a worker for each 2^19 (nine) took 43
// ms. From 180 rows (B = 999) the replicates take every thread: 500 rows
// took 420 ms on one thread and 120 to 130 ms on 4 or 15, with or without
// the limit.
constexpr double least_pair_replicates_a_worker = double(1 << 20);

}  // namespace

unsigned replicate_threads(std::size_t n, std::size_t m, double per_pair, unsigned threads) {
  const double pairs = 0.5 * double(n) * (double(n) - 1.0);
  return threads_for(pairs * double(m) * per_pair, least_pair_replicates_a_worker, threads);
}

void kernel_averages(const exact_sum* row, std::size_t n, double square, double* mean,
                     double* average) {
  const double nd = static_cast<double>(n);
  double total = 0.0, squares = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const double r = 1.0 + row[j].value();
    total += r;
    const double mean_j = r / nd;
    squares += mean_j * mean_j;
    mean[j] = mean_j;
  }
  average[0] = (total / nd) / nd;
  average[1] = ((nd + (square + square)) / nd) / nd;
  average[2] = squares / nd;
}

}  // namespace bexil
