#include "pair_loop_pragmas.h"

#include "w_map_engine.h"

#include "pair_kernels.h"
#include "tile_tasks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <limits>
#include <stdexcept>

namespace bexil {

namespace {

// A tile's sums in doubles: the cross sums of the kernels (V x V, the
// upper triangle w >= v at v V + w), the kernels' row sums of block I's
// rows and of block J's (variable v's at v t, t the block's rows; one
// buffer when I = J), and for the others' kernels the joint kernel's sum,
// the squared sums and the row sums likewise.
struct map_tile {
  std::vector<double> cross;
  std::vector<double> rows_I, rows_J;
  double joint = 0.0;
  std::vector<double> others_sq;
  std::vector<double> others_I, others_J;
};

// A worker's chunk of kernels, of the others' kernels, the suffix products,
// its current row's sums and its tile's sums.
struct map_scratch {
  std::vector<double> k, others, suffix, own, others_own;
  map_tile tile;
};

// Sum of a[i] b[i], i < m, in four running sums like chunk_sum.
BEXIL_INLINE double chunk_dot(const double* a, const double* b, std::size_t m) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t i = 0;
  for (; i + 4 <= m; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < m; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

// chunk_dot of a with the four rows b, b + m, b + 2 m, b + 3 m at once,
// added to out[0 .. 3]: each the same double as chunk_dot's, a read once.
BEXIL_INLINE void chunk_dot4(const double* a, const double* b, std::size_t m, double* out) {
  double s[4][4] = {{0.0}};
  const double* b0 = b;
  const double* b1 = b + m;
  const double* b2 = b + 2 * m;
  const double* b3 = b + 3 * m;
  std::size_t i = 0;
  for (; i + 4 <= m; i += 4) {
    for (std::size_t l = 0; l < 4; ++l) {
      const double x = a[i + l];
      s[0][l] += x * b0[i + l];
      s[1][l] += x * b1[i + l];
      s[2][l] += x * b2[i + l];
      s[3][l] += x * b3[i + l];
    }
  }
  for (; i < m; ++i) {
    s[0][0] += a[i] * b0[i];
    s[1][0] += a[i] * b1[i];
    s[2][0] += a[i] * b2[i];
    s[3][0] += a[i] * b3[i];
  }
  for (std::size_t w = 0; w < 4; ++w) out[w] += (s[w][0] + s[w][1]) + (s[w][2] + s[w][3]);
}

// The kernels' cross sums of a chunk of m pairs (k, variable v's at v m)
// into cross: every w >= v, or with `last_only` the squares and the last
// variable's column.
BEXIL_INLINE void add_cross(const double* k, std::size_t V, std::size_t m, bool last_only,
                            double* cross) {
  if (last_only) {
    const double* last = k + (V - 1) * m;
    for (std::size_t v = 0; v < V; ++v) {
      const double* a = k + v * m;
      cross[v * V + v] += chunk_square_sum(a, m);
      if (v + 1 < V) cross[v * V + V - 1] += chunk_dot(a, last, m);
    }
    return;
  }
  for (std::size_t v = 0; v < V; ++v) {
    const double* a = k + v * m;
    std::size_t w = v;
    for (; w + 4 <= V; w += 4) chunk_dot4(a, k + w * m, m, cross + v * V + w);
    for (; w < V; ++w) cross[v * V + w] += chunk_dot(a, k + w * m, m);
  }
}

// The others' kernels of a chunk of m pairs: O_v = product of k_w over
// w != v, into o[v m + i], as the product of the kernels before v (o_v
// running forward) times those after v (`suffix`, running backward).
BEXIL_INLINE void others_kernels(const double* k, std::size_t V, std::size_t m, double* o,
                                 double* suffix) {
  std::fill(o, o + m, 1.0);
  for (std::size_t v = 1; v < V; ++v) {
    const double* before = o + (v - 1) * m;
    const double* kernel = k + (v - 1) * m;
    double* to = o + v * m;
    for (std::size_t i = 0; i < m; ++i) to[i] = before[i] * kernel[i];
  }
  std::copy(k + (V - 1) * m, k + V * m, suffix);
  for (std::size_t v = V - 1; v-- > 0;) {
    double* to = o + v * m;
    const double* kernel = k + v * m;
    for (std::size_t i = 0; i < m; ++i) {
      to[i] *= suffix[i];
      suffix[i] *= kernel[i];
    }
  }
}

BEXIL_INLINE void add_map_tile(const layout& L, std::size_t I, std::size_t J, bool others,
                               bool last_only, std::size_t chunk, map_scratch& scratch,
                               stop_signal& stop) {
  const std::size_t V = L.V;
  const std::size_t start_I = L.block_start[I], end_I = L.block_start[I + 1];
  const std::size_t start_J = L.block_start[J], end_J = L.block_start[J + 1];
  const std::size_t t_I = end_I - start_I, t_J = end_J - start_J;
  map_tile& out = scratch.tile;
  out.cross.assign(V * V, 0.0);
  out.rows_I.assign(V * t_I, 0.0);
  out.rows_J.assign(I == J ? 0 : V * t_J, 0.0);
  out.joint = 0.0;
  out.others_sq.assign(others ? V : 0, 0.0);
  out.others_I.assign(others ? V * t_I : 0, 0.0);
  out.others_J.assign(others && I != J ? V * t_J : 0, 0.0);
  double* rows_J = I == J ? out.rows_I.data() : out.rows_J.data();
  double* others_J = I == J ? out.others_I.data() : out.others_J.data();
  scratch.k.resize((V + 1) * chunk);
  scratch.others.resize(V * chunk);
  scratch.suffix.resize(chunk);
  scratch.own.resize(V);
  scratch.others_own.resize(V);
  double* k = scratch.k.data();
  double* o = scratch.others.data();
  double* own = scratch.own.data();
  double* others_own = scratch.others_own.data();
  std::uint64_t work = 0;
  const std::uint64_t per_pair = L.p + (last_only ? 2 * V : V * V / 2 + 4 * V);
  for (std::size_t j = start_I; j < end_I; ++j) {
    std::fill(own, own + V, 0.0);
    std::fill(others_own, others_own + V, 0.0);
    for (std::size_t k0 = I == J ? j + 1 : start_J; k0 < end_J; k0 += chunk) {
      const std::size_t m = std::min(chunk, end_J - k0);
      const double* joint = variable_kernels(L, L.x, j, k0, m, k);
      add_cross(k, V, m, last_only, out.cross.data());
      for (std::size_t v = 0; v < V; ++v) {
        const double* a = k + v * m;
        own[v] += chunk_sum(a, m);
        double* r = rows_J + v * t_J + (k0 - start_J);
        for (std::size_t i = 0; i < m; ++i) r[i] += a[i];
      }
      if (others) {
        out.joint += chunk_sum(joint, m);
        others_kernels(k, V, m, o, scratch.suffix.data());
        for (std::size_t v = 0; v < V; ++v) {
          const double* a = o + v * m;
          others_own[v] += chunk_sum(a, m);
          out.others_sq[v] += chunk_square_sum(a, m);
          double* r = others_J + v * t_J + (k0 - start_J);
          for (std::size_t i = 0; i < m; ++i) r[i] += a[i];
        }
      }
      work += m * per_pair;
      if (work >= work_per_check) {
        work = 0;
        if (stop.requested()) return;
      }
    }
    for (std::size_t v = 0; v < V; ++v) {
      out.rows_I[v * t_I + (j - start_I)] += own[v];
      if (others) out.others_I[v * t_I + (j - start_I)] += others_own[v];
    }
  }
}

BEXIL_VECTOR_PATHS(void, add_map_tile,
                   (const layout& L, std::size_t I, std::size_t J, bool others,
                    bool last_only, std::size_t chunk, map_scratch& scratch,
                    stop_signal& stop),
                   (L, I, J, others, last_only, chunk, scratch, stop))

// Every tile's sums, on `threads` threads.
void map_tiles(const layout& L, bool others, bool last_only, const std::size_t* tiles,
               std::size_t count, unsigned threads, const engine_poll& poll,
               map_sums& into) {
  const std::size_t V = L.V;
  // Chunks of engine_w's length: the others' kernels double the room they
  // take, but halving them cost more (a quarter of the map's time at 20
  // variables) in the loops' starts and ends than it saved in the cache.
  const std::size_t chunk = L.chunk;
  const bool wide = avx2_path();
  sum_tiles<map_scratch>(
      L, tiles, count, threads, poll,
      [&](std::size_t I, std::size_t J, map_scratch& own, stop_signal& stop) {
        BEXIL_ON_PATH(wide, add_map_tile, (L, I, J, others, last_only, chunk, own, stop));
      },
      [&](std::size_t block, const map_scratch& own, bool is_I) {
        const map_tile& tile = own.tile;
        add_block_rows(L, block, is_I ? tile.rows_I : tile.rows_J, into.row);
        if (others) add_block_rows(L, block, is_I ? tile.others_I : tile.others_J, into.others_row);
      },
      [&](const map_scratch& own) {
        const map_tile& tile = own.tile;
        for (std::size_t v = 0; v < V; ++v) {
          for (std::size_t w = v; w < V; ++w) into.cross[v * V + w].add(tile.cross[v * V + w]);
        }
        if (others) {
          into.joint.add(tile.joint);
          for (std::size_t v = 0; v < V; ++v) into.others_sq[v].add(tile.others_sq[v]);
        }
      });
}

// W of two kernels from the sum P of their product over the pairs j < k,
// their row means and their mean kernels a_1, a_2, in engine_w's order.
double pair_w(std::size_t n, double P, const double* mean_1, const double* mean_2,
              double a_1, double a_2) {
  double Q = 0.0;
  for (std::size_t j = 0; j < n; ++j) Q += mean_1[j] * mean_2[j];
  return w_from_joint_sums(n, P, Q, (1.0 * a_1) * a_2);
}

void finish_map(const layout& L, const map_sums& sums, bool others, bool last_only,
                map_result& out, map_base* base) {
  const std::size_t n = L.n, V = L.V;
  std::vector<double> mean(n * V);
  out.averages.assign(3 * V, 0.0);
  for (std::size_t v = 0; v < V; ++v) {
    kernel_averages(sums.row.data() + v * n, n, sums.cross[v * V + v].value(),
                    mean.data() + v * n, out.averages.data() + 3 * v);
  }
  out.pairs.assign(V * V, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t v = 0; v < V; ++v) {
    for (std::size_t w = v; w < V; ++w) {
      if (last_only && w != v && w != V - 1) continue;
      const double W = pair_w(n, sums.cross[v * V + w].value(), mean.data() + v * n,
                              mean.data() + w * n, out.averages[3 * v], out.averages[3 * w]);
      out.pairs[v + w * V] = W;
      out.pairs[w + v * V] = W;
    }
  }
  out.others.clear();
  out.others_averages.clear();
  std::vector<double> others_mean(others ? n * V : 0);
  if (others) {
    out.others.resize(V);
    out.others_averages.resize(3 * V);
    for (std::size_t v = 0; v < V; ++v) {
      double* average = out.others_averages.data() + 3 * v;
      kernel_averages(sums.others_row.data() + v * n, n, sums.others_sq[v].value(),
                      others_mean.data() + v * n, average);
      out.others[v] = pair_w(n, sums.joint.value(), mean.data() + v * n,
                             others_mean.data() + v * n, out.averages[3 * v], average[0]);
    }
  }
  if (!base) return;
  base->a.resize(V);
  base->others_a.resize(others ? V : 0);
  for (std::size_t v = 0; v < V; ++v) {
    base->a[v] = out.averages[3 * v];
    if (others) base->others_a[v] = out.others_averages[3 * v];
  }
  base->mean = std::move(mean);
  base->others_mean = std::move(others_mean);
}

// A worker's permuted copy of the data, its chunks of kernels (permuted and
// not), the others' kernels, the replicate's sums and its permuted row
// means.
struct map_replicate_scratch {
  std::vector<double> x, permuted, k, others, suffix, cross, others_sum, mean;
};

// One replicate of every row of the map, in one thread's fixed order.
// False when stopped.
BEXIL_INLINE bool map_replicate(const layout& L, bool others, bool last_only,
                                const map_base& base, const int* perms, std::size_t chunk,
                                map_replicate_scratch& s, stop_signal& stop,
                                double* out, std::size_t b, std::size_t m_replicates) {
  const std::size_t n = L.n, V = L.V;
  s.x.resize(n * L.p);
  s.permuted.resize((V + 1) * chunk);
  s.k.resize((V + 1) * chunk);
  s.others.resize(others ? V * chunk : 0);
  s.suffix.resize(chunk);
  s.cross.assign(V * V, 0.0);
  s.others_sum.assign(V, 0.0);
  s.mean.resize(n * V);
  for (std::size_t v = 0; v < V; ++v) {
    const int* perm = perms + v * n;
    for (std::size_t l = L.first[v]; l < L.first[v + 1]; ++l) {
      const double* from = L.x + l * n;
      double* to = s.x.data() + l * n;
      for (std::size_t j = 0; j < n; ++j) to[j] = from[perm[j] - 1];
    }
    const double* mean = base.mean.data() + v * n;
    double* to = s.mean.data() + v * n;
    for (std::size_t j = 0; j < n; ++j) to[j] = mean[perm[j] - 1];
  }
  double* kp = s.permuted.data();
  double* k = s.k.data();
  double* o = s.others.data();
  std::uint64_t work = 0;
  const std::uint64_t per_pair =
      (others ? 2 * L.p : L.p) + (last_only ? 2 * V : V * V / 2 + 4 * V);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t k0 = j + 1; k0 < n; k0 += chunk) {
      const std::size_t m = std::min(chunk, n - k0);
      variable_kernels(L, s.x.data(), j, k0, m, kp);
      add_cross(kp, V, m, last_only, s.cross.data());
      if (others) {
        variable_kernels(L, L.x, j, k0, m, k);
        others_kernels(k, V, m, o, s.suffix.data());
        for (std::size_t v = 0; v < V; ++v) {
          s.others_sum[v] += chunk_dot(kp + v * m, o + v * m, m);
        }
      }
      work += m * per_pair;
      if (work >= work_per_check) {
        work = 0;
        if (stop.requested()) return false;
      }
    }
  }
  std::size_t row = 0;
  const auto put = [&](double W) { out[b + (row++) * m_replicates] = W; };
  for (std::size_t v = 0; v + 1 < V; ++v) {
    for (std::size_t w = v + 1; w < V; ++w) {
      if (last_only && w != V - 1) continue;
      put(pair_w(n, s.cross[v * V + w], s.mean.data() + v * n, s.mean.data() + w * n,
                 base.a[v], base.a[w]));
    }
  }
  if (others) {
    for (std::size_t v = 0; v < V; ++v) {
      put(pair_w(n, s.others_sum[v], s.mean.data() + v * n, base.others_mean.data() + v * n,
                 base.a[v], base.others_a[v]));
    }
  }
  return true;
}

BEXIL_VECTOR_PATHS(bool, map_replicate,
                   (const layout& L, bool others, bool last_only, const map_base& base,
                    const int* perms, std::size_t chunk, map_replicate_scratch& s,
                    stop_signal& stop, double* out, std::size_t b, std::size_t m),
                   (L, others, last_only, base, perms, chunk, s, stop, out, b, m))

}  // namespace

