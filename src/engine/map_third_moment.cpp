// Sums over n^2 pairs of cubes of small centered entries: every operation is
// rounded on its own, in the order written, so that the results are the
// same doubles on every machine and for every number of threads. The pair
// loops' cost model lets the row loops vectorize where the compiler must
// check at run time that their arrays do not overlap.
#include "pair_loop_pragmas.h"

#include "map_third_moment.h"
#include "half_row_sums.h"
#include "vector_paths.h"

#include "../shared/vector_exp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace bexil {

namespace {

// Rows a task: fixed, so that the partial sums and their order are the same
// for any number of threads.
constexpr std::size_t block_rows = 16;

// A worker for each 2^17 pairs of rows of the kernels a sweep takes, at
// most (a few milliseconds of work): on every core of the development
// machine, a map of 8 columns of 300 rows spent three times as long in the
// third moment as on one thread, starting threads for sweeps of 0.1 ms.
constexpr double least_pairs_a_worker = double(1 << 17);

// The probes' signs: splitmix64 from a fixed seed, row after row, so that
// the probes of n rows are those of more rows cut to n.
std::vector<double> fixed_probes(std::size_t n, std::size_t P, bool identity) {
  std::vector<double> z(n * P, 0.0);
  if (identity) {
    for (std::size_t j = 0; j < n; ++j) z[j * P + j] = 1.0;
    return z;
  }
  std::uint64_t state = 0x5eed0fbe7a3c1d29ULL;
  for (std::size_t k = 0; k < n * P; ++k) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t x = state;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    x ^= x >> 31;
    z[k] = (x >> 63) ? 1.0 : -1.0;
  }
  return z;
}

// A kernel's centering: a0_ij = (k_ij - (row[i] + row[j])) + shift - (i == j)
// tau, the same double as a0_ji, so that the matrix whose upper half the
// sums take is symmetric to the last bit.
struct centering {
  std::vector<double> row, d;
  double trace = 0.0, tau = 0.0, shift = 0.0;
};

centering centering_of(const double* r, std::size_t n) {
  centering c;
  const double nd = double(n);
  double total = 0.0;
  for (std::size_t j = 0; j < n; ++j) total += r[j];
  const double m = total / (nd * nd);
  c.trace = nd - total / nd;
  c.tau = c.trace / (nd - 1.0);
  c.shift = m + c.tau / nd;
  c.row.resize(n);
  c.d.resize(n);
  for (std::size_t j = 0; j < n; ++j) c.row[j] = r[j] / nd;
  for (std::size_t j = 0; j < n; ++j) c.d[j] = ((1.0 - (c.row[j] + c.row[j])) + c.shift) - c.tau;
  return c;
}

struct scratch {
  std::vector<double> exponent, factor, total, a, column, w, lower;
};

// Which variables have Gaussian columns alone: their kernels multiply as
// one exp of the summed exponents, so that a product of many costs one exp
// a pair rather than one per variable.
std::vector<bool> gaussian_variables(const engine_data& data,
                                     const std::vector<std::size_t>& first) {
  std::vector<bool> gaussian(data.sizes.size(), true);
  for (std::size_t v = 0; v < data.sizes.size(); ++v) {
    for (std::size_t l = first[v]; l < first[v + 1]; ++l) {
      if (data.kernels[l] != column_kernel::gaussian) gaussian[v] = false;
    }
  }
  return gaussian;
}

// The loops over a row's columns j from `from` on, for both vector paths:
// the exponent of a Gaussian column, minus the squared distance, into the
// variable's exponent and the total at once (0 - d^2 added is d^2
// subtracted, to the last bit), or into the total alone.
BEXIL_INLINE void exponent_and_total(const double* column, double xi, std::size_t from,
                                     std::size_t n, double* e, double* total) {
  for (std::size_t j = from; j < n; ++j) {
    const double d = xi - column[j];
    const double x = 0.0 - d * d;
    e[j] = x;
    total[j] += x;
  }
}

