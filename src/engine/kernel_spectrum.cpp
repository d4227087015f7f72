#include "kernel_spectrum.h"

#include "pair_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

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
// same eigenvalues: (G - 1 g')' (G - 1 g') / n for the column means g.
std::vector<double> leading_part(const factor& f) {
  const std::size_t r = f.rank;
  const double n = double(f.n);
  std::vector<double> M(r * r);
  for (std::size_t a = 0; a < r; ++a) {
    for (std::size_t b = 0; b < r; ++b) {
      M[a * r + b] = (f.cross[a * f.cap + b] - f.sums[a] * f.sums[b] / n) / n;
    }
  }
  return M;
}

// tr(C^3) / n^3 of the centered factor's part of K~ / n, with the rest of
// the spectrum bounded below from the exact traces.
double cube_estimate(const factor& f, const spectrum_kernel& k) {
  const std::size_t r = f.rank;
  const std::vector<double> M = leading_part(f);
  std::vector<double> M2(r * r, 0.0);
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
  const double rest1 = (1.0 - k.a) - t1;
  const double rest2 = (k.b - 2.0 * k.c + k.a * k.a) - t2;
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

// The data of the kernel's variables alone, so that a pivot's column costs
// their kernels only; `columns` holds their columns.
engine_data kernel_data(const engine_data& data, const spectrum_kernel& k,
                        std::vector<double>& columns) {
  std::vector<std::size_t> first(data.sizes.size() + 1, 0);
  for (std::size_t v = 0; v < data.sizes.size(); ++v) first[v + 1] = first[v] + data.sizes[v];
  engine_data out{nullptr, data.n, {}, {}, {}};
  for (const std::size_t v : k.variables) {
    out.sizes.push_back(data.sizes[v]);
    for (std::size_t l = first[v]; l < first[v + 1]; ++l) {
      columns.insert(columns.end(), data.x + l * data.n, data.x + (l + 1) * data.n);
      out.kernels.push_back(data.kernels[l]);
      out.grams.push_back(data.grams[l]);
    }
  }
  out.x = columns.data();
  return out;
}

spectrum_summary summarize(const engine_data& data, const spectrum_kernel& k,
                           std::size_t rank_cap, stop_signal& stop) {
  std::vector<double> columns;
  const engine_data own = kernel_data(data, k, columns);
  const layout L(own);
  const std::size_t n = L.n;
  const std::size_t cap =
      std::min({rank_cap, n, std::max<std::size_t>(16, factor_doubles / n)});
  factor f(n, cap);
  std::vector<double> kernels((L.V + 1) * n);
  double previous = -1.0, cube = 0.0;
  while (f.rank < cap) {
    if (stop.requested()) return spectrum_summary{0.0, 0.0, 0, {}};
    const std::size_t i = std::size_t(std::max_element(f.rest.begin(), f.rest.end()) -
                                      f.rest.begin());
    const double pivot = f.rest[i];
    if (!(pivot > diagonal_floor)) break;
    const double* joint = variable_kernels(L, L.x, i, 0, n, kernels.data());
    double* g = f.G.data() + f.rank * n;
    std::copy(joint, joint + n, g);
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
      cube = cube_estimate(f, k);
      if (previous >= 0.0 && std::fabs(cube - previous) <= settled * cube) break;
      previous = cube;
    }
  }
  if (f.rank == 0) return spectrum_summary{0.0, 0.0, 0, {}};
  cube = cube_estimate(f, k);
  // The row sums K 1, with the unfactored rest of K taken as its diagonal.
  std::vector<double> centered(n);
  double total = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    double r = f.rest[j];
    for (std::size_t m = 0; m < f.rank; ++m) r += f.G[m * n + j] * f.sums[m];
    centered[j] = r;
    total += r;
  }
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
  return spectrum_summary{cube, quadratic / (double(n) * double(n)), f.rank, leading_part(f)};
}

}  // namespace

std::vector<spectrum_summary> kernel_spectra(const engine_data& data,
                                             const std::vector<spectrum_kernel>& kernels,
                                             std::size_t rank_cap, unsigned threads,
                                             const engine_poll& poll) {
  check_engine_data(data);
  for (const spectrum_kernel& k : kernels) {
    if (k.variables.empty()) throw std::invalid_argument("a kernel multiplies no variable");
  }
  std::vector<spectrum_summary> out(kernels.size());
  run_tasks(kernels.size(), threads, poll,
            [&](std::size_t t, unsigned, stop_signal& stop) {
              out[t] = summarize(data, kernels[t], rank_cap, stop);
            });
  return out;
}
