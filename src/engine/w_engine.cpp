// W must be the same double on every build and for any number of threads, so
// no multiplication and addition may be fused into one instruction; see the
// top of w_statistic.cpp.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// The pair loops vectorize only under the cheap cost model, which allows a
// scalar tail after the vector iterations; lane-wise IEEE arithmetic gives
// the same doubles either way.
#if !defined(__clang__) && defined(__GNUC__)
#pragma GCC optimize("vect-cost-model=cheap")
#endif

#include "w_engine.h"

#include "pair_kernels.h"
#include "../shared/vector_exp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

// One pass over the unordered pairs j < k gives everything: each variable's
// kernel row sums (the diagonal adds 1), its sum of squared kernels, and the
// sum P of the joint kernel, the product of the variables' kernels. A
// permutation replicate keeps each variable's row sums, only permuted, and
// M3, so it only needs the joint kernel of each pair and O(n V) besides. It
// evaluates that kernel in one step: exp(-(sum of d^2 over all Gaussian
// columns)), one exp per pair instead of one per variable; 1 / (product of
// (1 + d^2) over all Laplace columns), one division; and the indicator that
// every discrete column agrees, a compare per column and no exp. engine_w
// has the variables' kernels at hand and multiplies them instead, which
// costs no exp at all; the two agree to rounding, so an identity permutation
// gives engine_w's W to rounding, not to the last bit.
//
// The rows are cut into blocks, and the pairs into tiles: the pairs of rows
// of block I with rows of block J >= I (k > j within one block). How many
// blocks depends on n alone, never on the thread count: up to 64 of them, so
// that up to 2080 tiles keep hundreds of threads evenly busy. A tile adds its
// kernel sums in doubles, in a fixed order, and hands them to sums that are
// exact (fixed point, see exact_sum), whose total does not depend on the order
// of its terms: W and the moments are the same doubles whichever thread or
// machine computed which tile, and the row sums need one buffer for all tiles
// rather than one per tile.

