// Permutation replicates of W of two variables for a family of kernel pairs
// (see engine_family_replicates in w_engine.h).
#include "pair_loop_pragmas.h"

#include "w_engine.h"

#include "pair_kernels.h"
#include "../shared/vector_exp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace bexil {

namespace {

// Replicates per task: the fixed side's kernels of a chunk of pairs are
// computed once for this many replicates. A fixed number, so that which
// replicates share a task never depends on the threads.
constexpr std::size_t family_batch = 8;
constexpr std::size_t family_chunk = 256;

// Below this a kernel value is taken as 0 before it is squared, so that the
// square stays a normal double or is 0: denormal products cost a hundred
// times a normal one, and such values are far below the rounding of sums
// that count the diagonal's 1s.
constexpr double family_square_floor = 0x1p-500;

typedef double family_lanes __attribute__((vector_size(32)));

struct side_plan {
  std::vector<family_kernel> kernels;
  std::size_t count = 0;  // kernels of the side, the squarings' entries
};

// A side's kernels of the pairs (j, k0 + i), i < m, of the columns `x`
// (kernel k's, column after column, n rows each), into out, family_chunk
// doubles a kernel.
BEXIL_INLINE void side_kernels(const side_plan& side, const std::vector<const double*>& x,
                               std::size_t n, std::size_t j, std::size_t k0, std::size_t m,
                               double* out) {
  double* at = out;
  for (std::size_t k = 0; k < side.kernels.size(); ++k) {
    const family_kernel& K = side.kernels[k];
    double* a = at;
    std::fill(a, a + m, 0.0);
    for (std::size_t c = 0; c < K.columns; ++c) {
      const double* column = x[k] + c * n;
      const double here = column[j];
      const double* other = column + k0;
      for (std::size_t i = 0; i < m; ++i) {
        const double d = here - other[i];
        a[i] += d * d;
      }
    }
    if (K.exponential) {
      for (std::size_t i = 0; i < m; ++i) a[i] = -std::sqrt(a[i]);
    } else {
      for (std::size_t i = 0; i < m; ++i) a[i] = -a[i];
    }
    exp_array(a, a, m);
    const double* previous = nullptr;
    for (const unsigned times : K.squarings) {
      if (previous) std::copy(previous, previous + m, at);
      for (unsigned s = 0; s < times; ++s) {
        for (std::size_t i = 0; i < m; ++i) {
          const double v = at[i] < family_square_floor ? 0.0 : at[i];
          at[i] = v * v;
        }
      }
      previous = at;
      at += family_chunk;
    }
  }
}

// The sum of a[i] b[i] over i < m in a fixed order: four lanes of four
// running sums for the multiples of 16, joined, then the rest in order.
BEXIL_INLINE double product_sum(const double* a, const double* b, std::size_t m) {
  family_lanes s0 = {0.0, 0.0, 0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0;
  std::size_t i = 0;
  for (; i + 16 <= m; i += 16) {
    family_lanes u, v;
    std::memcpy(&u, a + i, sizeof u);
    std::memcpy(&v, b + i, sizeof v);
    s0 += u * v;
    std::memcpy(&u, a + i + 4, sizeof u);
    std::memcpy(&v, b + i + 4, sizeof v);
    s1 += u * v;
    std::memcpy(&u, a + i + 8, sizeof u);
    std::memcpy(&v, b + i + 8, sizeof v);
    s2 += u * v;
    std::memcpy(&u, a + i + 12, sizeof u);
    std::memcpy(&v, b + i + 12, sizeof v);
    s3 += u * v;
  }
  const family_lanes all = (s0 + s1) + (s2 + s3);
  double sum = (all[0] + all[1]) + (all[2] + all[3]);
  for (; i < m; ++i) sum += a[i] * b[i];
  return sum;
}

// A worker's room: a chunk of each side's kernels, each replicate's moved
// columns, and the replicates' sums by member.
struct family_scratch {
  std::vector<double> fixed, moved, permuted, P;
  std::vector<const double*> fixed_x, moved_x;
};

struct family_run {
  std::size_t n;
  const side_plan& fixed;
  const side_plan& moved;
  const std::vector<family_member>& members;
  const int* perms;
};

// The sums over the pairs j < k of every member's product of kernels, for
// replicates b0 .. b0 + r - 1, into P (r rows of F), in one fixed order.
// False when stopped.
BEXIL_INLINE bool family_sums(const family_run& run, std::size_t b0, std::size_t r,
                              family_scratch& s, stop_signal& stop) {
  const std::size_t n = run.n, F = run.members.size();
  std::size_t moved_columns = 0;
  for (const family_kernel& K : run.moved.kernels) moved_columns += K.columns;
  s.permuted.resize(r * moved_columns * n);
  // Each replicate's moved columns, permuted once.
  std::vector<std::vector<const double*>> moved_x(r);
  for (std::size_t q = 0; q < r; ++q) {
    const int* perm = run.perms + (b0 + q) * n;
    double* to = s.permuted.data() + q * moved_columns * n;
    for (const family_kernel& K : run.moved.kernels) {
      moved_x[q].push_back(to);
      for (std::size_t c = 0; c < K.columns; ++c) {
        const double* from = K.x + c * n;
        for (std::size_t j = 0; j < n; ++j) to[j] = from[perm[j] - 1];
        to += n;
      }
    }
  }
  s.fixed.resize(run.fixed.count * family_chunk);
  s.moved.resize(run.moved.count * family_chunk);
  s.P.assign(r * F, 0.0);
  std::uint64_t work = 0;
  for (std::size_t j = 0; j + 1 < n; ++j) {
    for (std::size_t k0 = j + 1; k0 < n; k0 += family_chunk) {
      const std::size_t m = std::min(family_chunk, n - k0);
      side_kernels(run.fixed, s.fixed_x, n, j, k0, m, s.fixed.data());
      for (std::size_t q = 0; q < r; ++q) {
        side_kernels(run.moved, moved_x[q], n, j, k0, m, s.moved.data());
        double* P = s.P.data() + q * F;
        for (std::size_t f = 0; f < F; ++f) {
          P[f] += product_sum(s.fixed.data() + run.members[f].fixed * family_chunk,
                              s.moved.data() + run.members[f].moved * family_chunk, m);
        }
      }
      work += m * std::uint64_t(run.fixed.count + r * (run.moved.count + F));
      if (work >= work_per_check) {
        work = 0;
        if (stop.requested()) return false;
      }
    }
  }
  return true;
}

BEXIL_VECTOR_PATHS(bool, family_sums,
                   (const family_run& run, std::size_t b0, std::size_t r, family_scratch& s,
                    stop_signal& stop),
                   (run, b0, r, s, stop))

void family_task(const family_run& run, std::size_t t, std::size_t m, bool wide,
                 family_scratch& s, stop_signal& stop, double* out) {
  const std::size_t n = run.n, F = run.members.size();
  const std::size_t b0 = t * family_batch;
  const std::size_t r = std::min(family_batch, m - b0);
  if (s.fixed_x.empty()) {
    for (const family_kernel& K : run.fixed.kernels) s.fixed_x.push_back(K.x);
  }
  if (!BEXIL_ON_PATH(wide, family_sums, (run, b0, r, s, stop))) return;
  for (std::size_t q = 0; q < r; ++q) {
    const int* perm = run.perms + (b0 + q) * n;
    for (std::size_t f = 0; f < F; ++f) {
      const std::vector<double>& mean = run.members[f].base.row_mean;
      double Q = 0.0;
      for (std::size_t j = 0; j < n; ++j) Q += mean[j] * mean[n + std::size_t(perm[j] - 1)];
      out[(b0 + q) * F + f] = w_from_joint_sums(n, s.P[q * F + f], Q, run.members[f].base.M3);
    }
  }
}

side_plan checked_side(const std::vector<family_kernel>& kernels) {
  side_plan side;
  side.kernels = kernels;
  if (kernels.empty()) throw std::invalid_argument("each side needs at least one kernel");
  for (const family_kernel& K : kernels) {
    if (!K.x || K.columns == 0) throw std::invalid_argument("a kernel has no columns");
    if (K.squarings.empty()) throw std::invalid_argument("a kernel gives no kernel of the family");
    for (const unsigned times : K.squarings) {
      if (times > 64) throw std::invalid_argument("a kernel is squared more than 64 times");
    }
    side.count += K.squarings.size();
  }
  return side;
}

}  // namespace

void engine_family_replicates(std::size_t n, const std::vector<family_kernel>& fixed,
                              const std::vector<family_kernel>& moved,
                              const std::vector<family_member>& members, const int* perms,
                              std::size_t m, unsigned threads, const engine_poll& poll,
                              double* out, const permutation_source& draw) {
  exp_array_read_cap();
  if (n < 2) throw std::invalid_argument("replicates need at least two rows");
  const side_plan fixed_side = checked_side(fixed);
  const side_plan moved_side = checked_side(moved);
  if (members.empty()) throw std::invalid_argument("the family has no members");
  for (const family_member& f : members) {
    if (f.fixed >= fixed_side.count || f.moved >= moved_side.count) {
      throw std::invalid_argument("a member names a kernel that its side does not have");
    }
    if (f.base.row_mean.size() != 2 * n) {
      throw std::invalid_argument("a base does not have a row mean for every row of both sides");
    }
  }
  if (m == 0) return;
  if (m > SIZE_MAX / members.size()) throw std::invalid_argument("too many replicates");
  const task_prepare each = checked_permutations(perms, n, 1, m, draw);
  const std::size_t tasks = (m + family_batch - 1) / family_batch;
  task_prepare prepare;
  if (each) {
    prepare = [&each, m](std::size_t t) {
      const std::size_t end = std::min(m, (t + 1) * family_batch);
      for (std::size_t b = t * family_batch; b < end; ++b) each(b);
    };
  }
  // A pair of a replicate costs the moved side's kernels and a product per
  // member; the fixed side's, shared by the batch, little.
  const double per_pair = double(moved.size()) + 0.25 * double(members.size());
  threads = replicate_threads(n, m, per_pair, threads);
  std::vector<family_scratch> scratch(worker_count(tasks, threads));
  const family_run run{n, fixed_side, moved_side, members, perms};
  const bool wide = avx2_path();
  run_tasks(tasks, threads, poll, [&](std::size_t t, unsigned worker, stop_signal& stop) {
    family_task(run, t, m, wide, scratch[worker], stop, out);
  }, prepare);
}

}  // namespace bexil
