// What the skewness of W's null distribution needs of a kernel beyond the
// pass's averages: the trace of the cube of its centered kernel matrix, and
// the quadratic form of that matrix in the centered row means. Both are sums
// over triples of rows, too dear to take exactly; they are dominated by the
// largest eigenvalues, which a pivoted Cholesky factor of low rank captures,
// and the rest of the spectrum is bounded from what the pass knows exactly.
// Plain C++; nothing here uses R.
#ifndef BEXIL_KERNEL_SPECTRUM_H
#define BEXIL_KERNEL_SPECTRUM_H

#include "thread_pool.h"
#include "w_engine.h"

#include <cstddef>
#include <vector>

// A kernel: the product of the kernels of some variables of the data (one,
// or all but one for a row of the map against the others), with the pass's
// averages of it: a the mean kernel, b the mean squared kernel, c the mean
// squared row mean.
struct spectrum_kernel {
  std::vector<std::size_t> variables;
  double a, b, c;
};

// With K~ = H K H the doubly centered n-by-n kernel matrix and m the row
// means less their mean: cube = tr(K~^3) / n^3 and quadratic = m' K~ m / n^2.
// rank is the number of pivots taken, and leading the rank-by-rank matrix
// (by column) whose eigenvalues are the factor's part of those of K~ / n:
// the largest ones, from below.
struct spectrum_summary {
  double cube;
  double quadratic;
  std::size_t rank;
  std::vector<double> leading;
};

// Pivots are taken, the row of the largest remaining diagonal first, until
// the rest of the diagonal is below rounding, the estimate of the cube has
// settled (it moves less than a part in a thousand over 8 pivots), or
// `rank_cap` pivots. The eigenvalues left out are bounded by what remains
// of the exact trace and sum of squares of K~ / n (1 - a and b - 2 c + a^2)
// and their number (see cube_estimate()). Each kernel is computed by one thread, so the results do not
// depend on `threads`. Throws engine_interrupted when `poll` (asked only
// from the calling thread) answers true, and std::bad_alloc without memory.
std::vector<spectrum_summary> kernel_spectra(const engine_data& data,
                                             const std::vector<spectrum_kernel>& kernels,
                                             std::size_t rank_cap, unsigned threads,
                                             const engine_poll& poll);

#endif
