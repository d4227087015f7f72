// The pass of engine_w over the pairs of rows: its tiles, their exact sums
// and W with the gamma moments from them.
#include "pair_loop_pragmas.h"

#include "w_engine.h"

#include "pair_kernels.h"
#include "tile_tasks.h"
#include "../shared/vector_exp.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace bexil {

// One pass over the unordered pairs j < k gives everything: each variable's
// kernel row sums (the diagonal adds 1), its sum of squared kernels, and the
// sum P of the joint kernel, the product of the variables' kernels, which it
// multiplies from the variables' kernels at hand, at no further exp.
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

BEXIL_VECTOR_PATHS(void, add_tile,
                   (const layout& L, std::size_t I, std::size_t J, bool moments,
                    pass_scratch& scratch, stop_signal& stop),
                   (L, I, J, moments, scratch, stop))

// The sums of the given tiles, added to `into` (sized for the data).
void add_tiles(const layout& L, const std::size_t* tiles, std::size_t count,
               unsigned threads, const engine_poll& poll, bool moments,
               engine_sums& into) {
  const bool wide = avx2_path();
  sum_tiles<pass_scratch>(
      L, tiles, count, threads, poll,
      [&](std::size_t I, std::size_t J, pass_scratch& own, stop_signal& stop) {
        BEXIL_ON_PATH(wide, add_tile, (L, I, J, moments, own, stop));
      },
      [&](std::size_t block, const pass_scratch& own, bool is_I) {
        add_block_rows(L, block, is_I ? own.tile.rows_I : own.tile.rows_J, into.row);
      },
      [&](const pass_scratch& own) {
        into.P.add(own.tile.P);
        for (std::size_t v = 0; v < L.V; ++v) into.sq[v].add(own.tile.sq[v]);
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
  base.M3 = 1.0;
  base.row_mean.resize(V * n);
  for (std::size_t v = 0; v < V; ++v) {
    double average[3];
    kernel_averages(sums.row.data() + v * n, n, sums.sq[v].value(),
                    base.row_mean.data() + v * n, average);
    base.M3 *= average[0];
    if (moments) std::copy(average, average + 3, moments + 3 * v);
  }
  return w_from_joint_sums(n, sums.P.value(), row_mean_product_sum(L, base.row_mean, nullptr),
                           base.M3);
}

}  // namespace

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

}  // namespace bexil
