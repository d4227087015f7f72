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

#include <cmath>
#include <cstdint>
#include <cstring>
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

struct gaussian_kernel {
  static double at(double d) { return std::exp(-(d * d)); }
};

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

BEXIL_INLINE void load4(four_doubles& to, const double* from) {
  std::memcpy(&to, from, sizeof to);
}

BEXIL_INLINE void store4(double* to, const four_doubles& from) {
  std::memcpy(to, &from, sizeof from);
}

// to[0..3] += v
BEXIL_INLINE void add4(double* to, const four_doubles& v) {
  four_doubles t;
  load4(t, to);
  t += v;
  store4(to, t);
}

// The kernel row of the pair (j, k): h[l] = K(xj[l] - xk[l]).
template <typename Kernel>
BEXIL_INLINE void kernel_row(const double* __restrict xj,
                             const double* __restrict xk, arma::uword p,
                             double* __restrict h) {
  for (arma::uword l = 0; l < p; ++l) h[l] = Kernel::at(xj[l] - xk[l]);
}

// The Laplace kernel is plain arithmetic, so it is evaluated four at a time.
template <>
BEXIL_INLINE void kernel_row<laplace_kernel>(const double* __restrict xj,
                                             const double* __restrict xk,
                                             arma::uword p,
                                             double* __restrict h) {
  arma::uword l = 0;
  for (; l + 4 <= p; l += 4) {
    four_doubles a, b;
    load4(a, xj + l);
    load4(b, xk + l);
    const four_doubles d = a - b;
    const four_doubles k = 1.0 / (d * d + 1.0);
    store4(h + l, k);
  }
  for (; l < p; ++l) h[l] = laplace_kernel::at(xj[l] - xk[l]);
}

// One pair (j, k): its kernel row goes into s, into row j's sums (own) and
// into row k's (other), and its product over the columns into P.
template <typename Kernel>
BEXIL_INLINE void add_pair(const double* __restrict xj,
                           const double* __restrict xk, arma::uword p,
                           double* __restrict s, double* __restrict own,
                           double* __restrict other, double& P) {
  double product = 1.0;
  for (arma::uword l = 0; l < p; ++l) {
    const double h = Kernel::at(xj[l] - xk[l]);
    product *= h;
    s[l] += h;
    own[l] += h;
    other[l] += h;
  }
  P += product;
}

// Four pairs (j, k) to (j, k + 3), k even, with the same effect as add_pair
// on each in turn. The kernel rows are evaluated first, so that the
// Gaussian's exp() calls run back to back, and the four running products
// advance side by side instead of one long chain after another; then every
// running sum takes the four rows in order with one load and one store.
template <typename Kernel>
BEXIL_INLINE void add_pair_block(const double* __restrict xj,
                                 const double* __restrict xk, arma::uword p,
                                 double* __restrict h, double* __restrict s,
                                 double* __restrict own_even,
                                 double* __restrict own_odd,
                                 double* __restrict other, double& P) {
  double* const h0 = h;
  double* const h1 = h + p;
  double* const h2 = h + 2 * std::size_t(p);
  double* const h3 = h + 3 * std::size_t(p);
  kernel_row<Kernel>(xj, xk, p, h0);
  kernel_row<Kernel>(xj, xk + p, p, h1);
  kernel_row<Kernel>(xj, xk + 2 * std::size_t(p), p, h2);
  kernel_row<Kernel>(xj, xk + 3 * std::size_t(p), p, h3);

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

  arma::uword l = 0;
  for (; l + 4 <= p; l += 4) {
    four_doubles a, b, c, d, t;
    load4(a, h0 + l);
    load4(b, h1 + l);
    load4(c, h2 + l);
    load4(d, h3 + l);
    load4(t, s + l);
    t += a;
    t += b;
    t += c;
    t += d;
    store4(s + l, t);
    load4(t, own_even + l);
    t += a;
    t += c;
    store4(own_even + l, t);
    load4(t, own_odd + l);
    t += b;
    t += d;
    store4(own_odd + l, t);
  }
  for (; l < p; ++l) {
    s[l] += h0[l];
    s[l] += h1[l];
    s[l] += h2[l];
    s[l] += h3[l];
    own_even[l] += h0[l];
    own_even[l] += h2[l];
    own_odd[l] += h1[l];
    own_odd[l] += h3[l];
  }

  // The four earlier rows' sums lie one after another, like the four kernel
  // rows: one run of 4 p doubles, a whole number of vectors.
  const std::size_t run = 4 * std::size_t(p);
  for (std::size_t i = 0; i < run; i += 4) {
    four_doubles v;
    load4(v, h + i);
    add4(other + i, v);
  }
}

