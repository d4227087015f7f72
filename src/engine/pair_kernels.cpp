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
