// The kernels of a chunk of pairs of rows, variable by variable, as every
// pass over the pairs of rows evaluates them (engine_w's pass and the map's,
// w_map_engine.cpp), so that both give a pair of rows the same doubles. The
// functions are inlined into each pass's loop, which is compiled once for the
// baseline instruction set and once for AVX2.
#ifndef BEXIL_PAIR_KERNELS_H
#define BEXIL_PAIR_KERNELS_H

#include "vector_paths.h"
#include "w_engine.h"

#include "../shared/vector_exp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace bexil {

// Throws std::invalid_argument unless every one of `columns` columns of n
// row indices in perms is a permutation of 1 .. n.
void check_permutations(const int* perms, std::size_t n, std::size_t columns);

// What a run of m replicates of `columns` permutation columns each prepares
// its tasks with: given permutations (no draw) are checked at once and need
// nothing; drawn ones are drawn and checked as they come, replicate b's by
// draw(b) before a worker may take it. Throws std::invalid_argument for no
// permutations or more than memory can index, as check_permutations.
task_prepare checked_permutations(const int* perms, std::size_t n, std::size_t columns,
                                  std::size_t m, const permutation_source& draw);

// The threads that m permutation replicates of n rows pay for, at most
// `threads`, when a replicate's work for each pair of its rows is `per_pair`
// times that of one joint kernel. The calling thread draws each replicate's
// permutation and hands it to a worker, so that replicates of a few
// microseconds keep many workers waiting and spend longer waking them than
// they save.
unsigned replicate_threads(std::size_t n, std::size_t m, double per_pair, unsigned threads);

// A kernel's row means (1 + its off-diagonal row sums, over n) into mean,
// and its averages a, b, c (engine_w's moments) into average[0 .. 2];
// `square` is the sum of its squares over the pairs j < k. The pass and the
// map take them from here, so that both give the same doubles.
void kernel_averages(const exact_sum* row, std::size_t n, double square, double* mean,
                     double* average);

namespace {

// About a millisecond of work (column differences and kernels) between two
// looks at the stop signal.
constexpr std::uint64_t work_per_check = std::uint64_t(1) << 18;

// Consecutive variables whose numeric columns have one kernel, so that
// their kernels are finished (exp or division) in one call.
struct kernel_run {
  std::size_t begin, end;
  column_kernel kernel;
};

// Which columns of each variable have which kernel, and of all variables
// together, for the kernels of a chunk of pairs.
struct kernel_plan {
  explicit kernel_plan(const engine_data& data)
      : grams(data.grams), numeric(data.sizes.size()), factors(data.sizes.size()),
        numeric_kernel(data.sizes.size()) {
    std::size_t first = 0;
    for (std::size_t v = 0; v < data.sizes.size(); ++v) {
      const std::size_t last = first + data.sizes[v];
      for (std::size_t l = first; l < last; ++l) {
        const column_kernel kind = data.kernels[l];
        if (kind == column_kernel::gaussian || kind == column_kernel::laplace ||
            kind == column_kernel::exponential) {
          numeric[v].push_back(l);
          numeric_kernel[v] = kind;
          if (kind == column_kernel::gaussian) gaussian_columns.push_back(l);
          if (kind == column_kernel::laplace) laplace_columns.push_back(l);
        }
      }
      if (!numeric[v].empty() && numeric_kernel[v] == column_kernel::exponential) {
        exponential_variables.push_back(v);
      }
      // Discrete columns before Gram columns: the first factor sets the
      // kernel instead of scaling it, and a compare is the cheaper one.
      for (std::size_t l = first; l < last; ++l) {
        if (data.kernels[l] == column_kernel::discrete) factors[v].push_back(l);
      }
      for (std::size_t l = first; l < last; ++l) {
        if (data.kernels[l] == column_kernel::gram) factors[v].push_back(l);
      }
      if (!numeric[v].empty()) {
        if (!runs.empty() && runs.back().end == v && runs.back().kernel == numeric_kernel[v]) {
          runs.back().end = v + 1;
        } else {
          runs.push_back(kernel_run{v, v + 1, numeric_kernel[v]});
        }
      }
      if (!factors[v].empty()) with_factors.push_back(v);
      for (const std::size_t l : factors[v]) {
        (data.kernels[l] == column_kernel::discrete ? discrete_columns : gram_columns).push_back(l);
      }
      first = last;
    }
  }