void map_pass(const engine_data& data, map_rows rows, unsigned threads,
              const engine_poll& poll, map_result& out, map_base* base) {
  check_engine_data(data);
  if (data.sizes.size() < 2) throw std::invalid_argument("the map needs at least two variables");
  exp_array_read_cap();
  const layout L(data);
  const bool last_only = rows == map_rows::against_last;
  const bool others = !last_only;
  map_sums sums;
  sums.reset(L.n, L.V, rows);
  std::vector<std::size_t> all(L.tiles.size());
  for (std::size_t t = 0; t < all.size(); ++t) all[t] = t;
  map_tiles(L, others, last_only, all.data(), all.size(), threads, poll, sums);
  finish_map(L, sums, others, last_only, out, base);
}

void map_sums::reset(std::size_t n, std::size_t V, map_rows rows) {
  const bool others = rows == map_rows::pairs_and_others;
  cross.assign(V * V, exact_sum());
  row.assign(n * V, exact_sum());
  joint = exact_sum();
  others_sq.assign(others ? V : 0, exact_sum());
  others_row.assign(others ? n * V : 0, exact_sum());
}

void map_sums::add(const map_sums& other) {
  if (other.cross.size() != cross.size() || other.row.size() != row.size() ||
      other.others_row.size() != others_row.size()) {
    throw std::invalid_argument("the sums do not fit one another");
  }
  for (std::size_t i = 0; i < cross.size(); ++i) cross[i].add(other.cross[i]);
  for (std::size_t i = 0; i < row.size(); ++i) row[i].add(other.row[i]);
  joint.add(other.joint);
  for (std::size_t i = 0; i < others_sq.size(); ++i) others_sq[i].add(other.others_sq[i]);
  for (std::size_t i = 0; i < others_row.size(); ++i) others_row[i].add(other.others_row[i]);
}

