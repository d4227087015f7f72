// Permutation replicates of W at several scales at once (see
// engine_multiscale_replicates in w_engine.h).
#include "pair_loop_pragmas.h"

#include "w_engine.h"

#include "pair_kernels.h"
#include "replicate_parts.h"
#include "../shared/vector_exp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace bexil {

namespace {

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

BEXIL_VECTOR_PATHS(bool, multiscale_pair_sums,
                   (const layout& L, const double* x, std::size_t S, double* room,
                    std::size_t* at, double* block_P, double* P, stop_signal& stop),
                   (L, x, S, room, at, block_P, P, stop))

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
  const bool summed = BEXIL_ON_PATH(wide, multiscale_pair_sums,
                                    (L, x, S, scratch.room.data(), scratch.at.data(),
                                     scratch.block_P.data(), P, stop));
  if (!summed) return;
  for (std::size_t s = 0; s < S; ++s) {
    const double Q = row_mean_product_sum(L, bases[s].row_mean, scratch.perm.data());
    out[b * S + s] = w_from_joint_sums(n, P[s], Q, bases[s].M3);
  }
}

}  // namespace

void engine_multiscale_replicates(const engine_data& data,
                                  const std::vector<engine_base>& bases,
                                  const int* perms, std::size_t m, unsigned threads,
                                  const engine_poll& poll, double* out,
                                  const permutation_source& draw) {
  check_replicate_data(data);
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
  if (m > SIZE_MAX / bases.size()) throw std::invalid_argument("too many replicates");
  const task_prepare prepare = checked_permutations(perms, L.n, L.V - 1, m, draw);
  // The scales after the first are powers of its kernel parts, not more exp()
  // calls: a replicate takes under twice one scale's time, and is counted as
  // one, so that its threads stay no more than those of one scale.
  threads = replicate_threads(L.n, m, 1.0, threads);
  std::vector<multiscale_scratch> scratch(worker_count(m, threads));
  const bool wide = avx2_path();
  run_tasks(m, threads, poll, [&](std::size_t b, unsigned worker, stop_signal& stop) {
    multiscale_replicate(L, bases, perms, b, wide, scratch[worker], stop, out);
  }, prepare);
}

}  // namespace bexil
