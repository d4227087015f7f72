// The tiles of a pass over the pairs of rows on the threads, as engine_w's
// pass and the map's run them: each worker sums a tile in doubles into its
// own scratch, then adds them to exact sums, each block's row sums under a
// lock of their own, so that threads finishing tiles of other blocks do not
// wait. Exact sums do not depend on the order of their terms, so neither do
// the results on which thread took which tile.
#ifndef BEXIL_TILE_TASKS_H
#define BEXIL_TILE_TASKS_H

#include "pair_kernels.h"
#include "thread_pool.h"
#include "w_engine.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace bexil {

namespace {

// The tiles listed (numbers into L.tiles): tile(I, J, scratch, stop) sums
// the pairs of blocks I and J into a worker's scratch, add_block(block,
// scratch, is_I) adds block I's or block J's row sums holding that block's
// lock, and add_totals(scratch) the rest holding one lock for all.
template <typename Scratch, typename Tile, typename AddBlock, typename AddTotals>
void sum_tiles(const layout& L, const std::size_t* tiles, std::size_t count, unsigned threads,
               const engine_poll& poll, const Tile& tile, const AddBlock& add_block,
               const AddTotals& add_totals) {
  std::vector<std::mutex> block_lock(L.blocks());
  std::mutex totals_lock;
  std::vector<Scratch> scratch(worker_count(count, threads));
  run_tasks(count, threads, poll, [&](std::size_t task, unsigned worker, stop_signal& stop) {
    const std::size_t I = L.tiles[tiles[task]].first, J = L.tiles[tiles[task]].second;
    Scratch& own = scratch[worker];
    tile(I, J, own, stop);
    if (stop.requested()) return;
    {
      std::lock_guard<std::mutex> hold(block_lock[I]);
      add_block(I, own, true);
    }
    if (I != J) {
      std::lock_guard<std::mutex> hold(block_lock[J]);
      add_block(J, own, false);
    }
    std::lock_guard<std::mutex> hold(totals_lock);
    add_totals(own);
  });
}

// A block's row sums in doubles (variable v's at v t, t the block's rows)
// added to exact row sums (variable v's at v n).
inline void add_block_rows(const layout& L, std::size_t block, const std::vector<double>& rows,
                           std::vector<exact_sum>& into) {
  const std::size_t start = L.block_start[block];
  const std::size_t t = L.block_start[block + 1] - start;
  for (std::size_t v = 0; v < L.V; ++v) {
    exact_sum* to = into.data() + v * L.n + start;
    const double* from = rows.data() + v * t;
    for (std::size_t i = 0; i < t; ++i) to[i].add(from[i]);
  }
}

}  // namespace

}  // namespace bexil

#endif
