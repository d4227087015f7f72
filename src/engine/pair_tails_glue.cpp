// The gamma tail of W for two varying variables, for many tests in one call:
// every row of a map, or the one test of w_test() (null_tail() in
// R/null_tail.R, which says why this law). W's large-sample law is a
// weighted sum of chi-squares whose weights are the products of the two
// kernels' eigenvalues: the products of their leading eigenvalues one by
// one, and the rest, known only through the kernels' exact traces, lumped
// into a gamma term of the same mean and variance. The law is rescaled to
// W's exact permutation mean and variance, and its upper tail taken by
// Lugannani and Rice's saddlepoint formula.
//
// The sums accumulate in long double: the lumped term's mean and variance
// are differences between the traces and sums of up to 96 x 96 weights.
// Rmath's pnorm() and dnorm() neither warn nor raise an error, so no R
// condition jumps over this code's vectors. Where the formula fails, far
// out, the p-value is the law's shifted gamma, which R computes: its
// pgamma() may warn, and what a warning means is the caller's (a map marks
// the row blind, w_test() passes it on). A NaN met within a tail (a missing
// value in the spectra, a W that is not a number) leaves the test no
// p-value, and its caller refuses it with its reason.
#include "../shared/fp_contract_off.h"

#include "pair_tails_glue.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <vector>

// Last: its macros name R's functions (pnorm5 is Rf_pnorm5).
#include <Rmath.h>

namespace bexil {

namespace {

enum part_row { part_a = 0, part_tau2 = 2, part_tau3 = 3, part_rows = 5 };
enum tail_status { tail_done = 0, tail_moments = 1, tail_missing = 2 };
enum result_row {
  out_p,
  out_skewness,
  out_status,
  out_x,
  out_law_mean,
  out_law_variance,
  out_law_skewness,
  out_rows
};

// A long double as a double: infinite beyond the double's range, where the
// plain conversion is undefined.
double to_double(long double s) {
  if (s > DBL_MAX) return R_PosInf;
  if (s < -DBL_MAX) return R_NegInf;
  return double(s);
}

// The law of a test: the leading weights and a gamma term of this shape and
// scale (none when the shape is 0), through its cumulant generating function
// K and K's first two derivatives.
struct chi_square_law {
  const std::vector<double>& weights;
  double shape, scale;

