// The gamma tails of a map's rows in one call: null_tail(), pair_tail(),
// chi_square_sum_tail() and saddlepoint() (R/null_tail.R) for every row of
// two sides, operation for operation, so that each p-value is the double
// that R's code gives. Row by row in R they cost a small map more than its
// pass. R's sum() and prod() accumulate in long double and R's x^2 is x * x,
// which the helpers below follow. Where R's code would stop at a missing
// value in a condition, the row is left to it, and where the law's shifted
// gamma gives the p-value, R computes it: its pgamma() may warn, and the
// caller's handling of a row's warnings is R's. pnorm() and dnorm() are R's
// own (Rmath), which neither warns nor raises an error.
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
enum tail_status { tail_done = 0, tail_moments = 1, tail_in_r = 2 };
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

double r_double(long double s) {
  if (s > DBL_MAX) return R_PosInf;
  if (s < -DBL_MAX) return R_NegInf;
  return double(s);
}

// R's x^y: squares exactly, pow() otherwise (R_pow()).
double r_power(double x, double y) {
  if (y == 2.0) return x * x;
  return R_pow(x, y);
}

// The law of a row: the leading weights and a gamma term of this shape and
// scale (none when the shape is 0).
struct chi_square_law {
  const std::vector<double>& weights;
  double shape, scale;

  double K(double s) const {
    long double sum = 0.0L;
    for (const double w : weights) sum += std::log1p(-2.0 * s * w);
    return -0.5 * r_double(sum) - shape * std::log1p(-scale * s);
  }
  double K1(double s) const {
    long double sum = 0.0L;
    for (const double w : weights) sum += w / (1.0 - 2.0 * s * w);
    return r_double(sum) + shape * scale / (1.0 - scale * s);
  }
  double K2(double s) const {
    long double sum = 0.0L;
    for (const double w : weights) {
      const double d = 1.0 - 2.0 * s * w;
      sum += 2.0 * (w * w) / (d * d);
    }
    const double e = 1.0 - scale * s;
    return r_double(sum) + shape * (scale * scale) / (e * e);
  }
};

// saddlepoint(); false where R's code would stop at a missing value.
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
    const double f = r_double(level) + law.shape * law.scale * b - x;
    if (std::isnan(f)) return false;
    if (f > 0) {
      upper = s;
    } else {
      lower = s;
    }
    const double sb = law.scale * b;
    const double slope = r_double(rise) + law.shape * (sb * sb);
    const double delta = f / slope;
    if (f == 0) {
      root = s - delta;
      return true;
    }
    if (std::isnan(delta)) return false;
    if (std::fabs(delta) <= tolerance) {
      root = s - delta;
      return true;
    }
    s = s - delta;
    if (!std::isfinite(s)) {
      s = 0.5 * (lower + upper);
    } else {
      if (std::isnan(lower) || std::isnan(upper)) return false;
      if (s <= lower || s >= upper) s = 0.5 * (lower + upper);
    }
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

double r_sign(double x) {
  if (std::isnan(x)) return x;
  return x > 0 ? 1.0 : (x == 0 ? 0.0 : -1.0);
}

// R's max(x, 0) and max(0, x), which differ for a negative zero.
double max_with_zero(double x) {
  if (std::isnan(x)) return x;
  return 0.0 > x ? 0.0 : x;
}
double max_of_zero(double x) {
  if (std::isnan(x)) return x;
  return x > 0.0 ? x : 0.0;
}

// chi_square_sum_tail() at x, into out; false where R's code would stop.
bool chi_square_tail(const chi_square_law& law, double x, double* out) {
  out[out_status] = tail_done;
  if (!(x > 0)) {
    out[out_p] = 1.0;
    return true;
  }
  const double mean = law.K1(0.0);
  const double sd = std::sqrt(law.K2(0.0));
  long double cubes = 0.0L;
  for (const double w : law.weights) cubes += r_power(w, 3.0);
  const double skewness =
      (8.0 * r_double(cubes) + 2.0 * law.shape * r_power(law.scale, 3.0)) / r_power(sd, 3.0);
  const double off = std::fabs(x - mean);
  const double near = 1e-3 * sd;
  if (std::isnan(off) || std::isnan(near)) return false;
  if (off < near) {
    out[out_p] = 0.5 - skewness / (6.0 * std::sqrt(2.0 * M_PI));
    return true;
  }
  // R's max(2 * weights, scale).
  double widest = law.weights.empty() ? law.scale : 2.0 * law.weights[0];
  for (std::size_t k = 1; k <= law.weights.size(); ++k) {
    const double v = k < law.weights.size() ? 2.0 * law.weights[k] : law.scale;
    if (std::isnan(v) || std::isnan(widest)) return false;
    if (v > widest) widest = v;
  }
  const double top = 1.0 / widest;
  if (std::isnan(x - mean)) return false;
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
    const double r = r_sign(s) * std::sqrt(max_with_zero(2.0 * (s * x - law.K(s))));
    const double u = s * std::sqrt(law.K2(s));
    p = pnorm5(r, 0.0, 1.0, 0, 0) + dnorm4(r, 0.0, 1.0, 0) * (1.0 / u - 1.0 / r);
  }
  if (!std::isfinite(p)) {
    out[out_status] = tail_moments;
    out[out_x] = x;
    out[out_law_mean] = mean;
    out[out_law_variance] = r_power(sd, 2.0);
    out[out_law_skewness] = skewness;
    return true;
  }
  const double clamped = max_of_zero(p);
  out[out_p] = clamped < 1.0 ? clamped : 1.0;
  return true;
}

// null_tail() of one row of two sides, into out; false where R's code would
// stop.
bool row_tail(double w, double mean, double variance, const double* side1,
              const double* side2, SEXP leading1, SEXP leading2, std::vector<double>& weights,
              double* out) {
  const double tau3 = r_double(1.0L * side1[part_tau3] * side2[part_tau3]);
  const double tau2 = r_double(1.0L * side1[part_tau2] * side2[part_tau2]);
  double skewness = 2.0 * std::sqrt(2.0) * tau3 / r_power(tau2, 1.5);
  if (!std::isfinite(skewness) || skewness <= 0) skewness = 2.0 * std::sqrt(variance) / mean;
  out[out_skewness] = skewness;
  out[out_status] = tail_done;
  if (!std::isfinite(mean) || !std::isfinite(std::sqrt(variance)) || !std::isfinite(skewness) ||
      !(mean > 0) || !(variance > 0)) {
    out[out_p] = NA_REAL;
    return true;
  }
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
    const double floor = largest * 1e-8;
    std::size_t kept = 0;
    for (const double v : weights) {
      if (v > floor) weights[kept++] = v;
    }
    weights.resize(kept);
  }
  const double total_mean = r_double(1.0L * (1.0 - side1[part_a]) * (1.0 - side2[part_a]));
  const double total_variance = 2.0 * tau2;
  long double sum = 0.0L, squares = 0.0L;
  for (const double v : weights) {
    sum += v;
    squares += v * v;
  }
  const double weight_sum = r_double(sum), weight_squares = r_double(squares);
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
      row[out_status] = tail_in_r;
    }
  }
  UNPROTECT(1);
  return result;
}

}  // namespace bexil