BEXIL_INLINE void exponent_into_total(const double* column, double xi, std::size_t from,
                                      std::size_t n, double* total) {
  for (std::size_t j = from; j < n; ++j) {
    const double d = xi - column[j];
    total[j] -= d * d;
  }
}

BEXIL_VECTOR_PATHS(void, exponent_and_total,
                   (const double* column, double xi, std::size_t from, std::size_t n,
                    double* e, double* total),
                   (column, xi, from, n, e, total))
BEXIL_VECTOR_PATHS(void, exponent_into_total,
                   (const double* column, double xi, std::size_t from, std::size_t n,
                    double* total),
                   (column, xi, from, n, total))

// Row i of every variable's kernel from column `from` on: for a Gaussian
// variable its exponent, minus the squared distance, into s.exponent
// (variable v's at v n) where `stored[v]` asks for it, and their sum over the
// Gaussian variables into s.total; for the others the whole row of the
// kernel itself into s.factor.
void single_rows(const engine_data& data, const std::vector<std::size_t>& first,
                 const std::vector<std::vector<std::size_t>>& alone,
                 const std::vector<bool>& gaussian, const std::vector<bool>& stored, bool wide,
                 std::size_t i, std::size_t from, scratch& s) {
  const std::size_t n = data.n;
  double* total = s.total.data();
  std::fill(total + from, total + n, 0.0);
  for (std::size_t v = 0; v < alone.size(); ++v) {
    if (!gaussian[v]) {
      kernel_column(data, first, alone[v], i, s.factor.data() + v * n, s.column.data());
      continue;
    }
    double* e = s.exponent.data() + v * n;
    if (first[v + 1] - first[v] == 1) {
      const double* column = data.x + first[v] * n;
      if (stored[v]) {
        BEXIL_ON_PATH(wide, exponent_and_total, (column, column[i], from, n, e, total));
      } else {
        BEXIL_ON_PATH(wide, exponent_into_total, (column, column[i], from, n, total));
      }
      continue;
    }
    std::fill(e + from, e + n, 0.0);
    for (std::size_t l = first[v]; l < first[v + 1]; ++l) {
      const double* column = data.x + l * n;
      const double xi = column[i];
      for (std::size_t j = from; j < n; ++j) e[j] -= (xi - column[j]) * (xi - column[j]);
    }
    for (std::size_t j = from; j < n; ++j) total[j] += e[j];
  }
}

// The variable a kernel of all the variables but one leaves out, or V.
std::size_t left_out(const std::vector<std::size_t>& variables, std::size_t V) {
  if (V < 2 || variables.size() != V - 1) return V;
  for (std::size_t m = 0; m < variables.size(); ++m) {
    if (variables[m] != m) return m;
  }
  return V - 1;
}

// Row i of kernel k's A0 from column `from` (at most i) on into s.a; `out`
// is the variable that a kernel of all but one leaves out (left_out()),
// whose exponent comes off the total. Lane-wise loops, for both vector
// paths.
BEXIL_INLINE void centered_row(const std::vector<std::size_t>& variables, std::size_t out,
                               const std::vector<bool>& gaussian, const centering& c,
                               std::size_t n, std::size_t i, std::size_t from, scratch& s) {
  double* a = s.a.data();
  const std::size_t V = gaussian.size();
  if (out < V && gaussian[out]) {
    const double* e = s.exponent.data() + out * n;
    const double* total = s.total.data();
    for (std::size_t j = from; j < n; ++j) a[j] = total[j] - e[j];
  } else if (out < V) {
    std::copy(s.total.begin() + from, s.total.end(), s.a.begin() + from);
  } else {
    std::fill(a + from, a + n, 0.0);
    for (const std::size_t v : variables) {
      if (!gaussian[v]) continue;
      const double* e = s.exponent.data() + v * n;
      for (std::size_t j = from; j < n; ++j) a[j] += e[j];
    }
  }
  exp_array(a + from, a + from, n - from);
  for (const std::size_t v : variables) {
    if (gaussian[v]) continue;
    const double* k = s.factor.data() + v * n;
    for (std::size_t j = from; j < n; ++j) a[j] *= k[j];
  }
  const double ri = c.row[i];
  for (std::size_t j = from; j < n; ++j) a[j] = (a[j] - (ri + c.row[j])) + c.shift;
  a[i] -= c.tau;
}