namespace {

layout checked_layout(const engine_data& data, map_rows rows, const map_sums& sums) {
  check_engine_data(data);
  if (data.sizes.size() < 2) throw std::invalid_argument("the map needs at least two variables");
  const std::size_t n = data.n, V = data.sizes.size();
  const bool others = rows == map_rows::pairs_and_others;
  if (sums.cross.size() != V * V || sums.row.size() != n * V ||
      sums.others_sq.size() != (others ? V : 0) ||
      sums.others_row.size() != (others ? n * V : 0)) {
    throw std::invalid_argument("the sums do not fit the data and the rows of the map");
  }
  return layout(data);
}

}  // namespace

void map_tile_sums(const engine_data& data, map_rows rows, const std::size_t* tiles,
                   std::size_t count, unsigned threads, const engine_poll& poll,
                   map_sums& into) {
  const layout L = checked_layout(data, rows, into);
  exp_array_read_cap();
  for (std::size_t t = 0; t < count; ++t) {
    if (tiles[t] >= L.tiles.size()) throw std::invalid_argument("a tile does not exist");
  }
  const bool last_only = rows == map_rows::against_last;
  map_tiles(L, !last_only, last_only, tiles, count, threads, poll, into);
}

void map_finish(const engine_data& data, map_rows rows, const map_sums& sums,
                map_result& out, map_base* base) {
  const layout L = checked_layout(data, rows, sums);
  const bool last_only = rows == map_rows::against_last;
  finish_map(L, sums, !last_only, last_only, out, base);
}

