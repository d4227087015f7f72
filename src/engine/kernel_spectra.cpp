// The summaries of kernels' spectra (kernel_spectra(), w_engine.h): a
// pivoted Cholesky factor of each kernel.
#include "../shared/fp_contract_off.h"

#include "w_engine.h"

#include "thread_pool.h"
#include "vector_paths.h"
#include "../shared/vector_exp.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace bexil {

namespace {

// Pivots whose remaining diagonal is below this are rounding: a kernel's
// diagonal is 1.
constexpr double diagonal_floor = 1e-12;
constexpr std::size_t check_every = 8;
constexpr double settled = 1e-3;
// The pivots are drawn from the rows in proportion to the diagonal left,
// at the points 1/2, 1/2 + g, 1/2 + 2g, ... (mod 1) of its running sum for
// g the golden ratio's fractional part: a fixed sequence, spread evenly
// over (0, 1), so that the factor is the same on every call. The usual
// pivot, the row of the largest diagonal left, is a row far from all the
// others once a few pivots have covered the bulk of the data: heavy-tailed
// columns of 100,000 rows have a hundred or so such rows, and a factor that
// pivoted on them one after the other gained nothing between two checks
// and stopped as settled at 16 pivots, with a quarter of the kernel's
// trace. A row drawn in proportion to its diagonal left is mostly in the
// bulk while the bulk has most of it. It also factors the products of
// several variables' kernels further: the cube of three t (3) columns'
// product at 1500 rows came within 4% to 6% of the exact, where the
// largest diagonal's pivots left it 37% to 43% below.
constexpr double pivot_start = 0.5;
constexpr double pivot_step = 0.6180339887498949;
// The factor is kept in memory, n doubles a pivot: at most 64 MiB of it a
// kernel, and never fewer than 16 pivots.
constexpr std::size_t factor_doubles = std::size_t(1) << 23;

struct factor {
  std::size_t n, cap, rank = 0;
  // n by cap, by column; not zeroed, as only what the pivots so far have
  // filled is ever read, so that the columns never taken cost nothing.
  std::unique_ptr<double[]> G;
  std::vector<double> cross;  // cap by cap: G' G, filled up to rank
  std::vector<double> sums;   // G' 1
  std::vector<double> rest;   // the diagonal not yet factored
  std::vector<double> running;  // rest's running sums, in row order
  factor(std::size_t rows, std::size_t columns)
      : n(rows), cap(columns), G(new double[rows * columns]), cross(columns * columns),
        sums(columns), rest(rows, 1.0), running(rows) {}
  // Another kernel's factor in the same room.
  void restart() {
    rank = 0;
    std::fill(rest.begin(), rest.end(), 1.0);
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) running[j] = sum += rest[j];
  }
};

// y += a x, element by element: the same doubles on either path.
BEXIL_INLINE void add_scaled_row(const double* x, double a, std::size_t r, double* y) {
  for (std::size_t b = 0; b < r; ++b) y[b] += a * x[b];
}