namespace {

// Tiles only pay from 2^15 pairs on. Blocks have at least 300 rows: a row's
// pairs within a tile go by in chunks of at most a block's rows, and shorter
// chunks cost more per pair (blocks of 128 rows took 18% more instructions
// than one block at 3000 rows, blocks of 300 rows 6%).
constexpr std::uint64_t pairs_worth_tiles = std::uint64_t(1) << 15;
constexpr std::size_t most_blocks = 64;
constexpr std::size_t fewest_rows_per_block = 300;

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

// A tile's sums: the joint kernels of its pairs, the squared kernels by
// variable, and the kernel row sums of block I's rows and of block J's
// (variable v's at v t, t the block's rows; one buffer when I = J).
struct tile_sums {
  double P = 0.0;
  std::vector<double> sq;
  std::vector<double> rows_I, rows_J;
};

// A worker's chunk of kernels, its current row's sums and its tile's sums.
struct pass_scratch {
  std::vector<double> k;
  std::vector<double> own;
  tile_sums tile;
};

BEXIL_INLINE void add_tile(const layout& L, std::size_t I, std::size_t J, bool moments,
                           pass_scratch& scratch, stop_signal& stop) {
  const std::size_t V = L.V;
  const std::size_t start_I = L.block_start[I], end_I = L.block_start[I + 1];
  const std::size_t start_J = L.block_start[J], end_J = L.block_start[J + 1];
  const std::size_t t_I = end_I - start_I, t_J = end_J - start_J;
  tile_sums& out = scratch.tile;
  out.P = 0.0;
  out.sq.assign(V, 0.0);
  out.rows_I.assign(V * t_I, 0.0);
  out.rows_J.assign(I == J ? 0 : V * t_J, 0.0);
  double* rows_J = I == J ? out.rows_I.data() : out.rows_J.data();
  scratch.k.resize((V + 1) * L.chunk);
  scratch.own.resize(V);
  double* k = scratch.k.data();
  double* own = scratch.own.data();
  std::uint64_t work = 0;
  for (std::size_t j = start_I; j < end_I; ++j) {
    std::fill(own, own + V, 0.0);
    for (std::size_t k0 = I == J ? j + 1 : start_J; k0 < end_J; k0 += L.chunk) {
      const std::size_t m = std::min(L.chunk, end_J - k0);
      const double* joint = variable_kernels(L, L.x, j, k0, m, k);
      out.P += chunk_sum(joint, m);
      for (std::size_t v = 0; v < V; ++v) {
        const double* a = k + v * m;
        own[v] += chunk_sum(a, m);
        double* r = rows_J + v * t_J + (k0 - start_J);
        for (std::size_t i = 0; i < m; ++i) r[i] += a[i];
        if (moments) out.sq[v] += chunk_square_sum(a, m);
      }
      work += m * std::uint64_t(L.p + V);
      if (work >= work_per_check) {
        work = 0;
        if (stop.requested()) return;
      }
    }
    for (std::size_t v = 0; v < V; ++v) out.rows_I[v * t_I + (j - start_I)] += own[v];
  }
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

// The pair loops are compiled for the baseline instruction set and for AVX2
// (see avx2_path()).
void add_tile_baseline(const layout& L, std::size_t I, std::size_t J, bool moments,
                       pass_scratch& scratch, stop_signal& stop) {
  add_tile(L, I, J, moments, scratch, stop);
}

BEXIL_AVX2 void add_tile_avx2(const layout& L, std::size_t I, std::size_t J, bool moments,
                              pass_scratch& scratch, stop_signal& stop) {
  add_tile(L, I, J, moments, scratch, stop);
}

bool joint_pair_sum_baseline(const layout& L, const double* x, const joint_room& r,
                             double& P, stop_signal& stop) {
  return joint_pair_sum(L, x, r, P, stop);
}

BEXIL_AVX2 bool joint_pair_sum_avx2(const layout& L, const double* x, const joint_room& r,
                                    double& P, stop_signal& stop) {
  return joint_pair_sum(L, x, r, P, stop);
}

// Sum over rows of the product over variables of the row means, variable v
// (v >= 1) read at the rows perm[v - 1] gives (counted from 1), or in place
// without perm.
double row_product_sum(const layout& L, const std::vector<double>& row_mean,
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

// The sums of the given tiles, added to `into` (sized for the data). Each
// block's row sums have a lock of their own, so that threads finishing tiles
// of other blocks do not wait.
void add_tiles(const layout& L, const std::size_t* tiles, std::size_t count,
               unsigned threads, const engine_poll& poll, bool moments,
               engine_sums& into) {
  const std::size_t n = L.n, V = L.V;
  std::vector<std::mutex> block_lock(L.blocks());
  std::mutex totals_lock;
  std::vector<pass_scratch> scratch(worker_count(count, threads));
  const bool wide = avx2_path();
  run_tasks(count, threads, poll, [&](std::size_t task, unsigned worker, stop_signal& stop) {
    const std::size_t I = L.tiles[tiles[task]].first, J = L.tiles[tiles[task]].second;
    pass_scratch& own = scratch[worker];
    if (wide) {
      add_tile_avx2(L, I, J, moments, own, stop);
    } else {
      add_tile_baseline(L, I, J, moments, own, stop);
    }
    if (stop.requested()) return;
    const auto add_rows = [&](std::size_t block, const std::vector<double>& rows) {
      const std::size_t start = L.block_start[block];
      const std::size_t t = L.block_start[block + 1] - start;
      std::lock_guard<std::mutex> hold(block_lock[block]);
      for (std::size_t v = 0; v < V; ++v) {
        exact_sum* to = into.row.data() + v * n + start;
        const double* from = rows.data() + v * t;
        for (std::size_t i = 0; i < t; ++i) to[i].add(from[i]);
      }
    };
    add_rows(I, own.tile.rows_I);
    if (I != J) add_rows(J, own.tile.rows_J);
    std::lock_guard<std::mutex> hold(totals_lock);
    into.P.add(own.tile.P);
    for (std::size_t v = 0; v < V; ++v) into.sq[v].add(own.tile.sq[v]);
  });
}

void check_sums(const layout& L, const engine_sums& sums) {
  if (sums.row.size() != L.n * L.V || sums.sq.size() != L.V) {
    throw std::invalid_argument("the sums do not fit the data");
  }
}

// W from the exact sums of every tile; the replicates' base into `base`, the
// gamma moments into `moments` unless null.
double finish(const layout& L, const engine_sums& sums, double* moments,
              engine_base& base) {
  const std::size_t n = L.n, V = L.V;
  const double nd = static_cast<double>(n);
  base.M3 = 1.0;
  base.row_mean.resize(V * n);
  for (std::size_t v = 0; v < V; ++v) {
    double total = 0.0, squares = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      const double row = 1.0 + sums.row[v * n + j].value();
      total += row;
      const double mean = row / nd;
      squares += mean * mean;
      base.row_mean[v * n + j] = mean;
    }
    const double a = (total / nd) / nd;
    base.M3 *= a;
    if (moments) {
      const double sq = sums.sq[v].value();
      moments[3 * v] = a;
      moments[3 * v + 1] = ((nd + (sq + sq)) / nd) / nd;
      moments[3 * v + 2] = squares / nd;
    }
  }
  return w_from_terms(n, sums.P.value(), row_product_sum(L, base.row_mean, nullptr), base.M3);
}

// A worker's permuted copy of the data, its chunk of kernels and the
// replicate's permutation columns.
struct replicate_scratch {
  std::vector<double> x;
  std::vector<double> k;
  std::vector<std::size_t> at;
  std::vector<const int*> perm;
};

// Replicate b's data, in x: every variable but the first with its rows
// permuted by its column of perms (its start kept in perm[v - 1], for the
// row means), and the first, which is never permuted, as it is, copied once
// per worker.
double* permuted_data(const layout& L, const int* perms, std::size_t b,
                      std::vector<double>& x, std::vector<const int*>& perm) {
  const std::size_t n = L.n, V = L.V;
  if (x.empty()) {
    x.resize(n * L.p);
    std::copy(L.x, L.x + L.first[1] * n, x.data());
  }
  perm.resize(V - 1);
  for (std::size_t v = 1; v < V; ++v) {
    const int* column = perms + ((b * (V - 1)) + v - 1) * n;
    perm[v - 1] = column;
    for (std::size_t l = L.first[v]; l < L.first[v + 1]; ++l) {
      const double* from = L.x + l * n;
      double* to = x.data() + l * n;
      for (std::size_t j = 0; j < n; ++j) to[j] = from[column[j] - 1];
    }
  }
  return x.data();
}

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
  const bool summed = wide ? joint_pair_sum_avx2(L, x, room, P, stop)
                           : joint_pair_sum_baseline(L, x, room, P, stop);
  if (!summed) return;
  const double Q = row_product_sum(L, base.row_mean, scratch.perm.data());
  out[b] = w_from_terms(n, P, Q, base.M3);
}

void replicates(const layout& L, const engine_base& base, const int* perms,
                std::size_t m, unsigned threads, const engine_poll& poll,
                const task_prepare& prepare, double* out) {
  std::vector<replicate_scratch> scratch(worker_count(m, threads));
  const bool wide = avx2_path();
  run_tasks(m, threads, poll, [&](std::size_t b, unsigned worker, stop_signal& stop) {
    replicate(L, base, perms, b, wide, scratch[worker], stop, out);
  }, prepare);
}

// Below these, a kernel part is taken as 0 before its power for the next
// scale, so that the power stays a normal double (at least 2^-1000) or is 0:
// products that would fall among the denormals cost a hundred times a
// normal multiplication on common processors, and such values are far below
// the rounding of sums that count the diagonal's 1s.
constexpr double gaussian_power_floor = 0x1p-250;     // to the power 4
constexpr double exponential_power_floor = 0x1p-500;  // to the power 2
constexpr std::size_t most_scales = 64;

// Four pairs' kernel parts at a time, in the compiler's vector type: one
// AVX2 register, or two SSE2 ones on the baseline path; lane-wise IEEE
// arithmetic, the same doubles on both. The select against the floor is a
// mask, not a branch.
typedef double lanes __attribute__((vector_size(32)));

BEXIL_INLINE void floored_square(lanes& v, double floor) {
  const lanes zero = {0.0, 0.0, 0.0, 0.0};
  const lanes low = {floor, floor, floor, floor};
  v = v < low ? zero : v;
  v = v * v;
}

BEXIL_INLINE void floored_square(double& v, double floor) {
  v = v < floor ? 0.0 : v;
  v = v * v;
}

// The joint kernel of four pairs (T = lanes) or one (T = double) at the
// next scale from their parts, as G, E and F say the data have them: the
// Gaussian part g, the exponential part e and the factor f of the
// categories and Gram matrices; with `power`, g and e are first raised to
// the powers 4 and 2 (the next scale halves the bandwidths).
template <bool G, bool E, bool F, typename T>
BEXIL_INLINE T scale_step(T& g, T& e, const T& f, bool power) {
  if (G && power) {
    floored_square(g, gaussian_power_floor);
    g = g * g;
  }
  if (E && power) floored_square(e, exponential_power_floor);
  T joint = G ? g : E ? e : f;
  if (G && E) joint = joint * e;
  if (F && (G || E)) joint = joint * f;
  return joint;
}

// K successive scales of the parts at g, e and f (see scale_step), each
// joint kernel added to its scale's running sum in sums[k]: the parts are
// read once, taken from scale to scale in registers, and the powers written
// back once, for the next sweep.
template <std::size_t K, bool G, bool E, bool F, typename T>
BEXIL_INLINE void scale_steps(double* g, double* e, const double* f, bool power, T* sums) {
  T gv{}, ev{}, fv{};
  if (G) std::memcpy(&gv, g, sizeof gv);
  if (E) std::memcpy(&ev, e, sizeof ev);
  if (F) std::memcpy(&fv, f, sizeof fv);
#pragma GCC unroll 2
  for (std::size_t k = 0; k < K; ++k) {
    sums[k] += scale_step<G, E, F>(gv, ev, fv, power || k > 0);
  }
  if (power || K > 1) {
    if (G) std::memcpy(g, &gv, sizeof gv);
    if (E) std::memcpy(e, &ev, sizeof ev);
  }
}

// The sums of K successive scales' joint kernels over a chunk of m pairs in
// one sweep, into sums[k]: the first scale with `power`, each next one a
// power further. Each scale has eight running sums, pair i going to sum
// i mod 8, and the pairs past the last multiple of eight in a ninth, joined
// in a fixed order, so a scale's sum is the same double whatever K. With
// one scale a sweep, the sweep waits on its two running sums, one add after
// the other; two scales keep four going.
template <std::size_t K, bool G, bool E, bool F>
BEXIL_INLINE void scale_sums(double* g, double* e, const double* f, std::size_t m,
                             bool power, double* sums) {
  lanes low[K] = {}, high[K] = {};
  std::size_t i = 0;
  for (; i + 8 <= m; i += 8) {
    scale_steps<K, G, E, F>(g + i, e + i, f + i, power, low);
    scale_steps<K, G, E, F>(g + i + 4, e + i + 4, f + i + 4, power, high);
  }
  double rest[K] = {};
  for (; i < m; ++i) scale_steps<K, G, E, F>(g + i, e + i, f + i, power, rest);
#pragma GCC unroll 2
  for (std::size_t k = 0; k < K; ++k) {
    const lanes both = low[k] + high[k];
    sums[k] = ((both[0] + both[1]) + (both[2] + both[3])) + rest[k];
  }
}

// The chunk's sums at every scale, two scales a sweep.
template <bool G, bool E, bool F>
BEXIL_INLINE void chunk_scale_sums(double* g, double* e, const double* f, std::size_t m,
                                   std::size_t S, double* block_P) {
  double sums[2];
  std::size_t s = 0;
  for (; s + 2 <= S; s += 2) {
    scale_sums<2, G, E, F>(g, e, f, m, s > 0, sums);
    block_P[s] += sums[0];
    block_P[s + 1] += sums[1];
  }
  if (s < S) {
    scale_sums<1, G, E, F>(g, e, f, m, s > 0, sums);
    block_P[s] += sums[0];
  }
}

// The sums of the joint kernels at every scale over the pairs of data x,
// into P[s], s < S (at most most_scales), block of first rows by block of
// first rows, in one thread's fixed order (scale_sums' within a chunk).
// room holds 6 chunks, at 1, block_P S doubles. Pairs whose categories
// differ have a joint kernel of 0 at every scale: with categories, only the
// pairs that agree get the numeric parts and are summed, packed in order.
// False when stopped.
BEXIL_INLINE bool multiscale_pair_sums(const layout& L, const double* x, std::size_t S,
                                       double* room, std::size_t* at, double* block_P,
                                       double* P, stop_signal& stop) {
  const std::size_t c = L.chunk;
  double* g = room;
  double* e = room + c;
  double* f = room + 2 * c;
  double* spare = room + 3 * c;
  double* g_agreeing = room + 4 * c;
  double* e_agreeing = room + 5 * c;
  const bool gaussian_part = !L.gaussian_columns.empty();
  const bool exponential_part = !L.exponential_variables.empty();
  const bool factor_part = !L.discrete_columns.empty() || !L.gram_columns.empty();
  const bool gather = !L.discrete_columns.empty() && (gaussian_part || exponential_part);
  std::uint64_t work = 0;
  std::fill(P, P + S, 0.0);
  for (std::size_t b = 0; b < L.blocks(); ++b) {
    std::fill(block_P, block_P + S, 0.0);
    for (std::size_t j = L.block_start[b]; j < L.block_start[b + 1]; ++j) {
      for (std::size_t k0 = j + 1; k0 < L.n; k0 += c) {
        const std::size_t m = std::min(c, L.n - k0);
        if (factor_part) {
          factor_columns(L, x, L.discrete_columns, j, k0, m, f, true);
          factor_columns(L, x, L.gram_columns, j, k0, m, f, L.discrete_columns.empty());
        }
        std::size_t count = m;
        if (gather) {
          count = 0;
          for (std::size_t i = 0; i < m; ++i) {
            at[count] = i;
            count += f[i] != 0.0;
          }
        }
        double* g_own = gather ? g_agreeing : g;
        double* e_own = gather ? e_agreeing : e;
        if (gaussian_part) {
          if (gather) {
            gathered_terms<gaussian>(L, x, L.gaussian_columns, j, k0, at, count, g_own);
          } else {
            column_terms<gaussian>(L, x, L.gaussian_columns, j, k0, m, g_own);
          }
          gaussian::finish(g_own, count);
        }
        if (exponential_part) {
          std::fill(e_own, e_own + count, 0.0);
          for (const std::size_t v : L.exponential_variables) {
            distances(L, x, L.numeric[v], j, k0, gather ? at : nullptr, count, spare);
            for (std::size_t i = 0; i < count; ++i) e_own[i] -= spare[i];
          }
          exp_array(e_own, e_own, count);
        }
        // The agreeing pairs' factors: 1 for categories alone, else the
        // Gram matrices' values, packed as the numeric parts are.
        bool with_factor = factor_part;
        double* f_own = f;
        if (gather) {
          with_factor = !L.gram_columns.empty();
          if (with_factor) {
            f_own = spare;
            for (std::size_t u = 0; u < count; ++u) f_own[u] = f[at[u]];
          }
        }
        const unsigned parts = (gaussian_part ? 4 : 0) + (exponential_part ? 2 : 0) +
                               (with_factor ? 1 : 0);
        switch (parts) {
          case 1: chunk_scale_sums<false, false, true>(g_own, e_own, f_own, count, S, block_P); break;
          case 2: chunk_scale_sums<false, true, false>(g_own, e_own, f_own, count, S, block_P); break;
          case 3: chunk_scale_sums<false, true, true>(g_own, e_own, f_own, count, S, block_P); break;
          case 4: chunk_scale_sums<true, false, false>(g_own, e_own, f_own, count, S, block_P); break;
          case 5: chunk_scale_sums<true, false, true>(g_own, e_own, f_own, count, S, block_P); break;
          case 6: chunk_scale_sums<true, true, false>(g_own, e_own, f_own, count, S, block_P); break;
          default: chunk_scale_sums<true, true, true>(g_own, e_own, f_own, count, S, block_P); break;
        }
        work += m * std::uint64_t(L.p + 2 * S);
        if (work >= work_per_check) {
          work = 0;
          if (stop.requested()) return false;
        }
      }
    }
    for (std::size_t s = 0; s < S; ++s) P[s] += block_P[s];
  }
  return true;
}

bool multiscale_pair_sums_baseline(const layout& L, const double* x, std::size_t S,
                                   double* room, std::size_t* at, double* block_P, double* P,
                                   stop_signal& stop) {
  return multiscale_pair_sums(L, x, S, room, at, block_P, P, stop);
}

BEXIL_AVX2 bool multiscale_pair_sums_avx2(const layout& L, const double* x, std::size_t S,
                                          double* room, std::size_t* at, double* block_P,
                                          double* P, stop_signal& stop) {
  return multiscale_pair_sums(L, x, S, room, at, block_P, P, stop);
}

// A worker's permuted copy of the data, its chunks, its sums by scale and
// the replicate's permutation columns.
struct multiscale_scratch {
  std::vector<double> x, room, block_P, P;
  std::vector<std::size_t> at;
  std::vector<const int*> perm;
};

void multiscale_replicate(const layout& L, const std::vector<engine_base>& bases,
                          const int* perms, std::size_t b, bool wide,
                          multiscale_scratch& scratch, stop_signal& stop, double* out) {
  const std::size_t n = L.n, S = bases.size();
  scratch.room.resize(6 * L.chunk);
  scratch.at.resize(L.chunk);
  scratch.block_P.resize(S);
  scratch.P.resize(S);
  double* x = permuted_data(L, perms, b, scratch.x, scratch.perm);
  double* P = scratch.P.data();
  const bool summed =
      wide ? multiscale_pair_sums_avx2(L, x, S, scratch.room.data(), scratch.at.data(),
                                       scratch.block_P.data(), P, stop)
           : multiscale_pair_sums_baseline(L, x, S, scratch.room.data(), scratch.at.data(),
                                           scratch.block_P.data(), P, stop);
  if (!summed) return;
  for (std::size_t s = 0; s < S; ++s) {
    const double Q = row_product_sum(L, bases[s].row_mean, scratch.perm.data());
    out[b * S + s] = w_from_terms(n, P[s], Q, bases[s].M3);
  }
}

}  // namespace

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