  std::vector<const double*> grams;  // a Gram column's matrix, by column
  // By variable: its numeric columns and their kernel, its discrete and
  // Gram columns.
  std::vector<std::vector<std::size_t>> numeric, factors;
  std::vector<column_kernel> numeric_kernel;
  std::vector<kernel_run> runs;
  std::vector<std::size_t> with_factors;  // variables with discrete or Gram columns
  // All variables' columns by kernel, for the joint kernel, and the
  // variables whose numeric columns have the exponential kernel.
  std::vector<std::size_t> gaussian_columns, laplace_columns, discrete_columns, gram_columns;
  std::vector<std::size_t> exponential_variables;

  // Whether the joint kernel has a factor exp(...): Gaussian or exponential
  // columns.
  bool exp_part() const { return !gaussian_columns.empty() || !exponential_variables.empty(); }
};

struct layout : kernel_plan {
  layout(const engine_data& data)
      : kernel_plan(data), x(data.x), n(data.n), V(data.sizes.size()), first(V + 1, 0) {
    for (std::size_t v = 0; v < V; ++v) first[v + 1] = first[v] + data.sizes[v];
    p = first[V];
    // Kernels of a chunk of pairs, V and their product per pair, fill about
    // 32 KB, so that they stay in the first-level cache between the exp
    // calls and the sums.
    chunk = std::min<std::size_t>(512, std::max<std::size_t>(16, 4096 / (V + 1)));
    block_start = engine_blocks(n);
    const std::size_t T = blocks();
    // Whole tiles first and the half-size diagonal ones last, so that the
    // threads that take the last tiles finish together.
    for (std::size_t I = 0; I < T; ++I) {
      for (std::size_t J = I + 1; J < T; ++J) tiles.push_back({I, J});
    }
    for (std::size_t I = 0; I < T; ++I) tiles.push_back({I, I});
  }

  std::size_t blocks() const { return block_start.size() - 1; }

  const double* x;
  std::size_t n, V, p = 0, chunk = 0;
  std::vector<std::size_t> first;        // first column of each variable, then p
  std::vector<std::size_t> block_start;  // first row of each block, then n
  std::vector<std::pair<std::size_t, std::size_t>> tiles;  // blocks (I, J), I <= J
};

// A kernel over several columns in three steps: a term from the first
// column's difference d, each further column's folded in, and the terms
// turned into kernels: exp(-(sum of d^2)) or 1 / (product of (1 + d^2)).
struct gaussian {
  static double first(double d) { return -(d * d); }
  static double more(double term, double d) { return term - d * d; }
  static void finish(double* k, std::size_t length) { exp_array(k, k, length); }
};

struct laplace {
  static double first(double d) { return 1.0 + d * d; }
  static double more(double term, double d) { return term * (1.0 + d * d); }
  static void finish(double* k, std::size_t length) {
    for (std::size_t t = 0; t < length; ++t) k[t] = 1.0 / k[t];
  }
};

// The sum of squares under the exponential kernel's distance (see
// distances()).
struct squares {
  static double first(double d) { return d * d; }
  static double more(double term, double d) { return term + d * d; }
};

// Sum of m doubles in four running sums, so that four additions are under
// way at once; engine_w and the replicates add every chunk this same way.
BEXIL_INLINE double chunk_sum(const double* a, std::size_t m) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t i = 0;
  for (; i + 4 <= m; i += 4) {
    s0 += a[i];
    s1 += a[i + 1];
    s2 += a[i + 2];
    s3 += a[i + 3];
  }
  for (; i < m; ++i) s0 += a[i];
  return (s0 + s1) + (s2 + s3);
}