std::size_t map_row_count(std::size_t V, map_rows rows) {
  return rows == map_rows::against_last ? V - 1 : V * (V - 1) / 2 + V;
}

void map_replicates(const engine_data& data, map_rows rows, const map_base& base,
                    const int* perms, std::size_t m, unsigned threads,
                    const engine_poll& poll, double* out,
                    const permutation_source& draw) {
  check_engine_data(data);
  const std::size_t V = data.sizes.size(), n = data.n;
  if (V < 2) throw std::invalid_argument("the map needs at least two variables");
  exp_array_read_cap();
  const bool last_only = rows == map_rows::against_last;
  const bool others = !last_only;
  if (base.mean.size() != n * V || base.a.size() != V ||
      base.others_mean.size() != (others ? n * V : 0) ||
      base.others_a.size() != (others ? V : 0)) {
    throw std::invalid_argument("the base does not fit the data and the rows of the map");
  }
  if (m == 0) return;
  const task_prepare prepare = checked_permutations(perms, n, V, m, draw);
  const layout L(data);
  const std::size_t chunk = L.chunk;
  // A replicate of the map evaluates every variable's kernel of a pair and
  // the others' products: 6 columns of 30 rows took half as long on 4
  // threads as on one, where counted as one kernel a pair they would take one.
  threads = replicate_threads(n, m, double(V), threads);
  std::vector<map_replicate_scratch> scratch(worker_count(m, threads));
  const bool wide = avx2_path();
  run_tasks(m, threads, poll, [&](std::size_t b, unsigned worker, stop_signal& stop) {
    const int* own = perms + b * V * n;
    BEXIL_ON_PATH(wide, map_replicate,
                  (L, others, last_only, base, own, chunk, scratch[worker], stop, out, b, m));
  }, prepare);
}

}  // namespace bexil