#if defined(__x86_64__) || defined(__i386__)
bool avx2_path() {
  const char* cap = std::getenv("BEXIL_VECTOR_PATH");
  if (cap && std::strcmp(cap, "baseline") == 0) return false;
  return __builtin_cpu_supports("avx2");
}
#else
bool avx2_path() { return false; }
#endif

void check_engine_data(const engine_data& data) {
  if (!data.x) throw std::invalid_argument("no data");
  if (data.n < 2) throw std::invalid_argument("the data need at least 2 rows");
  if (data.sizes.empty()) throw std::invalid_argument("the data need at least one variable");
  std::size_t p = 0;
  for (std::size_t v = 0; v < data.sizes.size(); ++v) {
    if (data.sizes[v] < 1) {
      throw std::invalid_argument("variable " + std::to_string(v + 1) + " has no column");
    }
    if (data.sizes[v] > SIZE_MAX / data.n - p) throw std::invalid_argument("too many columns");
    p += data.sizes[v];
  }
  if (data.kernels.size() != p || data.grams.size() != p) {
    throw std::invalid_argument("the data need a kernel for every column");
  }
  std::size_t first = 0;
  for (std::size_t v = 0; v < data.sizes.size(); ++v) {
    bool numeric = false;
    column_kernel kind = column_kernel::gaussian;
    for (std::size_t l = first; l < first + data.sizes[v]; ++l) {
      const column_kernel k = data.kernels[l];
      if (k == column_kernel::gaussian || k == column_kernel::laplace ||
          k == column_kernel::exponential) {
        if (numeric && k != kind) {
          throw std::invalid_argument("variable " + std::to_string(v + 1) +
                                      " has numeric columns of two kernels");
        }
        numeric = true;
        kind = k;
      }
      if ((k == column_kernel::gram) != (data.grams[l] != nullptr)) {
        throw std::invalid_argument("column " + std::to_string(l + 1) +
                                    ": a Gram matrix is given for Gram columns, and only for them");
      }
      if (k == column_kernel::gram) {
        const double* column = data.x + l * data.n;
        for (std::size_t j = 0; j < data.n; ++j) {
          if (!(column[j] >= 0.0 && column[j] < double(data.n)) ||
              column[j] != double(std::size_t(column[j]))) {
            throw std::invalid_argument("Gram column " + std::to_string(l + 1) +
                                        " must hold row numbers 0 .. n - 1");
          }
        }
      }
    }
    first += data.sizes[v];
  }
}