BEXIL_INLINE double chunk_square_sum(const double* a, std::size_t m) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t i = 0;
  for (; i + 4 <= m; i += 4) {
    s0 += a[i] * a[i];
    s1 += a[i + 1] * a[i + 1];
    s2 += a[i + 2] * a[i + 2];
    s3 += a[i + 3] * a[i + 3];
  }
  for (; i < m; ++i) s0 += a[i] * a[i];
  return (s0 + s1) + (s2 + s3);
}

// The terms of the pairs (j, k0 + i), i < m, over the numeric columns
// listed of data x laid out as L says, into a[i], the columns taken in
// order.
template <typename Kernel>
BEXIL_INLINE void column_terms(const layout& L, const double* x,
                               const std::vector<std::size_t>& columns, std::size_t j,
                               std::size_t k0, std::size_t m, double* a) {
  const std::size_t* listed = columns.data();
  const std::size_t count = columns.size();
  for (std::size_t c = 0; c < count; ++c) {
    const double* column = x + listed[c] * L.n;
    const double xj = column[j];
    const double* xk = column + k0;
    if (c == 0) {
      for (std::size_t i = 0; i < m; ++i) a[i] = Kernel::first(xj - xk[i]);
    } else {
      for (std::size_t i = 0; i < m; ++i) a[i] = Kernel::more(a[i], xj - xk[i]);
    }
  }
}

// As column_terms, for the pairs (j, k0 + at[u]), u < count, into a[u].
template <typename Kernel>
BEXIL_INLINE void gathered_terms(const layout& L, const double* x,
                                 const std::vector<std::size_t>& columns, std::size_t j,
                                 std::size_t k0, const std::size_t* at, std::size_t count,
                                 double* a) {
  const std::size_t* listed = columns.data();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const double* column = x + listed[c] * L.n;
    const double xj = column[j];
    const double* xk = column + k0;
    if (c == 0) {
      for (std::size_t u = 0; u < count; ++u) a[u] = Kernel::first(xj - xk[at[u]]);
    } else {
      for (std::size_t u = 0; u < count; ++u) a[u] = Kernel::more(a[u], xj - xk[at[u]]);
    }
  }
}

// The Euclidean distances over the columns listed between row j and the
// rows k0 + i, i < m, or with `at` the rows k0 + at[i], into a, for the
// exponential kernel exp(-|d|): for one column |d| itself, with no root to
// take (the root of d^2 rounded is |d| again), for several the root of the
// sum of d^2.
BEXIL_INLINE void distances(const layout& L, const double* x,
                            const std::vector<std::size_t>& columns, std::size_t j,
                            std::size_t k0, const std::size_t* at, std::size_t m, double* a) {
  if (columns.size() == 1) {
    const double* column = x + columns[0] * L.n;
    const double xj = column[j];
    const double* xk = column + k0;
    if (at) {
      for (std::size_t u = 0; u < m; ++u) a[u] = std::fabs(xj - xk[at[u]]);
    } else {
      for (std::size_t i = 0; i < m; ++i) a[i] = std::fabs(xj - xk[i]);
    }
    return;
  }
  if (at) {
    gathered_terms<squares>(L, x, columns, j, k0, at, m, a);
  } else {
    column_terms<squares>(L, x, columns, j, k0, m, a);
  }
  for (std::size_t i = 0; i < m; ++i) a[i] = std::sqrt(a[i]);
}