BEXIL_VECTOR_PATHS(void, add_scaled_row, (const double* x, double a, std::size_t r, double* y),
                   (x, a, r, y))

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
  const bool wide = avx2_path();
  double t1 = 0.0, t2 = 0.0, t3 = 0.0;
  for (std::size_t a = 0; a < r; ++a) {
    t1 += M[a * r + a];
    for (std::size_t c = 0; c < r; ++c) {
      const double mac = M[a * r + c];
      t2 += mac * mac;
      BEXIL_ON_PATH(wide, add_scaled_row, (M.data() + c * r, mac, r, M2.data() + a * r));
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

namespace {

// Variable v's kernel between row i and the rows from `from` on, multiplied
// into out.
BEXIL_INLINE void apply_variable(const engine_data& data, const std::vector<std::size_t>& first,
                                 std::size_t v, std::size_t i, std::size_t from, double* out,
                                 double* scratch) {
  const std::size_t n = data.n;
  bool gaussian = false, exponential = false;
  std::fill(scratch + from, scratch + n, 0.0);
  for (std::size_t l = first[v]; l < first[v + 1]; ++l) {
    const double* column = data.x + l * n;
    const double xi = column[i];
    switch (data.kernels[l]) {
      case column_kernel::gaussian:
      case column_kernel::exponential:
        gaussian = gaussian || data.kernels[l] == column_kernel::gaussian;
        exponential = exponential || data.kernels[l] == column_kernel::exponential;
        for (std::size_t j = from; j < n; ++j) scratch[j] += (xi - column[j]) * (xi - column[j]);
        break;
      case column_kernel::laplace:
        for (std::size_t j = from; j < n; ++j) {
          out[j] /= 1.0 + (xi - column[j]) * (xi - column[j]);
        }
        break;
      case column_kernel::discrete:
        for (std::size_t j = from; j < n; ++j) {
          if (column[j] != xi) out[j] = 0.0;
        }
        break;
      case column_kernel::gram: {
        const double* g = data.grams[l] + std::size_t(xi) * n;
        for (std::size_t j = from; j < n; ++j) out[j] *= g[std::size_t(column[j])];
        break;
      }
    }
  }
  if (gaussian || exponential) {
    for (std::size_t j = from; j < n; ++j) {
      scratch[j] = exponential ? -std::sqrt(scratch[j]) : -scratch[j];
    }
    exp_array(scratch + from, scratch + from, n - from);
    for (std::size_t j = from; j < n; ++j) out[j] *= scratch[j];
  }
}

// Variable v's kernel between row i and the rows from `from` on into out,
// where v is one Gaussian column: its exp straight into out, the very
// doubles of apply_variable() into ones (0 plus the squared distance,
// negated, is minus it, and one times the exp is the exp) in two passes
// over the row where that takes six. False, and out untouched, for any
// other variable.
BEXIL_INLINE bool gaussian_column_row(const engine_data& data,
                                      const std::vector<std::size_t>& first, std::size_t v,
                                      std::size_t i, std::size_t from, double* out,
                                      double* scratch) {
  const std::size_t l = first[v];
  if (first[v + 1] - l != 1 || data.kernels[l] != column_kernel::gaussian) return false;
  const double* column = data.x + l * data.n;
  const double xi = column[i];
  for (std::size_t j = from; j < data.n; ++j) {
    scratch[j] = -((xi - column[j]) * (xi - column[j]));
  }
  exp_array(scratch + from, out + from, data.n - from);
  return true;
}

}  // namespace

void kernel_column(const engine_data& data, const std::vector<std::size_t>& first,
                   const std::vector<std::size_t>& variables, std::size_t i, double* out,
                   double* scratch, std::size_t from) {
  if (variables.size() == 1 &&
      gaussian_column_row(data, first, variables[0], i, from, out, scratch)) {
    return;
  }
  std::fill(out + from, out + data.n, 1.0);
  for (const std::size_t v : variables) apply_variable(data, first, v, i, from, out, scratch);
}

namespace {

// At most this many doubles of single variables' kernel rows are kept
// between the factors of one kernel_spectra() call (32 MiB).
constexpr std::size_t kept_doubles = std::size_t(1) << 22;
constexpr std::size_t not_kept = std::size_t(-1);
// The workers' factors and kept rows together: at most 256 MiB, so that
// more threads take no more memory than that.
constexpr std::size_t workers_doubles = std::size_t(1) << 25;
// A worker for each 2^20 of the kernels' count times the rows squared, at
// most: a kernel of 300 rows takes about 0.1 ms, of 1000 rows 0.3 ms, and
// on every core of the development machine a map of 8 columns of 300 rows
// spent twice as long in its spectra as on one thread, starting threads.
constexpr double least_work_a_worker = double(1 << 20);

// The kernel rows of single variables at the factors' pivots, kept for the
// other factors that pivot on the same row: every factor's first pivot is
// the same row, and factors whose diagonals left are alike (the products
// of all the variables but one, for each variable of a map) draw the same
// rows again. Only a variable whose kernel multiplies a row by one factor is
// kept (Gaussian or exponential columns, whose exp() is applied once, or a
// Gram matrix), so that multiplying by the kept row gives the very doubles
// of apply_variable(); categories set entries to 0, which a product would
// not do for a negative entry of a Gram matrix's kernel (its sign).
class variable_rows {
 public:
  variable_rows(const engine_data& data, const std::vector<std::size_t>& first)
      : data_(data), first_(first), V_(first.size() - 1), slot_(data.n, not_kept),
        per_chunk_(std::max<std::size_t>(1, 8192 / data.n)) {
    one_factor_.resize(V_);
    for (std::size_t v = 0; v < V_; ++v) {
      bool exp_only = true;
      for (std::size_t l = first[v]; l < first[v + 1]; ++l) {
        const column_kernel k = data.kernels[l];
        exp_only = exp_only && (k == column_kernel::gaussian || k == column_kernel::exponential);
      }
      const bool gram = first[v + 1] - first[v] == 1 &&
                        data.kernels[first[v]] == column_kernel::gram;
      one_factor_[v] = exp_only || gram;
    }
  }

  // The kernel between row i and every row into out, as kernel_column():
  // the first factor copied where kernel_column() multiplies it into ones,
  // the same doubles.
  BEXIL_INLINE void column(const std::vector<std::size_t>& variables, std::size_t i,
                           double* out, double* scratch, double* room) {
    const std::size_t n = data_.n;
    bool ones = true;
    for (const std::size_t v : variables) {
      if (!one_factor_[v]) {
        if (ones) std::fill(out, out + n, 1.0);
        ones = false;
        apply_variable(data_, first_, v, i, 0, out, scratch);
        continue;
      }
      const double* factor = row(v, i, scratch, room);
      if (ones) {
        std::copy(factor, factor + n, out);
      } else {
        for (std::size_t j = 0; j < n; ++j) out[j] *= factor[j];
      }
      ones = false;
    }
    if (ones) std::fill(out, out + n, 1.0);
  }

 private:
  // Variable v's kernel row i: kept, or made where it is kept while there
  // is space, else in room.
  BEXIL_INLINE const double* row(std::size_t v, std::size_t i, double* scratch, double* room) {
    const std::size_t n = data_.n;
    if (slot_[i] == not_kept) {
      slot_[i] = where_.size() / V_;
      where_.resize(where_.size() + V_, not_kept);
    }
    const std::size_t at = slot_[i] * V_ + v;
    if (where_[at] != not_kept) return kept(where_[at]);
    double* made = room;
    if ((count_ + 1) * n <= kept_doubles) {
      if (count_ % per_chunk_ == 0) chunks_.emplace_back(new double[per_chunk_ * n]);
      where_[at] = count_++;
      made = kept(where_[at]);
    }
    fresh_row(v, i, made, scratch);
    return made;
  }

  // apply_variable() into a row of ones, a single Gaussian column's
  // straight from its exp.
  BEXIL_INLINE void fresh_row(std::size_t v, std::size_t i, double* out, double* scratch) {
    if (gaussian_column_row(data_, first_, v, i, 0, out, scratch)) return;
    std::fill(out, out + data_.n, 1.0);
    apply_variable(data_, first_, v, i, 0, out, scratch);
  }

  double* kept(std::size_t k) const {
    return chunks_[k / per_chunk_].get() + (k % per_chunk_) * data_.n;
  }

  const engine_data& data_;
  const std::vector<std::size_t>& first_;
  const std::size_t V_;
  std::vector<bool> one_factor_;
  std::vector<std::size_t> slot_;   // a row's block of where_, a variable each
  std::vector<std::size_t> where_;  // a kept row's number
  // The kept rows, in chunks of per_chunk_ rows (64 KiB, or one row) that
  // are never moved.
  const std::size_t per_chunk_;
  std::size_t count_ = 0;
  std::vector<std::unique_ptr<double[]>> chunks_;
};

// The dot products of g with the first k columns of G, into d: each in
// `lanes` partial sums over the rows modulo lanes, added in order at the
// end, four columns side by side: a fixed order, which both vector paths
// keep, where one running sum a column waited on each of its additions.
BEXIL_INLINE void column_dots(const double* G, std::size_t n, std::size_t k, const double* g,
                              double* d) {
  constexpr std::size_t lanes = 4;
  std::size_t m = 0;
  for (; m + 4 <= k; m += 4) {
    const double* g0 = G + m * n;
    const double* g1 = g0 + n;
    const double* g2 = g1 + n;
    const double* g3 = g2 + n;
    double s0[lanes] = {}, s1[lanes] = {}, s2[lanes] = {}, s3[lanes] = {};
    std::size_t j = 0;
    for (; j + lanes <= n; j += lanes) {
      for (std::size_t l = 0; l < lanes; ++l) {
        const double x = g[j + l];
        s0[l] += g0[j + l] * x;
        s1[l] += g1[j + l] * x;
        s2[l] += g2[j + l] * x;
        s3[l] += g3[j + l] * x;
      }
    }
    for (std::size_t l = 0; j < n; ++j, ++l) {
      s0[l] += g0[j] * g[j];
      s1[l] += g1[j] * g[j];
      s2[l] += g2[j] * g[j];
      s3[l] += g3[j] * g[j];
    }
    d[m] = d[m + 1] = d[m + 2] = d[m + 3] = 0.0;
    for (std::size_t l = 0; l < lanes; ++l) {
      d[m] += s0[l];
      d[m + 1] += s1[l];
      d[m + 2] += s2[l];
      d[m + 3] += s3[l];
    }
  }
  for (; m < k; ++m) {
    const double* gm = G + m * n;
    double s[lanes] = {};
    std::size_t j = 0;
    for (; j + lanes <= n; j += lanes) {
      for (std::size_t l = 0; l < lanes; ++l) s[l] += gm[j + l] * g[j + l];
    }
    for (std::size_t l = 0; j < n; ++j, ++l) s[l] += gm[j] * g[j];
    d[m] = 0.0;
    for (std::size_t l = 0; l < lanes; ++l) d[m] += s[l];
  }
}

BEXIL_VECTOR_PATHS(void, column_dots,
                   (const double* G, std::size_t n, std::size_t k, const double* g, double* d),
                   (G, n, k, g, d))

// The new column g of the factor against every column, g's included, into
// f.cross.
void cross_column(factor& f, const double* g, bool wide, double* d) {
  const std::size_t cap = f.cap, k = f.rank;
  BEXIL_ON_PATH(wide, column_dots, (f.G.get(), f.n, k + 1, g, d));
  for (std::size_t m = 0; m <= k; ++m) {
    f.cross[m * cap + k] = d[m];
    f.cross[k * cap + m] = d[m];
  }
}

// g less its projections on the factor's columns so far, at pivot i: for
// each row, the columns' terms subtracted in their order, four columns a
// pass over g.
BEXIL_INLINE void subtract_columns(const double* G, std::size_t n, std::size_t k, std::size_t i,
                                   double* g) {
  std::size_t m = 0;
  for (; m + 4 <= k; m += 4) {
    const double* g0 = G + m * n;
    const double* g1 = g0 + n;
    const double* g2 = g1 + n;
    const double* g3 = g2 + n;
    const double a0 = g0[i], a1 = g1[i], a2 = g2[i], a3 = g3[i];
    for (std::size_t j = 0; j < n; ++j) {
      double x = g[j];
      x -= g0[j] * a0;
      x -= g1[j] * a1;
      x -= g2[j] * a2;
      x -= g3[j] * a3;
      g[j] = x;
    }
  }
  for (; m < k; ++m) {
    const double* gm = G + m * n;
    const double at = gm[i];
    for (std::size_t j = 0; j < n; ++j) g[j] -= gm[j] * at;
  }
}

BEXIL_VECTOR_PATHS(void, subtract_columns,
                   (const double* G, std::size_t n, std::size_t k, std::size_t i, double* g),
                   (G, n, k, i, g))

// The next pivot, drawn at `draw` (in [0, 1)) of the running sum of the
// diagonal left, in row order (see pivot_step), or the row of the largest
// where rounding leaves the draw no row beyond the floor.
BEXIL_INLINE std::size_t next_pivot(const factor& f, double draw) {
  const double target = draw * f.running[f.n - 1];
  for (std::size_t j = 0; j < f.n; ++j) {
    if (f.running[j] >= target && f.rest[j] > diagonal_floor) return j;
  }
  double largest = 0.0;
  std::size_t largest_at = 0;
  for (std::size_t j = 0; j < f.n; ++j) {
    if (f.rest[j] > largest) {
      largest = f.rest[j];
      largest_at = j;
    }
  }
  return largest_at;
}

// Kernel s's factor, made in f, and what kernel_spectra() gives of it, into
// out and leading. Compiled for both vector paths: its loops over the rows
// are lane-wise but for the running sums, which stay in row order.
BEXIL_INLINE void summarize(const engine_data& data, variable_rows& rows,
                            const std::vector<std::size_t>& variables, const double* averages,
                            factor& f, stop_signal& stop, double* out, double* leading) {
  const std::size_t n = data.n;
  const std::size_t cap = f.cap;
  f.restart();
  std::vector<double> scratch(n), room(n), d(cap);
  const bool wide = avx2_path();
  double previous = -1.0, cube = 0.0;
  std::size_t cube_rank = 0;  // the rank at which cube was estimated
  double draw = pivot_start;
  std::size_t i = next_pivot(f, draw);
  double* rest = f.rest.data();
  double* running = f.running.data();
  while (f.rank < cap) {
    if (stop.requested()) return;
    const double pivot = f.rest[i];
    if (!(pivot > diagonal_floor)) break;
    double* g = f.G.get() + f.rank * n;
    rows.column(variables, i, g, scratch.data(), room.data());
    BEXIL_ON_PATH(wide, subtract_columns, (f.G.get(), n, f.rank, i, g));
    const double scale = 1.0 / std::sqrt(pivot);
    for (std::size_t j = 0; j < n; ++j) {
      g[j] *= scale;
      rest[j] = std::max(rest[j] - g[j] * g[j], 0.0);
    }
    rest[i] = 0.0;
    // The column's sum and the diagonal's running sums, each in row order,
    // side by side.
    double sum = 0.0, left = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      sum += g[j];
      left += rest[j];
      running[j] = left;
    }
    draw += pivot_step;
    if (draw >= 1.0) draw -= 1.0;
    i = next_pivot(f, draw);
    f.sums[f.rank] = sum;
    cross_column(f, g, wide, d.data());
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
    const double* gm = f.G.get() + m * n;
    for (std::size_t j = 0; j < n; ++j) centered[j] += gm[j] * f.sums[m];
  }
  double total = 0.0;
  for (std::size_t j = 0; j < n; ++j) total += centered[j];
  double quadratic = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    centered[j] = (centered[j] - total / double(n)) / double(n);
    quadratic += f.rest[j] * centered[j] * centered[j];
  }
  BEXIL_ON_PATH(wide, column_dots, (f.G.get(), n, f.rank, centered.data(), d.data()));
  for (std::size_t m = 0; m < f.rank; ++m) quadratic += d[m] * d[m];
  out[0] = cube;
  out[1] = quadratic / (double(n) * double(n));
  out[2] = double(f.rank);
  leading_part(f, leading);
}

BEXIL_VECTOR_PATHS(void, summarize,
                   (const engine_data& data, variable_rows& rows,
                    const std::vector<std::size_t>& variables, const double* averages,
                    factor& f, stop_signal& stop, double* out, double* leading),
                   (data, rows, variables, averages, f, stop, out, leading))

}  // namespace