void exact_sum::add(double x) {
  double whole_part = std::floor(x);
  double rest = x - whole_part;
  // Just below a negative whole number, x - floor(x) rounds up to 1.
  if (rest >= 1.0) {
    whole_part += 1.0;
    rest = 0.0;
  }
  exact_sum term;
  term.whole = static_cast<std::int64_t>(whole_part);
  term.fraction = static_cast<std::uint64_t>(std::ldexp(rest, 64));
  add(term);
}

void exact_sum::add(const exact_sum& other) {
  const std::uint64_t fraction_sum = fraction + other.fraction;
  whole += other.whole + (fraction_sum < fraction ? 1 : 0);
  fraction = fraction_sum;
}

double exact_sum::value() const {
  return static_cast<double>(whole) + std::ldexp(static_cast<double>(fraction), -64);
}

std::vector<std::size_t> engine_blocks(std::size_t n) {
  const std::uint64_t pairs = std::uint64_t(n) * (n > 0 ? n - 1 : 0) / 2;
  const std::size_t T =
      pairs < pairs_worth_tiles
          ? 1
          : std::min(most_blocks, std::max<std::size_t>(1, n / fewest_rows_per_block));
  std::vector<std::size_t> start(T + 1);
  for (std::size_t b = 0; b <= T; ++b) start[b] = n / T * b + std::min(b, n % T);
  return start;
}