// The factors of the discrete and Gram columns listed (discrete first) for
// the pairs (j, k0 + i), i < m, multiplied into a[i], or into 1 when `fresh`.
// Codes are compared as doubles: they are small whole numbers, equal exactly
// when the categories are.
BEXIL_INLINE void factor_columns(const layout& L, const double* x,
                                 const std::vector<std::size_t>& columns, std::size_t j,
                                 std::size_t k0, std::size_t m, double* a, bool fresh) {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const std::size_t l = columns[c];
    const double* column = x + l * L.n;
    const double xj = column[j];
    const double* xk = column + k0;
    const double* gram = L.grams[l];
    if (gram) {
      // G is symmetric: G[x_j, x_k] is read down column x_j.
      const double* g = gram + std::size_t(xj) * L.n;
      if (fresh && c == 0) {
        for (std::size_t i = 0; i < m; ++i) a[i] = g[std::size_t(xk[i])];
      } else {
        for (std::size_t i = 0; i < m; ++i) a[i] *= g[std::size_t(xk[i])];
      }
    } else if (fresh && c == 0) {
      for (std::size_t i = 0; i < m; ++i) a[i] = xj == xk[i] ? 1.0 : 0.0;
    } else {
      for (std::size_t i = 0; i < m; ++i) a[i] = xj == xk[i] ? a[i] : 0.0;
    }
  }
}

// The kernels of the pairs (j, k0 + i), i < m: variable v's into k[v m + i]
// and, with several variables, their product (the joint kernel) into
// k[V m + i], which is returned; with one variable the joint kernel is the
// variable's own.
BEXIL_INLINE const double* variable_kernels(const layout& L, const double* x,
                                            std::size_t j, std::size_t k0,
                                            std::size_t m, double* k) {
  for (const kernel_run& r : L.runs) {
    double* from = k + r.begin * m;
    const std::size_t length = (r.end - r.begin) * m;
    if (r.kernel == column_kernel::gaussian) {
      for (std::size_t v = r.begin; v < r.end; ++v) {
        column_terms<gaussian>(L, x, L.numeric[v], j, k0, m, k + v * m);
      }
      gaussian::finish(from, length);
    } else if (r.kernel == column_kernel::exponential) {
      for (std::size_t v = r.begin; v < r.end; ++v) {
        distances(L, x, L.numeric[v], j, k0, nullptr, m, k + v * m);
      }
      for (std::size_t t = 0; t < length; ++t) from[t] = -from[t];
      exp_array(from, from, length);
    } else {
      for (std::size_t v = r.begin; v < r.end; ++v) {
        column_terms<laplace>(L, x, L.numeric[v], j, k0, m, k + v * m);
      }
      laplace::finish(from, length);
    }
  }
  for (const std::size_t v : L.with_factors) {
    factor_columns(L, x, L.factors[v], j, k0, m, k + v * m, L.numeric[v].empty());
  }
  if (L.V == 1) return k;
  double* joint = k + L.V * m;
  std::copy(k, k + m, joint);
  for (std::size_t v = 1; v < L.V; ++v) {
    const double* a = k + v * m;
    for (std::size_t i = 0; i < m; ++i) joint[i] *= a[i];
  }
  return joint;
}

// Sum over rows of the product over variables of the row means, variable v
// (v >= 1) read at the rows perm[v - 1] gives (counted from 1), or in place
// without perm.
inline double row_mean_product_sum(const layout& L, const std::vector<double>& row_mean,
                                   const int* const* perm) {
  const std::size_t n = L.n;
  double Q = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    double product = row_mean[j];
    for (std::size_t v = 1; v < L.V; ++v) {
      const std::size_t at = perm ? std::size_t(perm[v - 1][j] - 1) : j;
      product *= row_mean[v * n + at];
    }
    Q += product;
  }
  return Q;
}

// W from P, the sum of the joint kernel over the pairs j < k, Q, the sum
// over rows of the product of the variables' row means, and M3.
BEXIL_INLINE double w_from_joint_sums(std::size_t n_rows, double P, double Q, double M3) {
  const double n = static_cast<double>(n_rows);
  const double M1 = ((n + (P + P)) / n) / n;
  const double M2 = Q / n;
  return n * ((M1 - (M2 + M2)) + M3);
}

}  // namespace

}  // namespace bexil

#endif
