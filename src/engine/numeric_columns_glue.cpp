// The doubles of R's own arithmetic: one rounding per operation, no fused
// multiply-add, and R's mean(), var() and sum() reproduced with their long
// double accumulators and their order of operations.
#include "../shared/fp_contract_off.h"

#include "numeric_columns_glue.h"

#include "median_distance.h"
#include "r_failure.h"
#include "../shared/r_interrupt.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace bexil {

namespace {

// mean(): the long double sum over n, then corrected by the mean of the
// deviations from it.
double r_mean(const double* x, R_xlen_t n) {
  long double s = 0.0;
  for (R_xlen_t i = 0; i < n; ++i) s += x[i];
  s /= n;
  // Once the mean has overflowed, the correction would add infinities of opposite sign and turn
  // Inf into NaN, so it is skipped.
  if (std::isfinite(double(s))) {
    long double t = 0.0;
    for (R_xlen_t i = 0; i < n; ++i) t += (x[i] - s);
    s += t / n;
  }
  return double(s);
}

// stats::var() of a vector without missing values: its mean as mean()
// takes it, kept as a double, then the long double sum of the squared
// deviations over n - 1.
double r_var(const double* x, R_xlen_t n) {
  const long double mean = r_mean(x, n);
  long double sum = 0.0;
  for (R_xlen_t i = 0; i < n; ++i) sum += (x[i] - mean) * (x[i] - mean);
  return double(sum / (n - 1));
}

// sum() of doubles: a long double accumulator.
double r_sum(const double* x, R_xlen_t n) {
  long double s = 0.0;
  for (R_xlen_t i = 0; i < n; ++i) s += x[i];
  return double(s);
}

// v * 2^k as v * 2^(k %/% 2) * 2^(k - k %/% 2): each power exact, and no
// power out of range where 2^k alone would be. The powers are taken once
// for a whole column.
struct power_of_two {
  double first, second;
  explicit power_of_two(double k) {
    // Rounding down, as %/% does, splits k = -5 into -3 and -2; a cast alone would truncate
    // towards zero.
    const double half = std::floor(k / 2);
    first = std::ldexp(1.0, int(half));
    second = std::ldexp(1.0, int(k - half));
  }
  // The factors are applied one at a time: for v = 2^-1074 and k = 1074 the steps give 2^-537 and
  // then 1, while 2^1074 itself is not a finite double.
  double times(double v) const { return v * first * second; }
};

// Largest absolute value, found from the two extremes: -5 and 3 give max(5, 3) = 5. It needs count
// >= 1, and is zero just when every value is.
double top_magnitude(const double* x, R_xlen_t count) {
  double low = x[0], high = x[0];
  for (R_xlen_t i = 1; i < count; ++i) {
    low = std::min(low, x[i]);
    high = std::max(high, x[i]);
  }
  return std::max(-low, high);
}

// column_variance(): sum((v - mean(v))^2) / (length(v) - 1).
double column_variance(const double* v, R_xlen_t n, double* deviations) {
  // Unlike r_var(), this rounds each deviation and each square to double before the long double
  // sum. `deviations` is scratch space for n doubles, overwritten on each call.
  const double mean = r_mean(v, n);
  for (R_xlen_t i = 0; i < n; ++i) {
    const double d = v[i] - mean;
    deviations[i] = d * d;
  }
  return r_sum(deviations, n) / double(n - 1);
}

}  // namespace