std::size_t engine_tile_count(std::size_t n) {
  const std::size_t T = engine_blocks(n).size() - 1;
  return T * (T + 1) / 2;
}

void engine_sums::reset(std::size_t n, std::size_t V) {
  P = exact_sum();
  sq.assign(V, exact_sum());
  row.assign(n * V, exact_sum());
}

void engine_sums::add(const engine_sums& other) {
  if (other.row.size() != row.size() || other.sq.size() != sq.size()) {
    throw std::invalid_argument("the sums do not fit one another");
  }
  P.add(other.P);
  for (std::size_t v = 0; v < sq.size(); ++v) sq[v].add(other.sq[v]);
  for (std::size_t i = 0; i < row.size(); ++i) row[i].add(other.row[i]);
}

void engine_tile_sums(const engine_data& data, const std::size_t* tiles, std::size_t count,
                      unsigned threads, const engine_poll& poll, bool moments,
                      engine_sums& into) {
  check_engine_data(data);
  exp_array_read_cap();
  const layout L(data);
  check_sums(L, into);
  for (std::size_t t = 0; t < count; ++t) {
    if (tiles[t] >= L.tiles.size()) {
      throw std::invalid_argument("tile " + std::to_string(tiles[t]) + " does not exist");
    }
  }
  add_tiles(L, tiles, count, threads, poll, moments, into);
}