// Row-major copy of X and the running sums, all released on every way out,
// an exception included. The kernel rows of a block take 4 p doubles, more
// than Armadillo's 32-bit index may count, hence std::vector.
struct pair_sums {
  explicit pair_sums(const arma::mat& X)
      : n(X.n_rows), p(X.n_cols), rows(std::size_t(p) * n),
        even(std::size_t(p) * n), odd(std::size_t(p) * n), s(p),
        h(4 * std::size_t(p)) {
    for (arma::uword l = 0; l < p; ++l) {
      const double* column = X.colptr(l);
      for (arma::uword j = 0; j < n; ++j) {
        rows[std::size_t(j) * p + l] = column[j];
      }
    }
  }

  double* row(std::vector<double>& of, arma::uword j) {
    return of.data() + std::size_t(j) * p;
  }

  const arma::uword n;
  const arma::uword p;
  std::vector<double> rows;  // row j of X, contiguous
  std::vector<double> even;  // row j's running sums over even positions
  std::vector<double> odd;   // and over odd positions
  std::vector<double> s;
  std::vector<double> h;  // the kernel rows of a block of pairs
  double P = 0.0;
};

template <typename Kernel>
BEXIL_INLINE void add_all_pairs(pair_sums& sums,
                                const w_interrupt_poll& interrupted) {
  const arma::uword n = sums.n;
  const arma::uword p = sums.p;
  double* const s = sums.s.data();
  double* const h = sums.h.data();
  std::uint64_t since_poll = 0;
  for (arma::uword j = 0; j < n; ++j) {
    const double* xj = sums.row(sums.rows, j);
    double* own_even = sums.row(sums.even, j);
    double* own_odd = sums.row(sums.odd, j);
    // Row j sits at an even or odd position in every earlier row's sums.
    std::vector<double>& others = j % 2 == 0 ? sums.even : sums.odd;
    arma::uword k = 0;
    for (; k + 4 <= j; k += 4) {
      add_pair_block<Kernel>(xj, sums.row(sums.rows, k), p, h, s, own_even,
                             own_odd, sums.row(others, k), sums.P);
      since_poll += 4 * std::uint64_t(p);
      if (since_poll >= kernel_evaluations_per_poll) {
        since_poll = 0;
        if (interrupted && interrupted()) throw w_interrupted();
      }
    }
    for (; k < j; ++k) {
      add_pair<Kernel>(xj, sums.row(sums.rows, k), p, s,
                       k % 2 == 0 ? own_even : own_odd, sums.row(others, k),
                       sums.P);
    }
    double* own_diagonal = j % 2 == 0 ? own_even : own_odd;
    for (arma::uword l = 0; l < p; ++l) own_diagonal[l] += 1.0;
  }
}

// The pair loop compiled for AVX2 where the processor has it, and for the
// baseline instruction set otherwise.
template <typename Kernel>
void add_all_pairs_baseline(pair_sums& sums, const w_interrupt_poll& interrupted) {
  add_all_pairs<Kernel>(sums, interrupted);
}

#ifdef BEXIL_X86_DISPATCH
template <typename Kernel>
__attribute__((target("avx2"))) void add_all_pairs_avx2(
    pair_sums& sums, const w_interrupt_poll& interrupted) {
  add_all_pairs<Kernel>(sums, interrupted);
}
#endif

template <typename Kernel>
void add_all_pairs_dispatched(pair_sums& sums, const w_interrupt_poll& interrupted) {
#ifdef BEXIL_X86_DISPATCH
  if (__builtin_cpu_supports("avx2")) {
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
    add_all_pairs_dispatched<gaussian_kernel>(sums, interrupted);
  } else {
    add_all_pairs_dispatched<laplace_kernel>(sums, interrupted);
  }
  return w_from_sums(sums);
}
