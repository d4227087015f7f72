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

// Replicates per task, at most: the fixed side's kernels of a chunk of
// pairs are computed once for the replicates of a task. Each replicate's
// sums run in one order whatever task it shares, so the batch may follow
// the threads and the memory (each replicate of a task holds a permuted
// copy of the moved side's columns, at most family_batch_bytes in all).
constexpr std::size_t family_batch = 32;
constexpr double family_batch_bytes = double(1 << 26);
constexpr std::size_t family_chunk = 256;

// Pairs taken together: four lanes of four, whose squarings are four
// independent chains, so that one's multiplication need not wait on the
// one before it.
constexpr std::size_t family_block = 16;

// A kernel value whose power after a run of squarings would fall below
// this is taken as 0 before the run, so that every power stays a normal
// double or is 0: denormal products cost a hundred times a normal one, and
// such values are far below the rounding of sums that count the diagonal's
// 1s. One compare before the run takes the place of one before each
// squaring.
constexpr double family_power_floor = 0x1p-1000;

typedef double family_lanes __attribute__((vector_size(32)));

struct side_plan {
  std::vector<family_kernel> kernels;
  std::size_t count = 0;  // kernels of the side, the squarings' entries
  // For each entry, the value below which its run of squarings would end
  // under family_power_floor.
  std::vector<double> floors;
};

// The exps of a side's kernels of the pairs (j, k0 + i), i < m, of the
// columns `x` (kernel k's, column after column, n rows each), into out,
// family_chunk doubles a kernel; the entries from m to the next multiple of
// family_block are 1, so that whole blocks can be read.
BEXIL_INLINE void side_exps(const side_plan& side, const std::vector<const double*>& x,
                            std::size_t n, std::size_t j, std::size_t k0, std::size_t m,
                            double* out) {
  const std::size_t padded = (m + family_block - 1) / family_block * family_block;
  for (std::size_t k = 0; k < side.kernels.size(); ++k) {
    const family_kernel& K = side.kernels[k];
    double* a = out + k * family_chunk;
    std::fill(a, a + padded, 0.0);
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
    exp_array(a, a, padded);
  }
}