double engine_finish(const engine_data& data, const engine_sums& sums, double* moments,
                     engine_base* base) {
  check_engine_data(data);
  const layout L(data);
  check_sums(L, sums);
  engine_base unused;
  return finish(L, sums, moments, base ? *base : unused);
}

double engine_w(const engine_data& data, unsigned threads,
                const engine_poll& poll, double* moments, engine_base* base) {
  check_engine_data(data);
  exp_array_read_cap();
  const layout L(data);
  engine_sums sums;
  sums.reset(L.n, L.V);
  std::vector<std::size_t> all(L.tiles.size());
  for (std::size_t t = 0; t < all.size(); ++t) all[t] = t;
  add_tiles(L, all.data(), all.size(), threads, poll, moments != nullptr, sums);
  engine_base unused;
  return finish(L, sums, moments, base ? *base : unused);
}

namespace {

// Given permutations are checked at once; drawn ones as they come, each
// replicate's before a worker may take it, by the task_prepare returned.
task_prepare checked_permutations(const layout& L, const int* perms, std::size_t m,
                                  const permutation_source& draw) {
  if (!draw) {
    check_permutations(perms, L.n, m * (L.V - 1));
    return task_prepare();
  }
  return [&L, perms, &draw](std::size_t b) {
    draw(b);
    check_permutations(perms + b * (L.V - 1) * L.n, L.n, L.V - 1);
  };
}

}  // namespace

void engine_replicates(const engine_data& data, const engine_base& base,
                       const int* perms, std::size_t m, unsigned threads,
                       const engine_poll& poll, double* out,
                       const permutation_source& draw) {
  check_engine_data(data);
  exp_array_read_cap();
  if (data.sizes.size() < 2) {
    throw std::invalid_argument("permutation replicates need at least two variables");
  }
  if (m == 0) return;
  const layout L(data);
  if (base.row_mean.size() != L.n * L.V) {
    throw std::invalid_argument("the base does not have a row mean for every row and variable");
  }
  if (!perms) throw std::invalid_argument("no permutations");
  if (m > SIZE_MAX / (L.V - 1) / L.n) throw std::invalid_argument("too many replicates");
  const task_prepare prepare = checked_permutations(L, perms, m, draw);
  replicates(L, base, perms, m, threads, poll, prepare, out);
}

void engine_multiscale_replicates(const engine_data& data,
                                  const std::vector<engine_base>& bases,
                                  const int* perms, std::size_t m, unsigned threads,
                                  const engine_poll& poll, double* out,
                                  const permutation_source& draw) {
  check_engine_data(data);
  exp_array_read_cap();
  if (data.sizes.size() < 2) {
    throw std::invalid_argument("permutation replicates need at least two variables");
  }
  for (const column_kernel kind : data.kernels) {
    if (kind == column_kernel::laplace) {
      throw std::invalid_argument("the Laplace kernel has no replicates at several scales");
    }
  }
  if (bases.empty() || bases.size() > most_scales) {
    throw std::invalid_argument("the replicates need from 1 to 64 scales");
  }
  if (m == 0) return;
  const layout L(data);
  for (const engine_base& base : bases) {
    if (base.row_mean.size() != L.n * L.V) {
      throw std::invalid_argument("a base does not have a row mean for every row and variable");
    }
  }
  if (!perms) throw std::invalid_argument("no permutations");
  if (m > SIZE_MAX / (L.V - 1) / L.n || m > SIZE_MAX / bases.size()) {
    throw std::invalid_argument("too many replicates");
  }
  const task_prepare prepare = checked_permutations(L, perms, m, draw);
  std::vector<multiscale_scratch> scratch(worker_count(m, threads));
  const bool wide = avx2_path();
  run_tasks(m, threads, poll, [&](std::size_t b, unsigned worker, stop_signal& stop) {
    multiscale_replicate(L, bases, perms, b, wide, scratch[worker], stop, out);
  }, prepare);
}

