// Each row's sums in lanes over the columns, each block's in the order of
// its rows and the blocks' in order: the same doubles for any number of
// threads and on either vector path. A row's kernel is evaluated from its
// diagonal on, half the pairs.
#include "pair_loop_pragmas.h"

#include "variable_cube_sums.h"

#include "half_row_sums.h"
#include "vector_paths.h"

#include <algorithm>
#include <vector>

namespace bexil {

namespace {

constexpr std::size_t cube_block_rows = 16;

// A worker for each 2^17 pairs of rows a sweep takes, at most.
constexpr double least_cube_pairs_a_worker = double(1 << 17);

}  // namespace

void variable_cube_sums(const engine_data& data, const double* row_means, unsigned threads,
                        const engine_poll& poll, double* out) {
  check_engine_data(data);
  const std::size_t n = data.n;
  const std::size_t V = data.sizes.size();
  std::vector<std::size_t> first(V + 1, 0);
  for (std::size_t v = 0; v < V; ++v) first[v + 1] = first[v] + data.sizes[v];
  const std::size_t blocks = (n + cube_block_rows - 1) / cube_block_rows;
  const std::size_t tasks = blocks * V;
  std::vector<double> partial(tasks * cube_sum_values, 0.0);
  const unsigned workers =
      threads_for(double(n) * double(n) * double(V), least_cube_pairs_a_worker, threads);
  std::vector<std::vector<double>> rows(workers, std::vector<double>(2 * n));
  const bool wide = avx2_path();
  run_tasks(tasks, workers, poll, [&](std::size_t t, unsigned worker, stop_signal& stop) {
    const std::size_t v = t / blocks;
    const std::size_t begin = (t % blocks) * cube_block_rows;
    const std::size_t end = std::min(n, begin + cube_block_rows);
    const double* rn = row_means + v * n;
    const std::vector<std::size_t> variable{v};
    double* column = rows[worker].data();
    double* scratch = column + n;
    double rKr = 0.0, rK2 = 0.0, c3 = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
      if (stop.requested()) return;
      // K is symmetric: the row from its diagonal on, each pair above the
      // diagonal standing for itself and its mirror.
      kernel_column(data, first, variable, i, column, scratch, i);
      const double kii = column[i];
      // The row beyond its diagonal: the sums of k rn, k^2 rn, k^2 and k^3.
      const half_row h = BEXIL_ON_PATH(wide, half_row_sums, (column, rn, i, n));
      rKr += rn[i] * (kii * rn[i] + 2.0 * h.cross);
      rK2 += (kii * kii * rn[i] + h.square_d) + h.square * rn[i];
      c3 += kii * kii * kii + 2.0 * h.cube;
    }
    partial[t * cube_sum_values] = rKr;
    partial[t * cube_sum_values + 1] = rK2;
    partial[t * cube_sum_values + 2] = c3;
  });
  for (std::size_t v = 0; v < V; ++v) {
    double sums[cube_sum_values] = {0.0, 0.0, 0.0};
    for (std::size_t b = 0; b < blocks; ++b) {
      for (std::size_t k = 0; k < cube_sum_values; ++k) {
        sums[k] += partial[(v * blocks + b) * cube_sum_values + k];
      }
    }
    for (std::size_t k = 0; k < cube_sum_values; ++k) out[v * cube_sum_values + k] = sums[k];
  }
}

}  // namespace bexil