  double K(double s) const {
    long double sum = 0.0L;
    for (const double w : weights) sum += std::log1p(-2.0 * s * w);
    return -0.5 * to_double(sum) - shape * std::log1p(-scale * s);
  }
  double K1(double s) const {
    long double sum = 0.0L;
    for (const double w : weights) sum += w / (1.0 - 2.0 * s * w);
    return to_double(sum) + shape * scale / (1.0 - scale * s);
  }
  double K2(double s) const {
    long double sum = 0.0L;
    for (const double w : weights) {
      const double d = 1.0 - 2.0 * s * w;
      sum += 2.0 * (w * w) / (d * d);
    }
    const double e = 1.0 - scale * s;
    return to_double(sum) + shape * (scale * scale) / (e * e);
  }
};

// The root of K'(s) = x in (lower, upper), 0 at one end, where K' rises, by
// Newton's steps from 0 (where K' is the mean), each kept inside the bracket
// that the signs so far leave (its midpoint where a step would leave it): K'
// is convex, so the steps converge in about six iterations, a third of the
// time of a search without the derivative, and every row of a map takes one
// such root. A step computes 1 / (1 - 2 s w) once for both K' and K''.
// False where a NaN leaves no root.
bool saddlepoint(const chi_square_law& law, double x, double lower, double upper,
                 double tolerance, double& root) {
  double s = 0.0;
  for (int iteration = 0; iteration < 200; ++iteration) {
    long double level = 0.0L, rise = 0.0L;
    for (const double w : law.weights) {
      const double a = 1.0 / (1.0 - 2.0 * s * w);
      const double wa = w * a;
      level += wa;
      rise += 2.0 * (wa * wa);
    }
    const double b = 1.0 / (1.0 - law.scale * s);
    const double f = to_double(level) + law.shape * law.scale * b - x;
    if (std::isnan(f)) return false;
    if (f > 0) {
      upper = s;
    } else {
      lower = s;
    }
    const double sb = law.scale * b;
    const double slope = to_double(rise) + law.shape * (sb * sb);
    const double delta = f / slope;
    if (f == 0 || std::fabs(delta) <= tolerance) {
      root = s - delta;
      return true;
    }
    if (std::isnan(delta)) return false;
    s = s - delta;
    if (!std::isfinite(s) || s <= lower || s >= upper) s = 0.5 * (lower + upper);
    const double width = upper - lower;
    if (std::isnan(width)) return false;
    if (width <= tolerance) {
      root = s;
      return true;
    }
  }
  root = s;
  return true;
}

// The sign of x, NaN for NaN.
double sign_of(double x) {
  if (std::isnan(x)) return x;
  return x > 0 ? 1.0 : (x == 0 ? 0.0 : -1.0);
}

// P(law > x) into out: Lugannani and Rice's formula at the saddlepoint, or
// the law's moments for its shifted gamma where the formula fails; false
// where a NaN leaves no tail.
bool chi_square_tail(const chi_square_law& law, double x, double* out) {
  out[out_status] = tail_done;
  if (std::isnan(x)) return false;
  if (!(x > 0)) {
    out[out_p] = 1.0;
    return true;
  }
  const double mean = law.K1(0.0);
  const double sd = std::sqrt(law.K2(0.0));
  long double cubes = 0.0L;
  for (const double w : law.weights) cubes += R_pow(w, 3.0);
  const double skewness =
      (8.0 * to_double(cubes) + 2.0 * law.shape * R_pow(law.scale, 3.0)) / R_pow(sd, 3.0);
  const double off = std::fabs(x - mean);
  const double near = 1e-3 * sd;
  if (std::isnan(off) || std::isnan(near)) return false;
  // At the mean the formula is 0 / 0; its limit is 1/2 less the skewness
  // over 6 sqrt(2 pi).
  if (off < near) {
    out[out_p] = 0.5 - skewness / (6.0 * std::sqrt(2.0 * M_PI));
    return true;
  }
  // K' rises from 0 (s to minus infinity) to infinity (s to top, the
  // singularity nearest 0). The weights are finite, and the scale is not
  // NaN, since the mean is not.
  double widest = law.scale;
  for (const double w : law.weights) {
    if (2.0 * w > widest) widest = 2.0 * w;
  }
  const double top = 1.0 / widest;
  const bool below = x < mean;
  double lower = below ? -top : 0.0;
  for (;;) {
    const double k1 = law.K1(lower);
    if (std::isnan(k1)) return false;
    if (!(k1 > x)) break;
    lower = 2.0 * lower - top;
  }
  const double upper = below ? 0.0 : top * (1.0 - 1e-15);
  const double k1 = law.K1(upper);
  if (std::isnan(k1)) return false;
  double p = NA_REAL;
  if (k1 > x) {
    double s;
    if (!saddlepoint(law, x, lower, upper, 1e-14 * top, s)) return false;
    const double twice = 2.0 * (s * x - law.K(s));
    const double r = sign_of(s) * std::sqrt(twice < 0.0 ? 0.0 : twice);
    const double u = s * std::sqrt(law.K2(s));
    p = pnorm5(r, 0.0, 1.0, 0, 0) + dnorm4(r, 0.0, 1.0, 0) * (1.0 / u - 1.0 / r);
  }
  // So far out that the saddlepoint is lost to rounding next to its bound,
  // or the formula's two terms to each other: the shifted gamma with the
  // law's three moments, whose tail there is as small.
  if (!std::isfinite(p)) {
    out[out_status] = tail_moments;
    out[out_x] = x;
    out[out_law_mean] = mean;
    out[out_law_variance] = R_pow(sd, 2.0);
    out[out_law_skewness] = skewness;
    return true;
  }
  out[out_p] = p > 0.0 ? (p < 1.0 ? p : 1.0) : 0.0;
  return true;
}

// Weights below this share of the largest go into the gamma term, whose
// scale then stays below twice this share of the largest and so far from
// where the tail is taken. On maps of 8 normal, t (3) and dependent columns
// of 300 to 3000 rows, the p-values are within 2e-5 of themselves of those
// with every weight down to 1e-8 of the largest, from a third to a fifth of
// the weights, each of which every step of the saddlepoint's search visits.
constexpr double weight_floor = 1e-3;

// The tail of one test of two sides into out, with the skewness of its null
// distribution (the plain gamma's where the spectra's is lost to rounding):
// NA where the moments leave no null distribution; false where a NaN in the
// spectra or in W leaves no tail.
bool row_tail(double w, double mean, double variance, const double* side1,
              const double* side2, SEXP leading1, SEXP leading2, std::vector<double>& weights,
              double* out) {
  const double tau3 = to_double(1.0L * side1[part_tau3] * side2[part_tau3]);
  const double tau2 = to_double(1.0L * side1[part_tau2] * side2[part_tau2]);
  double skewness = 2.0 * std::sqrt(2.0) * tau3 / R_pow(tau2, 1.5);
  if (!std::isfinite(skewness) || skewness <= 0) skewness = 2.0 * std::sqrt(variance) / mean;
  out[out_skewness] = skewness;
  out[out_status] = tail_done;
  if (!std::isfinite(mean) || !std::isfinite(std::sqrt(variance)) || !std::isfinite(skewness) ||
      !(mean > 0) || !(variance > 0)) {
    out[out_p] = NA_REAL;
    return true;
  }
  // The weights: the products of the leading eigenvalues, but for those
  // below weight_floor of the largest, which the gamma term takes with the
  // rest.
  const double* x1 = REAL(leading1);
  const double* x2 = REAL(leading2);
  const R_xlen_t n1 = XLENGTH(leading1), n2 = XLENGTH(leading2);
  weights.clear();
  for (R_xlen_t j = 0; j < n2; ++j) {
    for (R_xlen_t i = 0; i < n1; ++i) weights.push_back(x1[i] * x2[j]);
  }
  if (!weights.empty()) {
    double largest = weights[0];
    for (const double v : weights) {
      if (!std::isfinite(v)) return false;
      if (v > largest) largest = v;
    }
    const double floor = largest * weight_floor;
    std::size_t kept = 0;
    for (const double v : weights) {
      if (v > floor) weights[kept++] = v;
    }
    weights.resize(kept);
  }
  // The law's mean and variance are the products of the kernels' 1 - a and
  // twice those of their tau2; the gamma term has what the weights leave,
  // when that is more than rounding.
  const double total_mean = to_double(1.0L * (1.0 - side1[part_a]) * (1.0 - side2[part_a]));
  const double total_variance = 2.0 * tau2;
  long double sum = 0.0L, squares = 0.0L;
  for (const double v : weights) {
    sum += v;
    squares += v * v;
  }
  const double weight_sum = to_double(sum), weight_squares = to_double(squares);
  const double rest_mean = total_mean - weight_sum;
  const double rest_variance = total_variance - 2.0 * weight_squares;
  if (std::isnan(rest_mean) || std::isnan(total_mean) || std::isnan(rest_variance)) return false;
  double shape = 0.0, scale = 0.0;
  if (rest_mean > 1e-12 * total_mean && rest_variance > 0) {
    shape = rest_mean * rest_mean / rest_variance;
    scale = rest_variance / rest_mean;
  }
  const double law_mean = weight_sum + shape * scale;
  const double law_variance = 2.0 * weight_squares + shape * (scale * scale);
  const double x = law_mean + std::sqrt(law_variance / variance) * (w - mean);
  const chi_square_law law{weights, shape, scale};
  return chi_square_tail(law, x, out);
}

}  // namespace

extern "C" SEXP pair_tails_cpp(SEXP w, SEXP mean, SEXP variance, SEXP parts, SEXP leading,
                               SEXP sides) {
  const R_xlen_t R = XLENGTH(w);
  if (TYPEOF(w) != REALSXP || TYPEOF(mean) != REALSXP || TYPEOF(variance) != REALSXP ||
      XLENGTH(mean) != R || XLENGTH(variance) != R) {
    Rf_error("w, mean and variance must be double vectors of one length");
  }
  if (TYPEOF(parts) != REALSXP || XLENGTH(parts) % part_rows != 0) {
    Rf_error("parts must be a double matrix of 5 rows");
  }
  const R_xlen_t K = XLENGTH(parts) / part_rows;
  if (TYPEOF(leading) != VECSXP || XLENGTH(leading) != K) {
    Rf_error("leading must be a list of a double vector per kernel");
  }
  for (R_xlen_t k = 0; k < K; ++k) {
    if (TYPEOF(VECTOR_ELT(leading, k)) != REALSXP) {
      Rf_error("leading must be a list of a double vector per kernel");
    }
  }
  if (TYPEOF(sides) != INTSXP || XLENGTH(sides) != 2 * R) {
    Rf_error("sides must be an integer matrix of 2 columns, a row per test");
  }
  const int* side = INTEGER(sides);
  for (R_xlen_t i = 0; i < 2 * R; ++i) {
    if (side[i] == NA_INTEGER || side[i] < 1 || side[i] > K) {
      Rf_error("sides must be kernels of parts, from 1");
    }
  }
  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, out_rows, int(R)));
  double* out = REAL(result);
  for (R_xlen_t i = 0; i < out_rows * R; ++i) out[i] = NA_REAL;
  std::vector<double> weights;
  for (R_xlen_t r = 0; r < R; ++r) {
    const int k1 = side[r] - 1, k2 = side[R + r] - 1;
    double* row = out + out_rows * r;
    if (!row_tail(REAL(w)[r], REAL(mean)[r], REAL(variance)[r], REAL(parts) + part_rows * k1,
                  REAL(parts) + part_rows * k2, VECTOR_ELT(leading, k1), VECTOR_ELT(leading, k2),
                  weights, row)) {
      for (int i = 0; i < out_rows; ++i) row[i] = NA_REAL;
      row[out_status] = tail_missing;
    }
  }
  UNPROTECT(1);
  return result;
}

}  // namespace bexil