// The summaries of kernels' spectra (kernel_spectra()): a pivoted Cholesky
// factor of each kernel, taken here to share the engine's translation unit.
namespace {

// Pivots whose remaining diagonal is below this are rounding: a kernel's
// diagonal is 1.
constexpr double diagonal_floor = 1e-12;
constexpr std::size_t check_every = 8;
constexpr double settled = 1e-3;
// The factor is kept in memory, n doubles a pivot: at most 64 MiB of it a
// kernel, and never fewer than 16 pivots.
constexpr std::size_t factor_doubles = std::size_t(1) << 23;

struct factor {
  std::size_t n, cap, rank = 0;
  std::vector<double> G;      // n by cap, by column
  std::vector<double> cross;  // cap by cap: G' G, filled up to rank
  std::vector<double> sums;   // G' 1
  std::vector<double> rest;   // the diagonal not yet factored
  factor(std::size_t rows, std::size_t columns)
      : n(rows), cap(columns), G(rows * columns), cross(columns * columns),
        sums(columns), rest(rows, 1.0) {}
};

// The centered factor's part of K~ / n as a rank-by-rank matrix with the
// same eigenvalues, into M: (G - 1 g')' (G - 1 g') / n for the column means
// g.
void leading_part(const factor& f, double* M) {
  const std::size_t r = f.rank;
  const double n = double(f.n);
  for (std::size_t a = 0; a < r; ++a) {
    for (std::size_t b = 0; b < r; ++b) {
      M[a * r + b] = (f.cross[a * f.cap + b] - f.sums[a] * f.sums[b] / n) / n;
    }
  }
}

// tr(C^3) / n^3 of the centered factor's part of K~ / n, with the rest of
// the spectrum bounded below from the exact traces.
double cube_estimate(const factor& f, const double* averages) {
  const std::size_t r = f.rank;
  std::vector<double> M(r * r), M2(r * r, 0.0);
  leading_part(f, M.data());
  double t1 = 0.0, t2 = 0.0, t3 = 0.0;
  for (std::size_t a = 0; a < r; ++a) {
    t1 += M[a * r + a];
    for (std::size_t c = 0; c < r; ++c) {
      const double mac = M[a * r + c];
      t2 += mac * mac;
      for (std::size_t b = 0; b < r; ++b) M2[a * r + b] += mac * M[c * r + b];
    }
  }
  for (std::size_t i = 0; i < r * r; ++i) t3 += M[i] * M2[i];
  const double a = averages[0], b = averages[1], c = averages[2];
  const double rest1 = (1.0 - a) - t1;
  const double rest2 = (b - 2.0 * c + a * a) - t2;
  if (!(rest1 > 0.0 && rest2 > 0.0)) return t3;
  // The n - 1 - r eigenvalues left (K~ has rank n - 1 at most) have the sum
  // rest1 and the sum of squares rest2. Their cubes sum to at least
  // rest2^2 / rest1, near the truth where a few of them lead; where the
  // spectrum is flat (kernels of many columns), they spread about their
  // mean, and a symmetric spread gives count (m^3 + 3 m v) for their mean m
  // and variance v, nearer again. The larger is taken.
  const double count = double(f.n) - 1.0 - double(r);
  double spread_estimate = 0.0;
  if (count >= 1.0) {
    const double m = rest1 / count;
    const double v = std::max(rest2 / count - m * m, 0.0);
    spread_estimate = count * (m * m * m + 3.0 * m * v);
  }
  return t3 + std::max(rest2 * rest2 / rest1, spread_estimate);
}

}  // namespace

void kernel_column(const engine_data& data, const std::vector<std::size_t>& first,
                   const std::vector<std::size_t>& variables, std::size_t i, double* out,
                   double* scratch) {
  const std::size_t n = data.n;
  std::fill(out, out + n, 1.0);
  for (const std::size_t v : variables) {
    bool gaussian = false, exponential = false;
    std::fill(scratch, scratch + n, 0.0);
    for (std::size_t l = first[v]; l < first[v + 1]; ++l) {
      const double* column = data.x + l * n;
      const double xi = column[i];
      switch (data.kernels[l]) {
        case column_kernel::gaussian:
        case column_kernel::exponential:
          gaussian = gaussian || data.kernels[l] == column_kernel::gaussian;
          exponential = exponential || data.kernels[l] == column_kernel::exponential;
          for (std::size_t j = 0; j < n; ++j) scratch[j] += (xi - column[j]) * (xi - column[j]);
          break;
        case column_kernel::laplace:
          for (std::size_t j = 0; j < n; ++j) {
            out[j] /= 1.0 + (xi - column[j]) * (xi - column[j]);
          }
          break;
        case column_kernel::discrete:
          for (std::size_t j = 0; j < n; ++j) {
            if (column[j] != xi) out[j] = 0.0;
          }
          break;
        case column_kernel::gram: {
          const double* g = data.grams[l] + std::size_t(xi) * n;
          for (std::size_t j = 0; j < n; ++j) out[j] *= g[std::size_t(column[j])];
          break;
        }
      }
    }
    if (gaussian || exponential) {
      for (std::size_t j = 0; j < n; ++j) {
        scratch[j] = exponential ? -std::sqrt(scratch[j]) : -scratch[j];
      }
      exp_array(scratch, scratch, n);
      for (std::size_t j = 0; j < n; ++j) out[j] *= scratch[j];
    }
  }
}

