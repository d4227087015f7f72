// W must be the same double on every build, so no multiplication and addition
// may be fused into one instruction (as FMA hardware allows), whatever the
// compiler's default or the flags it is given. Set here, before anything is
// compiled, rather than by a compiler flag, which R's package checks refuse
// as not portable.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "w_statistic.h"

#include "../shared/vector_exp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

// W needs, for every row j and column l, the sum over all rows k of the kernel
// of the pair (j, k), kept as two running sums (rows of even and of odd
// position, each in ascending order) whose total is odd plus even; besides,
// over the pairs k < j in ascending (j, k) order, the running sum P of each
// pair's product over the columns and the running sums s of the kernels by
// column. The kernel of a pair is the same double in either order (it depends
// on d * d only), so every unordered pair is evaluated once and its kernel
// row added to both rows' sums. Going through j ascending and k < j
// ascending, each row's sums still receive their terms in ascending position:
// its pairs with earlier rows while it is the current row, then its own 1,
// then its pairs with the later rows as they come. The doubles are therefore
// those of evaluating every pair twice with an n-by-p work matrix per row, at
// half the kernel evaluations and O(n p) memory.

namespace {

// About a millisecond of work between two questions to the interrupt poll.
constexpr std::uint64_t kernel_evaluations_per_poll = std::uint64_t(1) << 18;

// exp(-(d * d)), evaluated a chunk at a time by exp_array.
struct gaussian_kernel {};

struct laplace_kernel {
  static double at(double d) { return 1.0 / (d * d + 1.0); }
};

#if defined(__x86_64__) || defined(__i386__)
#define BEXIL_X86_DISPATCH 1
#endif

#define BEXIL_INLINE __attribute__((always_inline)) inline

// Four doubles at a time; the compiler maps them onto the vector registers of
// the target that the calling function is compiled for. Lane-wise IEEE
// arithmetic gives the same doubles as one element at a time. They are passed
// by reference only: by value, their calling convention would differ between
// the baseline and the AVX2 build.
typedef double four_doubles __attribute__((vector_size(32), aligned(8)));
typedef double two_doubles __attribute__((vector_size(16), aligned(8)));
typedef double eight_doubles __attribute__((vector_size(64), aligned(8)));

BEXIL_INLINE void load(four_doubles& to, const double* from) {
  std::memcpy(&to, from, sizeof to);
}

BEXIL_INLINE void store(double* to, const four_doubles& from) {
  std::memcpy(to, &from, sizeof from);
}

BEXIL_INLINE void load(eight_doubles& to, const double* from) {
  std::memcpy(&to, from, sizeof to);
}

BEXIL_INLINE void store(double* to, const eight_doubles& from) {
  std::memcpy(to, &from, sizeof from);
}

BEXIL_INLINE void load(two_doubles& to, const double* from) {
  std::memcpy(&to, from, sizeof to);
}

BEXIL_INLINE void store(double* to, const two_doubles& from) {
  std::memcpy(to, &from, sizeof from);
}

BEXIL_INLINE void load(double& to, const double* from) { to = *from; }

BEXIL_INLINE void store(double* to, const double& from) { *to = from; }

// The kernel rows of m pairs at once: h[t] = K(tile[t] - x[t]) for t below
// m p, where x holds the m earlier rows one after another and tile the
// current row as many times over. The Gaussian's arguments -(d * d) are
// formed a vector of Lanes at a time and handed to exp_array, which gives
// the C library's exp() of each; the Laplace kernel is plain arithmetic,
// evaluated a vector of Lanes at a time.
template <typename Lanes>
BEXIL_INLINE void kernel_rows(gaussian_kernel, const double* __restrict tile,
                              const double* __restrict x, std::size_t length,
                              double* __restrict h) {
  constexpr std::size_t width = sizeof(Lanes) / sizeof(double);
  std::size_t t = 0;
  for (; t + width <= length; t += width) {
    Lanes a, b;
    load(a, tile + t);
    load(b, x + t);
    const Lanes d = a - b;
    const Lanes minus_square = -(d * d);
    store(h + t, minus_square);
  }
  for (; t < length; ++t) {
    const double d = tile[t] - x[t];
    h[t] = -(d * d);
  }
  exp_array(h, h, length);
}

template <typename Lanes>
BEXIL_INLINE void kernel_rows(laplace_kernel, const double* __restrict tile,
                              const double* __restrict x, std::size_t length,
                              double* __restrict h) {
  constexpr std::size_t width = sizeof(Lanes) / sizeof(double);
  std::size_t t = 0;
  for (; t + width <= length; t += width) {
    Lanes a, b;
    load(a, tile + t);
    load(b, x + t);
    const Lanes d = a - b;
    const Lanes k = 1.0 / (d * d + 1.0);
    store(h + t, k);
  }
  for (; t < length; ++t) h[t] = laplace_kernel::at(tile[t] - x[t]);
}

// P takes the product over the columns of each of the m kernel rows, in
// order. Four rows' running products advance side by side, so that four
// multiplications are under way at once instead of one waiting for the last.
BEXIL_INLINE void add_products(const double* __restrict h, std::size_t m,
                               arma::uword p, double& P) {
  std::size_t i = 0;
  for (; i + 4 <= m; i += 4) {
    const double* h0 = h + i * p;
    const double* h1 = h0 + p;
    const double* h2 = h1 + p;
    const double* h3 = h2 + p;
    double product0 = 1.0, product1 = 1.0, product2 = 1.0, product3 = 1.0;
    for (arma::uword l = 0; l < p; ++l) {
      product0 *= h0[l];
      product1 *= h1[l];
      product2 *= h2[l];
      product3 *= h3[l];
    }
    P += product0;
    P += product1;
    P += product2;
    P += product3;
  }
  for (; i < m; ++i) {
    const double* hi = h + i * p;
    double product = 1.0;
    for (arma::uword l = 0; l < p; ++l) product *= hi[l];
    P += product;
  }
}

// Columns l to l + width - 1 of the m kernel rows go into s, into the current
// row's even and odd sums, and into each earlier row's sums. Those of s and of
// the current row stay in registers while the pairs go by in order; the
// earlier rows' sums take one term each.
template <typename Lanes>
BEXIL_INLINE void add_column_group(const double* __restrict h, std::size_t m,
                                   arma::uword p, arma::uword l,
                                   double* __restrict s,
                                   double* __restrict own_even,
                                   double* __restrict own_odd,
                                   double* __restrict other) {
  Lanes S, E, O, v, w, t;
  load(S, s + l);
  load(E, own_even + l);
  load(O, own_odd + l);
  std::size_t i = 0;
  for (; i + 2 <= m; i += 2) {
    const std::size_t at0 = i * p + l;
    const std::size_t at1 = at0 + p;
    load(v, h + at0);
    load(w, h + at1);
    S += v;
    E += v;
    S += w;
    O += w;
    load(t, other + at0);
    t += v;
    store(other + at0, t);
    load(t, other + at1);
    t += w;
    store(other + at1, t);
  }
  if (i < m) {
    const std::size_t at0 = i * p + l;
    load(v, h + at0);
    S += v;
    E += v;
    load(t, other + at0);
    t += v;
    store(other + at0, t);
  }
  store(s + l, S);
  store(own_even + l, E);
  store(own_odd + l, O);
}

// The kernel rows of the pairs (j, k0) to (j, k0 + m - 1), k0 even, into s,
// into row j's sums (own) and into rows k0 to k0 + m - 1's (other, laid out
// like the kernel rows): four columns at a time, then two, then one.
BEXIL_INLINE void add_column_sums(const double* __restrict h, std::size_t m,
                                  arma::uword p, double* __restrict s,
                                  double* __restrict own_even,
                                  double* __restrict own_odd,
                                  double* __restrict other) {
  arma::uword l = 0;
  for (; l + 4 <= p; l += 4) {
    add_column_group<four_doubles>(h, m, p, l, s, own_even, own_odd, other);
  }
  if (l + 2 <= p) {
    add_column_group<two_doubles>(h, m, p, l, s, own_even, own_odd, other);
    l += 2;
  }
  if (l < p) add_column_group<double>(h, m, p, l, s, own_even, own_odd, other);
}

// Row-major copy of X, the running sums, and the kernel rows of a chunk of
// pairs with the current row repeated beside them, all released on every way
// out, an exception included. A chunk may take more doubles than Armadillo's
// 32-bit index can count, hence std::vector.
struct pair_sums {
  explicit pair_sums(const arma::mat& X)
      : n(X.n_rows), p(X.n_cols), chunk(pairs_per_chunk(n, p)),
        rows(std::size_t(p) * n), even(std::size_t(p) * n),
        odd(std::size_t(p) * n), s(p), h(chunk * std::size_t(p)),
        tile(chunk * std::size_t(p)) {
    for (arma::uword l = 0; l < p; ++l) {
      const double* column = X.colptr(l);
      for (arma::uword j = 0; j < n; ++j) {
        rows[std::size_t(j) * p + l] = column[j];
      }
    }
  }