void kernel_spectra(const engine_data& data, const int* members, const double* averages,
                    std::size_t count, std::size_t rank_cap, unsigned threads,
                    const engine_poll& poll, double* out, double* const* leading) {
  check_engine_data(data);
  const std::size_t V = data.sizes.size();
  std::vector<std::size_t> first(V + 1, 0);
  for (std::size_t v = 0; v < V; ++v) first[v + 1] = first[v] + data.sizes[v];
  std::vector<std::vector<std::size_t>> variables(count);
  for (std::size_t s = 0; s < count; ++s) {
    for (std::size_t v = 0; v < V; ++v) {
      if (members[s * V + v]) variables[s].push_back(v);
    }
    if (variables[s].empty()) throw std::invalid_argument("a kernel multiplies no variable");
  }
  const std::size_t n = data.n;
  const std::size_t cap =
      std::min(std::min(rank_cap, n), std::max<std::size_t>(16, factor_doubles / n));
  // Each worker has a factor and kept rows of its own, up to this many
  // doubles for all of them together.
  const std::size_t per_worker = n * cap + cap * cap + std::min(kept_doubles, n * n * V);
  const std::size_t affordable = std::max<std::size_t>(1, workers_doubles / per_worker);
  const unsigned wanted = threads_for(double(count) * double(n) * double(n), least_work_a_worker,
                                      threads);
  const unsigned workers = worker_count(count, unsigned(std::min<std::size_t>(wanted, affordable)));
  std::vector<std::unique_ptr<factor>> factors(workers);
  std::vector<std::unique_ptr<variable_rows>> rows(workers);
  for (unsigned w = 0; w < workers; ++w) {
    factors[w].reset(new factor(n, cap));
    rows[w].reset(new variable_rows(data, first));
  }
  // A kernel's summary depends on nothing but its own factor, whichever
  // worker makes it and whatever rows that worker has kept.
  const bool wide = avx2_path();
  run_tasks(count, workers, poll, [&](std::size_t s, unsigned worker, stop_signal& stop) {
    BEXIL_ON_PATH(wide, summarize, (data, *rows[worker], variables[s], averages + 3 * s,
                                    *factors[worker], stop, out + 3 * s, leading[s]));
  });
}

}  // namespace bexil
