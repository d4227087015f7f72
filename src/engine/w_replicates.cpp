// Permutation replicates of W: each replicate's joint kernel over the pairs
// of its permuted rows, on one thread.
#include "pair_loop_pragmas.h"

#include "w_engine.h"

#include "pair_kernels.h"
#include "replicate_parts.h"
#include "../shared/vector_exp.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace bexil {

// A permutation replicate keeps each variable's row sums, only permuted,
// and M3, so it only needs the joint kernel of each pair and O(n V)
// besides. It evaluates that kernel in one step: exp(-(sum of d^2 over all
// Gaussian columns)), one exp per pair instead of one per variable;
// 1 / (product of (1 + d^2) over all Laplace columns), one division; and the
// indicator that every discrete column agrees, a compare per column and no
// exp. engine_w has the variables' kernels at hand and multiplies them
// instead, which costs no exp at all; the two agree to rounding, so an
// identity permutation gives engine_w's W to rounding, not to the last bit.

namespace {

// The exponent of the joint kernel's factor exp(...) for the pairs
// (j, k0 + i), i < m, or with `at` the pairs (j, k0 + at[i]), into a: minus
// the sum of d^2 over every Gaussian column and minus, for each exponential
// variable, the root of its sum of d^2, so that both kernels take one exp
// per pair. `spare` is room for m doubles.
BEXIL_INLINE void exponent_terms(const layout& L, const double* x, std::size_t j,
                                 std::size_t k0, const std::size_t* at, std::size_t m,
                                 double* a, double* spare) {
  if (!L.gaussian_columns.empty()) {
    if (at) {
      gathered_terms<gaussian>(L, x, L.gaussian_columns, j, k0, at, m, a);
    } else {
      column_terms<gaussian>(L, x, L.gaussian_columns, j, k0, m, a);
    }
  } else {
    std::fill(a, a + m, 0.0);
  }
  for (const std::size_t v : L.exponential_variables) {
    distances(L, x, L.numeric[v], j, k0, at, m, spare);
    for (std::size_t i = 0; i < m; ++i) a[i] -= spare[i];
  }
}

// Room for a chunk of joint kernels (k) and what they are made of: the
// numeric parts (t, u) of the pairs listed in `at`, and a spare chunk.
struct joint_room {
  double* k;
  double* t;
  double* u;
  std::size_t* at;
  double* spare;
};

// The numeric part of the joint kernel, in at most one exp and one division
// per pair, for the pairs (j, k0 + at[i]), i < count, into t.
BEXIL_INLINE void numeric_part(const layout& L, const double* x, std::size_t j,
                               std::size_t k0, std::size_t count, const joint_room& r) {
  const bool gaussian_part = L.exp_part();
  if (gaussian_part) {
    exponent_terms(L, x, j, k0, r.at, count, r.t, r.spare);
    gaussian::finish(r.t, count);
  }
  if (!L.laplace_columns.empty()) {
    if (gaussian_part) {
      gathered_terms<laplace>(L, x, L.laplace_columns, j, k0, r.at, count, r.u);
      for (std::size_t i = 0; i < count; ++i) r.t[i] /= r.u[i];
    } else {
      gathered_terms<laplace>(L, x, L.laplace_columns, j, k0, r.at, count, r.t);
      laplace::finish(r.t, count);
    }
  }
}

// The joint kernel alone, into r.k[i], in at most one exp and one division
// per pair. Pairs whose categories differ have a joint kernel of 0, so the
// categories are compared first and only the pairs that agree get the
// numeric part; a pair's kernel is the same double either way.
BEXIL_INLINE void joint_kernels(const layout& L, const double* x, std::size_t j,
                                std::size_t k0, std::size_t m, const joint_room& r) {
  double* k = r.k;
  const bool numeric = L.exp_part() || !L.laplace_columns.empty();
  if (!L.discrete_columns.empty()) {
    factor_columns(L, x, L.discrete_columns, j, k0, m, k, true);
    if (numeric) {
      std::size_t count = 0;
      for (std::size_t i = 0; i < m; ++i) {
        r.at[count] = i;
        count += k[i] != 0.0;
      }
      numeric_part(L, x, j, k0, count, r);
      for (std::size_t i = 0; i < count; ++i) k[r.at[i]] = r.t[i];
    }
  } else if (L.exp_part()) {
    exponent_terms(L, x, j, k0, nullptr, m, k, r.spare);
    gaussian::finish(k, m);
    if (!L.laplace_columns.empty()) {
      column_terms<laplace>(L, x, L.laplace_columns, j, k0, m, r.t);
      for (std::size_t i = 0; i < m; ++i) k[i] /= r.t[i];
    }
  } else if (!L.laplace_columns.empty()) {
    column_terms<laplace>(L, x, L.laplace_columns, j, k0, m, k);
    laplace::finish(k, m);
  }
  factor_columns(L, x, L.gram_columns, j, k0, m, k, !numeric && L.discrete_columns.empty());
}

// The sum of the joint kernels over the pairs of data x, block of first rows
// by block of first rows, in one thread's fixed order. False when stopped.
BEXIL_INLINE bool joint_pair_sum(const layout& L, const double* x, const joint_room& r,
                                 double& P, stop_signal& stop) {
  std::uint64_t work = 0;
  P = 0.0;
  for (std::size_t b = 0; b < L.blocks(); ++b) {
    double block_P = 0.0;
    for (std::size_t j = L.block_start[b]; j < L.block_start[b + 1]; ++j) {
      for (std::size_t k0 = j + 1; k0 < L.n; k0 += L.chunk) {
        const std::size_t m = std::min(L.chunk, L.n - k0);
        joint_kernels(L, x, j, k0, m, r);
        block_P += chunk_sum(r.k, m);
        work += m * std::uint64_t(L.p + 1);
        if (work >= work_per_check) {
          work = 0;
          if (stop.requested()) return false;
        }
      }
    }
    P += block_P;
  }
  return true;
}

BEXIL_VECTOR_PATHS(bool, joint_pair_sum,
                   (const layout& L, const double* x, const joint_room& r, double& P,
                    stop_signal& stop),
                   (L, x, r, P, stop))

// A worker's permuted copy of the data, its chunk of kernels and the
// replicate's permutation columns.
struct replicate_scratch {
  std::vector<double> x;
  std::vector<double> k;
  std::vector<std::size_t> at;
  std::vector<const int*> perm;
};

void replicate(const layout& L, const engine_base& base, const int* perms,
               std::size_t b, bool wide, replicate_scratch& scratch,
               stop_signal& stop, double* out) {
  const std::size_t n = L.n;
  scratch.k.resize(4 * L.chunk);
  scratch.at.resize(L.chunk);
  double* x = permuted_data(L, perms, b, scratch.x, scratch.perm);
  double* k = scratch.k.data();
  const joint_room room{k, k + L.chunk, k + 2 * L.chunk, scratch.at.data(), k + 3 * L.chunk};
  double P;
  const bool summed = BEXIL_ON_PATH(wide, joint_pair_sum, (L, x, room, P, stop));
  if (!summed) return;
  const double Q = row_mean_product_sum(L, base.row_mean, scratch.perm.data());
  out[b] = w_from_joint_sums(n, P, Q, base.M3);
}

void replicates(const layout& L, const engine_base& base, const int* perms,
                std::size_t m, unsigned threads, const engine_poll& poll,
                const task_prepare& prepare, double* out) {
  threads = replicate_threads(L.n, m, 1.0, threads);
  std::vector<replicate_scratch> scratch(worker_count(m, threads));
  const bool wide = avx2_path();
  run_tasks(m, threads, poll, [&](std::size_t b, unsigned worker, stop_signal& stop) {
    replicate(L, base, perms, b, wide, scratch[worker], stop, out);
  }, prepare);
}

}  // namespace

void engine_replicates(const engine_data& data, const engine_base& base,
                       const int* perms, std::size_t m, unsigned threads,
                       const engine_poll& poll, double* out,
                       const permutation_source& draw) {
  check_replicate_data(data);
  if (m == 0) return;
  const layout L(data);
  if (base.row_mean.size() != L.n * L.V) {
    throw std::invalid_argument("the base does not have a row mean for every row and variable");
  }
  const task_prepare prepare = checked_permutations(perms, L.n, L.V - 1, m, draw);
  replicates(L, base, perms, m, threads, poll, prepare, out);
}

}  // namespace bexil