BEXIL_VECTOR_PATHS(void, centered_row,
                   (const std::vector<std::size_t>& variables, std::size_t out,
                    const std::vector<bool>& gaussian, const centering& c, std::size_t n,
                    std::size_t i, std::size_t from, scratch& s),
                   (variables, out, gaussian, c, n, i, from, s))


// y += sum over j of a[j] z_j, rows of P probes, their count fixed at
// compile time so that the compiler uses vector instructions; each probe's
// sum still runs over j in order, so the AVX2 build gives the same doubles.
BEXIL_INLINE void add_probe_rows(const double* a, const double* z, std::size_t from,
                                 std::size_t to, double* y) {
  constexpr std::size_t P = third_moment_probes;
  double sum[P] = {};
  for (std::size_t j = from; j < to; ++j) {
    const double* zj = z + j * P;
    const double aj = a[j];
    for (std::size_t p = 0; p < P; ++p) sum[p] += aj * zj[p];
  }
  for (std::size_t p = 0; p < P; ++p) y[p] += sum[p];
}

BEXIL_VECTOR_PATHS(void, add_probe_rows,
                   (const double* a, const double* z, std::size_t from, std::size_t to,
                    double* y),
                   (a, z, from, to, y))

void add_rows(const double* a, const double* z, std::size_t from, std::size_t to,
              std::size_t P, bool wide, double* y) {
  if (P == third_moment_probes) {
    return BEXIL_ON_PATH(wide, add_probe_rows, (a, z, from, to, y));
  }
  for (std::size_t j = from; j < to; ++j) {
    for (std::size_t p = 0; p < P; ++p) y[p] += a[j] * z[j * P + p];
  }
}

// The pairs j < i of A0 Z for the rows i to i + 3 of a kernel kept from
// the diagonal on (a_ji = a_ij at kept[j n - j (j + 1) / 2 + i] for i >= j):
// acc row r += a_j,i+r z_j, each row's sums over j in
// order, as add_probe_rows() takes them. Four rows at once keep their sums
// in registers and read four neighbouring doubles of each kept row.
BEXIL_INLINE void add_lower_four(const double* kept, std::size_t n, const double* z,
                                 std::size_t i, double* acc) {
  constexpr std::size_t P = third_moment_probes;
  constexpr std::size_t R = 4;
  double sum[R][P];
  for (std::size_t r = 0; r < R; ++r) {
    for (std::size_t p = 0; p < P; ++p) sum[r][p] = acc[r * P + p];
  }
  for (std::size_t j = 0; j < i; ++j) {
    const double* a = kept + j * n - j * (j + 1) / 2 + i;
    const double* zj = z + j * P;
    for (std::size_t r = 0; r < R; ++r) {
      for (std::size_t p = 0; p < P; ++p) sum[r][p] += a[r] * zj[p];
    }
  }
  for (std::size_t j = i; j + 1 < i + R; ++j) {
    const double* a = kept + j * n - j * (j + 1) / 2 + i;
    const double* zj = z + j * P;
    for (std::size_t r = j - i + 1; r < R; ++r) {
      for (std::size_t p = 0; p < P; ++p) sum[r][p] += a[r] * zj[p];
    }
  }
  for (std::size_t r = 0; r < R; ++r) {
    for (std::size_t p = 0; p < P; ++p) acc[r * P + p] = sum[r][p];
  }
}