  // Pairs per chunk: as many as fill about 16 KB of kernel rows, which stay
  // in the first-level cache between being computed and being summed, and no
  // more than the rows call for. An even number, so that a chunk's pairs keep
  // the parity of their position in it.
  static std::size_t pairs_per_chunk(arma::uword n, arma::uword p) {
    const std::size_t fits = std::max<std::size_t>(2048 / p, 2);
    const std::size_t needed = n + n % 2;
    return std::min(fits, needed) & ~std::size_t(1);
  }

  double* row(std::vector<double>& of, std::size_t j) {
    return of.data() + j * p;
  }

  // Row j, `times` times over.
  void fill_tile(std::size_t j, std::size_t times) {
    double* to = tile.data();
    const std::size_t length = times * std::size_t(p);
    std::size_t filled = p;
    std::memcpy(to, row(rows, j), filled * sizeof(double));
    while (filled < length) {
      const std::size_t more = std::min(filled, length - filled);
      std::memcpy(to + filled, to, more * sizeof(double));
      filled += more;
    }
  }

  const arma::uword n;
  const arma::uword p;
  const std::size_t chunk;
  std::vector<double> rows;  // row j of X, contiguous
  std::vector<double> even;  // row j's running sums over even positions
  std::vector<double> odd;   // and over odd positions
  std::vector<double> s;
  std::vector<double> h;     // the kernel rows of a chunk of pairs
  std::vector<double> tile;  // the current row, once for each pair of a chunk
  double P = 0.0;
};

// Row by row, the pairs with the earlier rows go by in chunks: first the
// chunk's kernel rows (for the Gaussian, one exp_array over the chunk), then
// its products, then its column sums.
template <typename Kernel, typename Lanes>
BEXIL_INLINE void add_all_pairs(pair_sums& sums,
                                const w_interrupt_poll& interrupted) {
  const std::size_t n = sums.n;
  const arma::uword p = sums.p;
  double* const s = sums.s.data();
  double* const h = sums.h.data();
  const double* const tile = sums.tile.data();
  std::uint64_t since_poll = 0;
  for (std::size_t j = 0; j < n; ++j) {
    double* own_even = sums.row(sums.even, j);
    double* own_odd = sums.row(sums.odd, j);
    // Row j sits at an even or odd position in every earlier row's sums.
    std::vector<double>& others = j % 2 == 0 ? sums.even : sums.odd;
    if (j > 0) sums.fill_tile(j, std::min(sums.chunk, j));
    for (std::size_t k0 = 0; k0 < j; k0 += sums.chunk) {
      const std::size_t m = std::min(sums.chunk, j - k0);
      kernel_rows<Lanes>(Kernel(), tile, sums.row(sums.rows, k0), m * p, h);
      add_products(h, m, p, sums.P);
      add_column_sums(h, m, p, s, own_even, own_odd, sums.row(others, k0));
      since_poll += m * std::uint64_t(p);
      if (since_poll >= kernel_evaluations_per_poll) {
        since_poll = 0;
        if (interrupted && interrupted()) throw w_interrupted();
      }
    }
    double* own_diagonal = j % 2 == 0 ? own_even : own_odd;
    for (arma::uword l = 0; l < p; ++l) own_diagonal[l] += 1.0;
  }
}

// The pair loop is compiled for the baseline instruction set, for AVX2 and,
// for the Laplace kernel, whose divisions it speeds up, for AVX-512; each call
// takes the widest that the processor has. The 512-bit path is taken on AMD
// processors only: they run it at full clock, where some of Intel's slow down
// and divide no faster than with 256 bits. The Gaussian's exp() calls choose
// their own path in exp_array by the same rules. BEXIL_VECTOR_PATH=baseline
// or =avx2 in the environment caps both choices, so that every path can be tested
// on a machine that has them all.
template <typename Kernel>
void add_all_pairs_baseline(pair_sums& sums, const w_interrupt_poll& interrupted) {
  add_all_pairs<Kernel, four_doubles>(sums, interrupted);
}

#ifdef BEXIL_X86_DISPATCH
template <typename Kernel>
__attribute__((target("avx2"))) void add_all_pairs_avx2(
    pair_sums& sums, const w_interrupt_poll& interrupted) {
  add_all_pairs<Kernel, four_doubles>(sums, interrupted);
}

__attribute__((target("avx512f"))) void add_all_pairs_avx512(
    pair_sums& sums, const w_interrupt_poll& interrupted) {
  add_all_pairs<laplace_kernel, eight_doubles>(sums, interrupted);
}

enum class vector_path { baseline, avx2, avx512 };

vector_path widest_vector_path() {
  const char* cap = std::getenv("BEXIL_VECTOR_PATH");
  const bool baseline_only = cap && std::strcmp(cap, "baseline") == 0;
  const bool avx2_at_most = cap && std::strcmp(cap, "avx2") == 0;
  if (baseline_only || !__builtin_cpu_supports("avx2")) return vector_path::baseline;
  if (avx2_at_most || !__builtin_cpu_is("amd") ||
      !__builtin_cpu_supports("avx512f")) {
    return vector_path::avx2;
  }
  return vector_path::avx512;
}
#endif

template <typename Kernel>
void add_all_pairs_dispatched(pair_sums& sums, const w_interrupt_poll& interrupted) {
#ifdef BEXIL_X86_DISPATCH
  const vector_path path = widest_vector_path();
  if (path == vector_path::avx512 && std::is_same<Kernel, laplace_kernel>::value) {
    add_all_pairs_avx512(sums, interrupted);
    return;
  }
  if (path != vector_path::baseline) {
    add_all_pairs_avx2<Kernel>(sums, interrupted);
    return;
  }
#endif
  add_all_pairs_baseline<Kernel>(sums, interrupted);
}

// Sum of 1 over the unordered pairs of n rows, in doubles: it stops growing
// at 2^53, where adding 1 no longer changes it.
double pair_count(arma::uword n) {
  const std::uint64_t pairs = n < 2 ? 0 : std::uint64_t(n) * (n - 1) / 2;
  const std::uint64_t exact_limit = std::uint64_t(1) << 53;
  return static_cast<double>(pairs < exact_limit ? pairs : exact_limit);
}

// Sum over rows of the product over columns of the row's kernel sums.
double row_product_sum(pair_sums& sums) {
  double Q = 0.0;
  for (arma::uword j = 0; j < sums.n; ++j) {
    const double* even = sums.row(sums.even, j);
    const double* odd = sums.row(sums.odd, j);
    double product = 1.0;
    for (arma::uword l = 0; l < sums.p; ++l) product *= odd[l] + even[l];
    Q += product;
  }
  return Q;
}

double w_from_terms(arma::uword n_rows, arma::uword p, double F, double P,
                    double Q) {
  const double n = static_cast<double>(n_rows);
  P = P + P;
  const double exponent = static_cast<double>(2 * std::int64_t(p) - 1);
  const double T1 = F / std::pow(n, exponent);
  const double T2 = (P + n) / n;
  const double T3 = (Q + Q) / std::pow(n, static_cast<double>(p));
  return (T1 + T2) - T3;
}

double w_from_sums(pair_sums& sums) {
  const double n = static_cast<double>(sums.n);
  double F = 1.0;
  for (arma::uword l = 0; l < sums.p; ++l) F *= (sums.s[l] + sums.s[l]) + n;
  return w_from_terms(sums.n, sums.p, F, sums.P, row_product_sum(sums));
}

// W of a matrix with no pair of rows or no column needs no work memory.
// Every product over no column is 1, so P counts the pairs and Q the rows.
// Without pairs s stays 0 and every factor of F is n: F is 1 for one row and
// 0 for none.
double w_without_work(arma::uword n, arma::uword p) {
  const double F = p == 0 || n == 1 ? 1.0 : 0.0;
  return w_from_terms(n, p, F, pair_count(n), static_cast<double>(n));
}

}  // namespace

double TmW_compute(const arma::mat& X, w_kernel kernel,
                   const w_interrupt_poll& interrupted) {
  // An interrupt already pending stops even a computation too short to
  // reach the first poll of the pair loop.
  if (interrupted && interrupted()) throw w_interrupted();
  if (X.n_rows < 2 || X.n_cols == 0) return w_without_work(X.n_rows, X.n_cols);
  pair_sums sums(X);
  if (kernel == w_kernel::gaussian) {
    exp_array_read_cap();
    add_all_pairs_dispatched<gaussian_kernel>(sums, interrupted);
  } else {
    add_all_pairs_dispatched<laplace_kernel>(sums, interrupted);
  }
  return w_from_sums(sums);
}