namespace {

// Kernel s's factor and what kernel_spectra() gives of it, into out and
// leading.
void summarize(const engine_data& data, const std::vector<std::size_t>& first,
               const std::vector<std::size_t>& variables, const double* averages,
               std::size_t rank_cap, stop_signal& stop, double* out, double* leading) {
  const std::size_t n = data.n;
  const std::size_t cap =
      std::min(std::min(rank_cap, n), std::max<std::size_t>(16, factor_doubles / n));
  factor f(n, cap);
  std::vector<double> scratch(n);
  double previous = -1.0, cube = 0.0;
  std::size_t cube_rank = 0;  // the rank at which cube was estimated
  while (f.rank < cap) {
    if (stop.requested()) return;
    std::size_t i = 0;
    for (std::size_t j = 1; j < n; ++j) {
      if (f.rest[j] > f.rest[i]) i = j;
    }
    const double pivot = f.rest[i];
    if (!(pivot > diagonal_floor)) break;
    double* g = f.G.data() + f.rank * n;
    kernel_column(data, first, variables, i, g, scratch.data());
    for (std::size_t m = 0; m < f.rank; ++m) {
      const double* gm = f.G.data() + m * n;
      const double at = gm[i];
      for (std::size_t j = 0; j < n; ++j) g[j] -= gm[j] * at;
    }
    const double scale = 1.0 / std::sqrt(pivot);
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      g[j] *= scale;
      sum += g[j];
      f.rest[j] = std::max(f.rest[j] - g[j] * g[j], 0.0);
    }
    f.rest[i] = 0.0;
    f.sums[f.rank] = sum;
    for (std::size_t m = 0; m <= f.rank; ++m) {
      const double* gm = f.G.data() + m * n;
      double dot = 0.0;
      for (std::size_t j = 0; j < n; ++j) dot += gm[j] * g[j];
      f.cross[m * cap + f.rank] = dot;
      f.cross[f.rank * cap + m] = dot;
    }
    ++f.rank;
    if (f.rank % check_every == 0) {
      cube = cube_estimate(f, averages);
      cube_rank = f.rank;
      if (previous >= 0.0 && std::fabs(cube - previous) <= settled * cube) break;
      previous = cube;
    }
  }
  out[0] = out[1] = out[2] = 0.0;
  if (f.rank == 0) return;
  if (cube_rank != f.rank) cube = cube_estimate(f, averages);
  // The row sums K 1, with the unfactored rest of K taken as its diagonal,
  // column after column of the factor.
  std::vector<double> centered(f.rest);
  for (std::size_t m = 0; m < f.rank; ++m) {
    const double* gm = f.G.data() + m * n;
    for (std::size_t j = 0; j < n; ++j) centered[j] += gm[j] * f.sums[m];
  }
  double total = 0.0;
  for (std::size_t j = 0; j < n; ++j) total += centered[j];
  double quadratic = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    centered[j] = (centered[j] - total / double(n)) / double(n);
    quadratic += f.rest[j] * centered[j] * centered[j];
  }
  for (std::size_t m = 0; m < f.rank; ++m) {
    const double* gm = f.G.data() + m * n;
    double dot = 0.0;
    for (std::size_t j = 0; j < n; ++j) dot += gm[j] * centered[j];
    quadratic += dot * dot;
  }
  out[0] = cube;
  out[1] = quadratic / (double(n) * double(n));
  out[2] = double(f.rank);
  leading_part(f, leading);
}

}  // namespace

void kernel_spectra(const engine_data& data, const int* members, const double* averages,
                    std::size_t count, std::size_t rank_cap, const engine_poll& poll,
                    double* out, double* const* leading) {
  check_engine_data(data);
  const std::size_t V = data.sizes.size();
  std::vector<std::size_t> first(V + 1, 0);
  for (std::size_t v = 0; v < V; ++v) first[v + 1] = first[v] + data.sizes[v];
  for (std::size_t s = 0; s < count; ++s) {
    bool any = false;
    for (std::size_t v = 0; v < V; ++v) any = any || members[s * V + v] != 0;
    if (!any) throw std::invalid_argument("a kernel multiplies no variable");
  }
  // On the calling thread: the factors cost a small part of the pass.
  std::atomic<bool> stopped(false);
  stop_signal stop(stopped, &poll);
  std::vector<std::size_t> variables;
  for (std::size_t s = 0; s < count; ++s) {
    variables.clear();
    for (std::size_t v = 0; v < V; ++v) {
      if (members[s * V + v]) variables.push_back(v);
    }
    summarize(data, first, variables, averages + 3 * s, rank_cap, stop, out + 3 * s,
              leading[s]);
    if (stopped.load()) throw engine_interrupted();
  }
}