BEXIL_VECTOR_PATHS(void, add_lower_four,
                   (const double* kept, std::size_t n, const double* z, std::size_t i,
                    double* acc),
                   (kept, n, z, i, acc))

// The same for the rows [i, to), any number of probes, acc row i - from.
void add_lower_rows(const double* kept, std::size_t n, const double* z, std::size_t from,
                    std::size_t to, std::size_t P, bool wide, double* acc) {
  std::size_t i = from;
  if (P == third_moment_probes) {
    for (; i + 4 <= to; i += 4) {
      BEXIL_ON_PATH(wide, add_lower_four, (kept, n, z, i, acc + (i - from) * P));
    }
  }
  for (; i < to; ++i) {
    double* row = acc + (i - from) * P;
    for (std::size_t j = 0; j < i; ++j) {
      const double aji = kept[j * n - j * (j + 1) / 2 + i];
      for (std::size_t p = 0; p < P; ++p) row[p] += aji * z[j * P + p];
    }
  }
}

// The rows i0 to i0 + R of A0^2, given A0 in full (n by n, by rows), against
// the same rows of A0 from the diagonal on: the sum over those rows i of
// a_ii (A0^2)_ii + 2 a_ij (A0^2)_ij over j > i, since both are symmetric.
// Each entry of A0^2 is a sum over k in order, and the products are summed
// in `lanes` partial sums, added in order at the end. The columns are taken
// cube_tile at a time, so that the rows' sums so far stay in the first
// cache while every row k passes; tiles left of the block are skipped.
constexpr std::size_t cube_tile = 128;

template <std::size_t R>
BEXIL_INLINE double cube_rows(const double* full, std::size_t n, std::size_t i0, double* acc) {
  constexpr std::size_t lanes = 4;
  double diagonal = 0.0;
  double sum[lanes] = {};
  for (std::size_t j0 = i0 / cube_tile * cube_tile; j0 < n; j0 += cube_tile) {
    const std::size_t m = std::min(cube_tile, n - j0);
    std::fill(acc, acc + R * cube_tile, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
      const double* __restrict row_k = full + k * n + j0;
      for (std::size_t r = 0; r < R; ++r) {
        const double c = full[(i0 + r) * n + k];
        double* __restrict to = acc + r * cube_tile;
        for (std::size_t j = 0; j < m; ++j) to[j] += c * row_k[j];
      }
    }
    for (std::size_t r = 0; r < R; ++r) {
      const std::size_t i = i0 + r;
      const double* a = full + i * n + j0;
      const double* b = acc + r * cube_tile;
      std::size_t j = 0;
      if (i >= j0) {
        if (i - j0 >= m) continue;
        j = i - j0;
        diagonal += a[j] * b[j];
        ++j;
      }
      for (; j + lanes <= m; j += lanes) {
        for (std::size_t l = 0; l < lanes; ++l) sum[l] += a[j + l] * b[j + l];
      }
      for (std::size_t l = 0; j < m; ++j, ++l) sum[l] += a[j] * b[j];
    }
  }
  double off = 0.0;
  for (std::size_t l = 0; l < lanes; ++l) off += sum[l];
  return diagonal + 2.0 * off;
}

constexpr std::size_t cube_block = 8;

BEXIL_INLINE double cube_block_rows(const double* full, std::size_t n, std::size_t i0,
                                    double* acc) {
  return cube_rows<cube_block>(full, n, i0, acc);
}

BEXIL_INLINE double cube_row(const double* full, std::size_t n, std::size_t i0, double* acc) {
  return cube_rows<1>(full, n, i0, acc);
}

BEXIL_VECTOR_PATHS(double, cube_block_rows,
                   (const double* full, std::size_t n, std::size_t i0, double* acc),
                   (full, n, i0, acc))
BEXIL_VECTOR_PATHS(double, cube_row,
                   (const double* full, std::size_t n, std::size_t i0, double* acc),
                   (full, n, i0, acc))