// Validates everything, optionally standardizes the columns, then divides each variable's block of
// columns by its bandwidth, given or taken from the median distance. A bandwidth or quotient that
// leaves the double range is reported in `failed` instead of as an R error.
extern "C" SEXP numeric_columns_cpp(SEXP x, SEXP sizes, SEXP standardize, SEXP bandwidth) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(x) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2) {
    Rf_error("x must be a double matrix");
  }
  const int n = INTEGER(dim)[0], p = INTEGER(dim)[1];
  // The product is formed in double because n * p can exceed an int: 50000 by 50000 is 2.5e9.
  if (n < 2 || p < 1 || double(n) * p != double(XLENGTH(x))) {
    Rf_error("x must be a double matrix of at least two rows and one column");
  }
  if (TYPEOF(sizes) != INTSXP || XLENGTH(sizes) < 1) Rf_error("sizes must be an integer vector");
  const R_xlen_t V = XLENGTH(sizes);
  double columns = 0;
  for (R_xlen_t v = 0; v < V; ++v) {
    if (INTEGER(sizes)[v] == NA_INTEGER || INTEGER(sizes)[v] < 1) Rf_error("every size must be at least 1");
    columns += INTEGER(sizes)[v];
  }
  if (columns != p) Rf_error("sizes must add up to the number of columns of x");
  if (TYPEOF(standardize) != LGLSXP || XLENGTH(standardize) != 1 ||
      LOGICAL(standardize)[0] == NA_LOGICAL) {
    Rf_error("standardize must be TRUE or FALSE");
  }
  const bool median = Rf_isNull(bandwidth);
  if (!median) {
    if (TYPEOF(bandwidth) != REALSXP || XLENGTH(bandwidth) != V) {
      Rf_error("bandwidth must be NULL or one number per variable");
    }
    for (R_xlen_t v = 0; v < V; ++v) {
      // Written as !(h > 0) so that NaN is refused as well.
      if (!(REAL(bandwidth)[v] > 0) || !std::isfinite(REAL(bandwidth)[v])) {
        Rf_error("bandwidth must be positive and finite");
      }
    }
  }
  const R_xlen_t length = XLENGTH(x);
  const double* values = REAL(x);
  for (R_xlen_t i = 0; i < length; ++i) {
    if (!std::isfinite(values[i])) Rf_error("x must be finite");
  }

  SEXP varying = PROTECT(Rf_allocVector(LGLSXP, p));
  for (int l = 0; l < p; ++l) {
    const double* column = values + R_xlen_t(l) * n;
    LOGICAL(varying)[l] = *std::min_element(column, column + n) !=
                          *std::max_element(column, column + n);
  }
  SEXP data = x;
  if (LOGICAL(standardize)[0]) {
    data = Rf_allocMatrix(REALSXP, n, p);
  }
  // Protected even when it is just x, so that the UNPROTECT count at the end holds on both paths.
  PROTECT(data);
  if (LOGICAL(standardize)[0]) {
    double* to = REAL(data);
    for (int l = 0; l < p; ++l) {
      const double* column = values + R_xlen_t(l) * n;
      double* out = to + R_xlen_t(l) * n;
      // A constant column has no spread to divide by; zeros take the place of 0 / 0.
      if (!LOGICAL(varying)[l]) {
        std::fill(out, out + n, 0.0);
        continue;
      }
      // Brings the largest magnitude to about 1 to 2, so that the squares in r_var() cannot
      // overflow. For a top of 1000 the exponent is 9 and 1000 / 512 = 1.95. The factor cancels in
      // (out - mean) / sd. A varying column has a nonzero top, so the logarithm is finite.
      const power_of_two scale(-std::floor(std::log2(top_magnitude(column, n))));
      for (int i = 0; i < n; ++i) out[i] = scale.times(column[i]);
      const double mean = r_mean(out, n);
      const double sd = std::sqrt(r_var(out, n));
      for (int i = 0; i < n; ++i) out[i] = (out[i] - mean) / sd;
    }
  }
  const double* z = REAL(data);
  SEXP scaled = PROTECT(Rf_allocMatrix(REALSXP, n, p));
  SEXP h = PROTECT(Rf_allocVector(REALSXP, V));
  SEXP spread = PROTECT(Rf_allocVector(REALSXP, V));
  SEXP failed = R_NilValue;
  // R reclaims this memory when the .Call ends, so it needs no release here, even if an R error
  // leaves the function early.
  double* deviations = reinterpret_cast<double*>(R_alloc(n, sizeof(double)));
  R_xlen_t first = 0;
  // The loop ends after the first variable that fails. Entries of scaled, h and spread for later
  // variables are then never written, so a caller must look at `failed` before using them.
  for (R_xlen_t v = 0; v < V && Rf_isNull(failed); ++v) {
    const R_xlen_t q = INTEGER(sizes)[v];
    const double* zv = z + first * n;
    double* sv = REAL(scaled) + first * n;
    const R_xlen_t count = q * n;
    if (median) {
      const double top = top_magnitude(zv, count);
      double m = 0.0, k = 0.0;
      if (top != 0) {
        k = std::floor(std::log2(top));
        const power_of_two down(-k);
        // sv serves first as the work area for the distances: with magnitudes near 1 their squares
        // stay in range however large or small the data are.
        for (R_xlen_t i = 0; i < count; ++i) sv[i] = down.times(zv[i]);
        attempt at;
        attempt_work<median_interrupted>([&] {
          m = median_sq_distance(sv, std::size_t(n), std::size_t(q), false,
                                 r_interrupt_requested);
          // Ties can make the median zero. For the values 0, 0, 0, 0, 1, six of the ten distances
          // are 0 and the sixth smallest is taken, so a second run looks at the four positive ones
          // and gives 1.
          if (m == 0) {
            m = median_sq_distance(sv, std::size_t(n), std::size_t(q), true,
                                   r_interrupt_requested);
          }
        }, at);
        end_attempt(at);
      }
      // No pair lies at a positive distance, so the bandwidth falls back to 1. sv may hold the
      // rescaled values by now and is refilled from zv.
      if (m == 0) {
        REAL(h)[v] = 1;
        std::copy(zv, zv + count, sv);
      } else {
        const double root = std::sqrt(m);
        // Undoes the scaling: the bandwidth is root * 2^k. This can overflow though its parts are
        // finite: the values 2^1023 and -2^1023 give k = 1023 and root = 2, hence 2^1024. `failed`
        // therefore keeps the variable's 1-based number, root and k separately.
        REAL(h)[v] = power_of_two(k).times(root);
        if (!std::isfinite(REAL(h)[v])) {
          failed = Rf_allocVector(REALSXP, 3);
          REAL(failed)[0] = double(v + 1);
          REAL(failed)[1] = root;
          REAL(failed)[2] = k;
        }
        // sv still carries the factor 2^-k, so dividing by root alone equals dividing zv by the
        // full bandwidth.
        for (R_xlen_t i = 0; i < count; ++i) sv[i] = sv[i] / root;
      }
    } else {
      const double given = REAL(bandwidth)[v];
      REAL(h)[v] = given;
      bool finite = true;
      // A small bandwidth can push a finite value out of range, as 1e300 / 1e-10 does. The two NA
      // entries tell this failure from an overflowing median bandwidth.
      for (R_xlen_t i = 0; i < count; ++i) {
        sv[i] = zv[i] / given;
        finite = finite && std::isfinite(sv[i]);
      }
      if (!finite) {
        failed = Rf_allocVector(REALSXP, 3);
        REAL(failed)[0] = double(v + 1);
        REAL(failed)[1] = NA_REAL;
        REAL(failed)[2] = NA_REAL;
      }
    }
    // 2 * sum() over the columns of column_variance().
    long double sum = 0.0;
    for (R_xlen_t l = 0; l < q; ++l) sum += column_variance(sv + l * n, n, deviations);
    const double s = 2 * double(sum);
    // Infinite scaled values make the deviations Inf - Inf, which is NaN; the spread is then
    // reported as +Inf.
    REAL(spread)[v] = std::isnan(s) ? R_PosInf : s;
    first += q;
  }
  // Protecting `failed` this late works because the loop stops once it is set and nothing in
  // between allocates R memory. It stays NULL when no variable failed.
  PROTECT(failed);
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 6));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 6));
  const char* labels[] = {"data", "scaled", "h", "varying", "spread", "failed"};
  // Must stay in the order of `labels`, as the two are paired by position.
  const SEXP parts[] = {data, scaled, h, varying, spread, failed};
  for (int i = 0; i < 6; ++i) {
    SET_VECTOR_ELT(result, i, parts[i]);
    SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
  }
  Rf_setAttrib(result, R_NamesSymbol, names);
  UNPROTECT(8);
  return result;
}

}  // namespace bexil