BEXIL_INLINE family_lanes load_lanes(const double* at) {
  family_lanes v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

BEXIL_INLINE void store_lanes(double* at, const family_lanes& v) {
  std::memcpy(at, &v, sizeof v);
}

// A block of pairs' kernels of a side, from its exps at `e` (side_exps),
// kernel d's at out + d family_chunk, in the order the squarings give them.
// The four lanes are four separate values, each squaring four independent
// multiplications.
BEXIL_INLINE void side_block(const side_plan& side, const double* e, std::size_t i,
                             double* out) {
  const family_lanes zero = {0.0, 0.0, 0.0, 0.0};
  std::size_t entry = 0;
  for (std::size_t k = 0; k < side.kernels.size(); ++k) {
    const double* from = e + k * family_chunk + i;
    family_lanes v0 = load_lanes(from), v1 = load_lanes(from + 4), v2 = load_lanes(from + 8),
                 v3 = load_lanes(from + 12);
    for (const unsigned times : side.kernels[k].squarings) {
      if (times > 0) {
        const double f = side.floors[entry];
        const family_lanes floor = {f, f, f, f};
        v0 = v0 < floor ? zero : v0;
        v1 = v1 < floor ? zero : v1;
        v2 = v2 < floor ? zero : v2;
        v3 = v3 < floor ? zero : v3;
      }
      for (unsigned s = 0; s < times; ++s) {
        v0 = v0 * v0;
        v1 = v1 * v1;
        v2 = v2 * v2;
        v3 = v3 * v3;
      }
      store_lanes(out, v0);
      store_lanes(out + 4, v1);
      store_lanes(out + 8, v2);
      store_lanes(out + 12, v3);
      out += family_chunk;
      ++entry;
    }
  }
}

// A worker's room: a chunk of each side's exps and kernels, each
// replicate's moved columns, and the replicates' running sums by member,
// four lanes each (plain doubles: a vector of lanes would not be aligned
// for them before C++17).
struct family_scratch {
  std::vector<double> fixed_e, fixed, moved_e, permuted, sums, moved;
  std::vector<const double*> fixed_x;
};

struct family_run {
  std::size_t n;
  const side_plan& fixed;
  const side_plan& moved;
  const std::vector<family_member>& members;
  const int* perms;
};

// The sums over the pairs j < k of every member's product of kernels, for
// replicates b0 .. b0 + r - 1, into s.sums (r rows of F lanes; pair i of a
// chunk goes to lane i mod 4, and the padding past the chunk's m pairs adds
// 0), in one fixed order. False when stopped.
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
  s.fixed_e.resize(run.fixed.kernels.size() * family_chunk);
  s.fixed.resize(run.fixed.count * family_chunk);
  s.moved_e.resize(run.moved.kernels.size() * family_chunk);
  s.moved.resize(run.moved.count * family_chunk);
  s.sums.assign(4 * r * F, 0.0);
  std::uint64_t work = 0;
  for (std::size_t j = 0; j + 1 < n; ++j) {
    for (std::size_t k0 = j + 1; k0 < n; k0 += family_chunk) {
      const std::size_t m = std::min(family_chunk, n - k0);
      const std::size_t padded = (m + family_block - 1) / family_block * family_block;
      side_exps(run.fixed, s.fixed_x, n, j, k0, m, s.fixed_e.data());
      for (std::size_t i = 0; i < padded; i += family_block) {
        side_block(run.fixed, s.fixed_e.data(), i, s.fixed.data() + i);
      }
      // The padding's fixed kernels are 0, so that its products add 0.
      for (std::size_t d = 0; d < run.fixed.count; ++d) {
        double* kernel = s.fixed.data() + d * family_chunk;
        std::fill(kernel + m, kernel + padded, 0.0);
      }
      for (std::size_t q = 0; q < r; ++q) {
        side_exps(run.moved, moved_x[q], n, j, k0, m, s.moved_e.data());
        double* sums = s.sums.data() + 4 * q * F;
        for (std::size_t i = 0; i < padded; i += family_block) {
          side_block(run.moved, s.moved_e.data(), i, s.moved.data() + i);
        }
        // Each member's products over the chunk in four lanes of four
        // running sums, joined, then added to its sums.
        for (std::size_t f = 0; f < F; ++f) {
          const double* u = s.fixed.data() + run.members[f].fixed * family_chunk;
          const double* v = s.moved.data() + run.members[f].moved * family_chunk;
          family_lanes a0 = load_lanes(u) * load_lanes(v), a1 = load_lanes(u + 4) * load_lanes(v + 4),
                       a2 = load_lanes(u + 8) * load_lanes(v + 8),
                       a3 = load_lanes(u + 12) * load_lanes(v + 12);
          for (std::size_t i = family_block; i < padded; i += family_block) {
            a0 += load_lanes(u + i) * load_lanes(v + i);
            a1 += load_lanes(u + i + 4) * load_lanes(v + i + 4);
            a2 += load_lanes(u + i + 8) * load_lanes(v + i + 8);
            a3 += load_lanes(u + i + 12) * load_lanes(v + i + 12);
          }
          store_lanes(sums + 4 * f, load_lanes(sums + 4 * f) + ((a0 + a1) + (a2 + a3)));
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

void family_task(const family_run& run, std::size_t t, std::size_t m, std::size_t batch,
                 bool wide, family_scratch& s, stop_signal& stop, double* out) {
  const std::size_t n = run.n, F = run.members.size();
  const std::size_t b0 = t * batch;
  const std::size_t r = std::min(batch, m - b0);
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
      const double* P = s.sums.data() + 4 * (q * F + f);
      out[(b0 + q) * F + f] =
          w_from_joint_sums(n, (P[0] + P[1]) + (P[2] + P[3]), Q, run.members[f].base.M3);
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
    for (const unsigned times : K.squarings) {
      side.floors.push_back(std::pow(family_power_floor, std::ldexp(1.0, -int(times))));
    }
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
  // A pair of a replicate costs the moved side's kernels and a product per
  // member; the fixed side's, shared by the batch, little.
  const double per_pair = double(moved.size()) + 0.25 * double(members.size());
  threads = replicate_threads(n, m, per_pair, threads);
  // Batches small enough for four tasks a thread, so that the threads end
  // together.
  std::size_t moved_columns = 0;
  for (const family_kernel& K : moved) moved_columns += K.columns;
  const double by_memory = family_batch_bytes / (8.0 * double(n) * double(moved_columns));
  const std::size_t batch = std::max<std::size_t>(
      1, std::min({family_batch, (m + 4 * threads - 1) / (4 * std::size_t(threads)),
                   std::size_t(std::min(by_memory, double(family_batch)))}));
  const std::size_t tasks = (m + batch - 1) / batch;
  task_prepare prepare;
  if (each) {
    prepare = [&each, m, batch](std::size_t t) {
      const std::size_t end = std::min(m, (t + 1) * batch);
      for (std::size_t b = t * batch; b < end; ++b) each(b);
    };
  }
  std::vector<family_scratch> scratch(worker_count(tasks, threads));
  const family_run run{n, fixed_side, moved_side, members, perms};
  const bool wide = avx2_path();
  run_tasks(tasks, threads, poll, [&](std::size_t t, unsigned worker, stop_signal& stop) {
    family_task(run, t, m, batch, wide, scratch[worker], stop, out);
  }, prepare);
}

}  // namespace bexil