// tr(A0^3) exactly from A0 kept from the diagonal on (row i's entries j >= i
// at kept + i n - i (i + 1) / 2): the sum over the pairs of a_ij (A0^2)_ij,
// rows taken cube_block at a time, each block's sum in order: the same
// double on any number of threads. The rows cubed in operations.
double kept_cube(const double* kept, std::size_t n, bool wide, unsigned threads,
                 const engine_poll& poll) {
  std::vector<double> full(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    const double* row = kept + i * n - i * (i + 1) / 2;
    for (std::size_t j = i; j < n; ++j) full[i * n + j] = full[j * n + i] = row[j];
  }
  const std::size_t blocks = (n + cube_block - 1) / cube_block;
  std::vector<double> partial(blocks, 0.0);
  const unsigned workers = worker_count(blocks, threads);
  std::vector<std::vector<double>> room(workers, std::vector<double>(cube_block * cube_tile));
  run_tasks(blocks, threads, poll, [&](std::size_t t, unsigned worker, stop_signal& stop) {
    if (stop.requested()) return;
    const std::size_t i0 = t * cube_block;
    double* acc = room[worker].data();
    if (i0 + cube_block <= n) {
      partial[t] = BEXIL_ON_PATH(wide, cube_block_rows, (full.data(), n, i0, acc));
      return;
    }
    double sum = 0.0;
    for (std::size_t i = i0; i < n; ++i) {
      sum += BEXIL_ON_PATH(wide, cube_row, (full.data(), n, i, acc));
    }
    partial[t] = sum;
  });
  double t3 = 0.0;
  for (std::size_t t = 0; t < blocks; ++t) t3 += partial[t];
  return t3;
}

// The mean of a over the probes, corrected by the error of b's mean from
// its known mean `known` through the regression of a on b; its standard
// error from the residuals, with the regression's own uncertainty at b's
// known mean.
struct control_estimate {
  double value, standard_error;
};

control_estimate controlled_mean(const std::vector<double>& a, const std::vector<double>& b,
                                 double known) {
  const std::size_t P = a.size();
  double a_mean = 0.0, b_mean = 0.0;
  for (std::size_t p = 0; p < P; ++p) {
    a_mean += a[p];
    b_mean += b[p];
  }
  a_mean /= double(P);
  b_mean /= double(P);
  double ab = 0.0, bb = 0.0;
  for (std::size_t p = 0; p < P; ++p) {
    ab += (a[p] - a_mean) * (b[p] - b_mean);
    bb += (b[p] - b_mean) * (b[p] - b_mean);
  }
  // b constant over the probes (a kernel of rank one, say) says nothing of
  // a's error: the plain mean.
  const double slope = bb > 0.0 ? ab / bb : 0.0;
  const double off = b_mean - known;
  double residual = 0.0;
  for (std::size_t p = 0; p < P; ++p) {
    const double r = (a[p] - a_mean) - slope * (b[p] - b_mean);
    residual += r * r;
  }
  const double spread = residual / double(P - 2);
  const double leverage = 1.0 / double(P) + (bb > 0.0 ? off * off / bb : 0.0);
  return {a_mean - slope * off, std::sqrt(spread * leverage)};
}

}  // namespace

