// The dependence map: in one pass over the pairs of rows, W of every pair of
// variables, and of each variable against all the others together, with the
// kernel averages of their gamma approximations. Plain C++, no R.
//
// The data are as for engine_w (w_engine.h), with at least two variables.
// A pair of rows gives every variable's kernel k_v once, as engine_w's pass
// evaluates it (pair_kernels.h). The map then needs only products and sums:
// - the sums over pairs of k_v k_w, for a chunk of pairs a small matrix
//   product of the chunk's kernels with themselves (v = w gives the squared
//   kernels of the gamma averages);
// - each variable's kernel row sums;
// - for "v against all the others", the kernel of the others, the product
//   O_v of every kernel but k_v, from prefix and suffix products over the
//   variables; k_v O_v is the joint kernel, the same for every v, and O_v's
//   row sums and squared sum give its averages.
// Memory is O(n V) for the sums and O(V^2 + V chunk) per thread. The pass
// is cut into engine_blocks' tiles, each summed in doubles in a fixed order
// and added to exact sums, so that every result is the same double for any
// number of threads.
#ifndef BEXIL_W_MAP_ENGINE_H
#define BEXIL_W_MAP_ENGINE_H

#include "thread_pool.h"
#include "w_engine.h"

#include <cstddef>
#include <vector>

namespace bexil {

// Which rows of the map: every pair and each variable against all the
// others, or each variable against the last one only (a response).
enum class map_rows { pairs_and_others, against_last };

struct map_result {
  // V x V, column after column: W of the pair (v, w) at [v + w V], both
  // triangles; on the diagonal W of a variable with itself, n HSIC(v, v).
  // Against the last variable only the last row and column and the
  // diagonal are computed, the rest NaN.
  std::vector<double> pairs;
  // 3 x V: each variable's kernel averages a, b, c (engine_w's moments).
  std::vector<double> averages;
  // With every pair: W of each variable against the others together, and
  // the others' product kernel's averages (3 x V); empty otherwise.
  std::vector<double> others;
  std::vector<double> others_averages;
};

// What permutation replicates of the map need of the unpermuted data: the
// row means of each variable's kernel (variable v's at v n) and of each
// variable's others' kernel, and the kernels' means a.
struct map_base {
  std::vector<double> mean, others_mean;
  std::vector<double> a, others_a;
};

// Throws as engine_w does, and std::invalid_argument for fewer than two
// variables; engine_interrupted when `poll` (asked only from the calling
// thread) answers true. With `base` non-null it also receives the
// replicates' base.
void map_pass(const engine_data& data, map_rows rows, unsigned threads,
              const engine_poll& poll, map_result& out, map_base* base = nullptr);

// The sums of the pass over the pairs of rows, exact (see exact_sum), so
// that sums of disjoint sets of tiles, added, are what all tiles give at
// once, to the bit: the kernels' cross sums (V x V, w >= v at v V + w),
// their row sums (variable v's at v n), and for the others' kernels the
// joint kernel's sum, their squared sums and row sums.
struct map_sums {
  std::vector<exact_sum> cross, row;
  exact_sum joint;
  std::vector<exact_sum> others_sq, others_row;
  void reset(std::size_t n, std::size_t V, map_rows rows);  // zeros
  void add(const map_sums& other);  // throws when they do not fit
};

// Adds the sums of the listed tiles (numbers below engine_tile_count(n))
// to `into`, reset for the data and rows beforehand, on `threads` threads.
void map_tile_sums(const engine_data& data, map_rows rows, const std::size_t* tiles,
                   std::size_t count, unsigned threads, const engine_poll& poll,
                   map_sums& into);

// The map from the sums of all tiles, as map_pass gives it.
void map_finish(const engine_data& data, map_rows rows, const map_sums& sums,
                map_result& out, map_base* base = nullptr);

// The rows of the map, in the order of its replicates: the pairs (v, w),
// v < w, v after v and w after w within it (as R's combn() orders them),
// then each variable against the others; against the last variable, each
// other variable in order.
std::size_t map_row_count(std::size_t V, map_rows rows);

// Permutation replicates of every row of the map at once, into out: m
// replicates by map_row_count() rows, replicate b's row r at [b + r m].
// perms holds n row indices counted from 1 per column, V columns per
// replicate, one per variable: replicate b takes row perms[(b V + v) n + j]
// of variable v as its row j. A pair's replicate is the W of its two
// variables so permuted; a variable's replicate against the others permutes
// it alone, the others keeping their rows together, as its null hypothesis
// (independence of the variable from the others, not among them) wants.
// Each replicate is computed by one thread, so that none depends on the
// number of threads. With `draw`, the calling thread writes replicate b's
// permutations by draw(b), in order, while the workers compute, as for
// engine_replicates. Throws as engine_replicates does.
void map_replicates(const engine_data& data, map_rows rows, const map_base& base,
                    const int* perms, std::size_t m, unsigned threads,
                    const engine_poll& poll, double* out,
                    const permutation_source& draw = permutation_source());

}  // namespace bexil

#endif
