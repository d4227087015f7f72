/*
 * Checks the R arguments, then computes the null moments of several tests held side by side in one
 * matrix. The checks come first, so the integer divisions and array reads below them rest on
 * verified shapes. Each test's block of columns goes to null_moments() with the same n and
 * arithmetic, and its three results fill one column of the returned matrix.
 */
#include "null_moments_glue.h"

#include "null_moments.h"

#include <cmath>
#include <cstddef>

namespace bexil {

extern "C" SEXP null_moments_cpp(SEXP averages, SEXP n, SEXP tests, SEXP arithmetic) {
  SEXP dim = Rf_getAttrib(averages, R_DimSymbol);
  if (TYPEOF(averages) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
      INTEGER(dim)[0] != 3 || double(INTEGER(dim)[0]) * INTEGER(dim)[1] != double(XLENGTH(averages))) {
    Rf_error("averages must be a double matrix of 3 rows");
  }
  if (TYPEOF(n) != REALSXP || XLENGTH(n) != 1 || !(REAL(n)[0] >= 1) || !std::isfinite(REAL(n)[0])) {
    Rf_error("n must be one finite number of rows");
  }
  if (TYPEOF(tests) != INTSXP || XLENGTH(tests) != 1 || INTEGER(tests)[0] < 1 ||
      INTEGER(dim)[1] % INTEGER(tests)[0] != 0 || INTEGER(dim)[1] == 0) {
    Rf_error("tests must be a positive count that divides the averages' columns");
  }
  if (TYPEOF(arithmetic) != INTSXP || XLENGTH(arithmetic) != 1 || INTEGER(arithmetic)[0] < 0 ||
      INTEGER(arithmetic)[0] > 2) {
    Rf_error("arithmetic must be 0, 1 or 2");
  }
  // The order must match the codes 0, 1 and 2, since the checked argument indexes this array.
  const moments_arithmetic kinds[] = {moments_arithmetic::automatic, moments_arithmetic::plain,
                                      moments_arithmetic::double_double};
  const moments_arithmetic kind = kinds[INTEGER(arithmetic)[0]];
  const int count = INTEGER(tests)[0];
  const std::size_t d = std::size_t(INTEGER(dim)[1] / count);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, 3, count));
  for (int t = 0; t < count; ++t) {
    // With d = 2, test 1 starts at element 3 * 2 * 1 = 6, the top of the third column.
    const null_moments_result m = null_moments(REAL(averages) + 3 * d * std::size_t(t), d, REAL(n)[0], kind);
    REAL(out)[3 * t] = m.mean;
    REAL(out)[3 * t + 1] = m.variance;
    REAL(out)[3 * t + 2] = m.cancellation;
  }
  UNPROTECT(1);
  return out;
}

}  // namespace bexil