void map_third_moment(const engine_data& data, const int* members, std::size_t count,
                      const double* row_sums, const int* probe, double kept_limit,
                      std::size_t exact_rows, unsigned threads, const engine_poll& poll,
                      double* out) {
  check_engine_data(data);
  const std::size_t n = data.n;
  const std::size_t V = data.sizes.size();
  std::vector<std::size_t> first(V + 1, 0);
  for (std::size_t v = 0; v < V; ++v) first[v + 1] = first[v] + data.sizes[v];
  const std::vector<bool> gaussian = gaussian_variables(data, first);
  std::vector<std::vector<std::size_t>> alone(V), variables(count);
  for (std::size_t v = 0; v < V; ++v) alone[v].push_back(v);
  std::vector<std::size_t> outs(count);
  for (std::size_t k = 0; k < count; ++k) {
    for (std::size_t v = 0; v < V; ++v) {
      if (members[k * V + v]) variables[k].push_back(v);
    }
    if (variables[k].empty()) throw std::invalid_argument("a kernel multiplies no variable");
    outs[k] = left_out(variables[k], V);
  }
  // The variables whose own exponent some kernel takes: each kernel of one
  // or a few variables its members', each kernel of all but one the one it
  // leaves out.
  std::vector<bool> stored(V, false);
  for (std::size_t k = 0; k < count; ++k) {
    if (outs[k] < V) {
      stored[outs[k]] = true;
    } else {
      for (const std::size_t v : variables[k]) stored[v] = true;
    }
  }
  const bool wide = avx2_path();
  std::vector<centering> centerings;
  for (std::size_t k = 0; k < count; ++k) centerings.push_back(centering_of(row_sums + k * n, n));

  // With few rows, the identity's columns cost little more than the probes
  // and give the trace exactly: every kernel's t3 is then computed.
  const bool exact = n <= third_moment_exact_rows;
  const std::size_t P = exact ? n : third_moment_probes;
  const std::vector<double> z = fixed_probes(n, P, exact);
  std::vector<std::size_t> probed;  // the kernels whose t3 is computed
  std::vector<std::size_t> slot(count, count);
  for (std::size_t k = 0; k < count; ++k) {
    if (exact || probe[k]) {
      slot[k] = probed.size();
      probed.push_back(k);
    }
  }
  const std::size_t Q = probed.size();
  // A0 Z of probed kernel q at q n P, row-major. Row i is the sum over the
  // pairs j < i plus the sum over j >= i, each in order of j, so that it is
  // the same doubles whether the sweeps reach a pair from row i or from
  // row j.
  std::vector<double> Y(Q * n * P, 0.0);
  // The probed kernels' A0 kept from the diagonal on, as many kernels at once
  // as fit in kept_limit doubles (row i of the one at place g at
  // g T + i n - i (i - 1) / 2, T = n (n + 1) / 2): the sweeps then evaluate
  // each pair once, from its row's diagonal on. Where not even one fits,
  // the first sweep evaluates whole rows and the second the pairs again.
  const std::size_t T = n * (n + 1) / 2;
  const double fitting = Q == 0 ? 0.0 : std::floor(kept_limit / double(T));
  const std::size_t at_once = fitting >= 1.0 ? std::size_t(std::min(double(Q), fitting)) : 0;
  // Not zeroed: the first sweep writes every kept double before it is read.
  const std::unique_ptr<double[]> kept(at_once > 0 ? new double[at_once * T] : nullptr);
  const auto kept_row = [&](std::size_t g, std::size_t i) {
    return kept.get() + g * T + i * n - i * (i + 1) / 2;
  };
  // Up to exact_rows rows, each probed kernel's t3 is also taken exactly
  // from its kept rows (the probes' estimate too poor for the caller).
  const bool dense = !exact && n <= exact_rows && at_once > 0;
  std::vector<double> cubes(dense ? Q : 0, 0.0);

  const std::size_t tasks = (n + block_rows - 1) / block_rows;
  threads = threads_for(0.5 * double(n) * double(n) * double(count), least_pairs_a_worker,
                        threads);
  constexpr std::size_t sums = 6;  // s2, s3, t2, c3, p, q
  std::vector<double> partial(tasks * count * sums, 0.0);
  std::vector<double> estimates(tasks * Q * P, 0.0);
  std::vector<scratch> room(worker_count(tasks, threads));
  for (scratch& s : room) {
    s.exponent.resize(V * n);
    s.factor.resize(V * n);
    s.total.resize(n);
    s.a.resize(n);
    s.column.resize(n);
    s.w.resize(P);
    s.lower.resize(block_rows * P);
  }

  // The first sweep for the kernels `these`: each kernel's sums, from the
  // diagonal on, by symmetry; for a probed kernel, row i of A0 Z while the
  // row is in cache: whole rows where `whole`, else the pairs j >= i, the
  // row then kept at place slot - first_kept.
  const auto first_sweep = [&](const std::vector<std::size_t>& these, bool whole,
                               std::size_t first_kept) {
    run_tasks(tasks, threads, poll, [&](std::size_t t, unsigned worker, stop_signal& stop) {
      scratch& s = room[worker];
      const std::size_t end = std::min(n, (t + 1) * block_rows);
      bool probes_here = false;
      for (const std::size_t k : these) probes_here = probes_here || slot[k] != count;
      for (std::size_t i = t * block_rows; i < end; ++i) {
        if (stop.requested()) return;
        single_rows(data, first, alone, gaussian, stored, wide, i,
                    whole && probes_here ? 0 : i, s);
        for (const std::size_t k : these) {
          const centering& c = centerings[k];
          const bool probed_k = slot[k] != count;
          BEXIL_ON_PATH(wide, centered_row,
                        (variables[k], outs[k], gaussian, c, n, i, probed_k && whole ? 0 : i, s));
          const double* a = s.a.data();
          const half_row h = BEXIL_ON_PATH(wide, half_row_sums, (a, c.d.data(), i, n));
          double* sum = partial.data() + (t * count + k) * sums;
          const double di = c.d[i];
          const double aii = a[i];
          sum[0] += di * di;
          sum[1] += di * di * di;
          sum[2] += aii * aii + 2.0 * h.square;
          sum[3] += aii * aii * aii + 2.0 * h.cube;
          sum[4] += di * (aii * aii) + di * h.square + h.square_d;
          sum[5] += aii * (di * di) + 2.0 * (di * h.cross);
          if (!probed_k) continue;
          double* y = Y.data() + (slot[k] * n + i) * P;
          add_rows(a, z.data(), i, n, P, wide, y);
          if (whole) {
            double* lower = s.lower.data();
            std::fill(lower, lower + P, 0.0);
            add_rows(a, z.data(), 0, i, P, wide, lower);
            for (std::size_t p = 0; p < P; ++p) y[p] = lower[p] + y[p];
          } else {
            std::copy(a + i, a + n, kept_row(slot[k] - first_kept, i) + i);
          }
        }
      }
    });
  };

  // For the kept probed kernels of slots [from, to): row i of A0 Z's pairs
  // j < i from the kept rows j, then added to its pairs j >= i.
  const auto lower_sweep = [&](std::size_t from, std::size_t to) {
    run_tasks(tasks, threads, poll, [&](std::size_t t, unsigned worker, stop_signal& stop) {
      double* lower = room[worker].lower.data();
      const std::size_t i0 = t * block_rows;
      const std::size_t end = std::min(n, i0 + block_rows);
      if (stop.requested()) return;
      for (std::size_t q = from; q < to; ++q) {
        std::fill(lower, lower + block_rows * P, 0.0);
        add_lower_rows(kept_row(q - from, 0), n, z.data(), i0, end, P, wide, lower);
        for (std::size_t i = i0; i < end; ++i) {
          double* y = Y.data() + (q * n + i) * P;
          const double* l = lower + (i - i0) * P;
          for (std::size_t p = 0; p < P; ++p) y[p] = l[p] + y[p];
        }
      }
    });
  };

  // The second sweep for the probed kernels of slots [from, to): y_i' A0 y_i
  // from row i's pairs j >= i, kept or evaluated again.
  const auto second_sweep = [&](std::size_t from, std::size_t to, bool keep) {
    run_tasks(tasks, threads, poll, [&](std::size_t t, unsigned worker, stop_signal& stop) {
      scratch& s = room[worker];
      const std::size_t end = std::min(n, (t + 1) * block_rows);
      for (std::size_t i = t * block_rows; i < end; ++i) {
        if (stop.requested()) return;
        if (!keep) single_rows(data, first, alone, gaussian, stored, wide, i, i, s);
        for (std::size_t q = from; q < to; ++q) {
          const std::size_t k = probed[q];
          const double* a = keep ? kept_row(q - from, i) : nullptr;
          if (!keep) {
            BEXIL_ON_PATH(wide, centered_row,
                          (variables[k], outs[k], gaussian, centerings[k], n, i, i, s));
            a = s.a.data();
          }
          const double* Yq = Y.data() + q * n * P;
          double* w = s.w.data();
          // A0 is symmetric: y_i' A0 y_i over all rows is the diagonal's
          // terms and twice those of the pairs j > i.
          for (std::size_t p = 0; p < P; ++p) w[p] = 0.0;
          add_rows(a, Yq, i + 1, n, P, wide, w);
          const double* yi = Yq + i * P;
          double* e = estimates.data() + (t * Q + q) * P;
          for (std::size_t p = 0; p < P; ++p) e[p] += yi[p] * (a[i] * yi[p] + 2.0 * w[p]);
        }
      }
    });
  };

  std::vector<std::size_t> unprobed;
  for (std::size_t k = 0; k < count; ++k) {
    if (slot[k] == count) unprobed.push_back(k);
  }
  if (at_once == 0) {
    std::vector<std::size_t> every(count);
    for (std::size_t k = 0; k < count; ++k) every[k] = k;
    first_sweep(every, true, 0);
    if (Q > 0) second_sweep(0, Q, false);
  } else {
    // The kernels not probed go with the first group of those kept.
    for (std::size_t from = 0; from < Q; from += at_once) {
      const std::size_t to = std::min(Q, from + at_once);
      std::vector<std::size_t> these = from == 0 ? unprobed : std::vector<std::size_t>();
      for (std::size_t q = from; q < to; ++q) these.push_back(probed[q]);
      first_sweep(these, false, from);
      // The exact cube takes the place of the probes' estimate.
      if (dense) {
        for (std::size_t q = from; q < to; ++q) {
          cubes[q] = kept_cube(kept_row(q - from, 0), n, wide, threads, poll);
        }
        continue;
      }
      lower_sweep(from, to);
      second_sweep(from, to, true);
    }
  }

  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t k = 0; k < count; ++k) {
    double total[sums] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (std::size_t t = 0; t < tasks; ++t) {
      for (std::size_t m = 0; m < sums; ++m) total[m] += partial[(t * count + k) * sums + m];
    }
    double* o = out + k * third_moment_values;
    o[0] = centerings[k].trace;
    o[1] = total[2];
    o[2] = total[0];
    o[3] = total[1];
    o[4] = total[3];
    o[5] = total[4];
    o[6] = total[5];
    o[7] = o[8] = nan;
    if (slot[k] == count) continue;
    std::vector<double> per_probe(P, 0.0);
    for (std::size_t t = 0; t < tasks; ++t) {
      for (std::size_t p = 0; p < P; ++p) per_probe[p] += estimates[(t * Q + slot[k]) * P + p];
    }
    double trace = 0.0;
    for (std::size_t p = 0; p < P; ++p) trace += per_probe[p];
    if (exact || dense) {
      o[7] = exact ? trace : cubes[slot[k]];
      o[8] = 0.0;
      continue;
    }
    std::vector<double> squares(P, 0.0);
    const double* Yq = Y.data() + slot[k] * n * P;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t p = 0; p < P; ++p) squares[p] += Yq[i * P + p] * Yq[i * P + p];
    }
    const control_estimate e = controlled_mean(per_probe, squares, o[1]);
    o[7] = e.value;
    o[8] = e.standard_error;
  }
}

}  // namespace bexil
