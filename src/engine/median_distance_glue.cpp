#include "median_distance_glue.h"

#include "median_distance.h"
#include "r_failure.h"
#include "../shared/r_interrupt.h"

#include <cmath>
#include <cstddef>

namespace bexil {

namespace {

// The checks raise R errors, so they run where no C++ object needs a
// destructor.
void check_matrix(SEXP x) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(x) != REALSXP || Rf_isNull(dim) || Rf_xlength(dim) != 2) {
    Rf_error("`x` must be a double matrix");
  }
  // An edited serialization can give an object a "dim" that R's own
  // functions never would; reading by it could go past the values.
  const int* d = TYPEOF(dim) == INTSXP ? INTEGER(dim) : nullptr;
  if (d == nullptr || d[0] < 0 || d[1] < 0 ||
      static_cast<R_xlen_t>(d[0]) * d[1] != Rf_xlength(x)) {
    Rf_error("malformed matrix: its \"dim\" attribute does not describe its %.0f elements",
             static_cast<double>(Rf_xlength(x)));
  }
  if (d[0] < 2) Rf_error("`x` must have at least two rows");
  if (d[1] < 1) Rf_error("`x` must have at least one column");
  const double* values = REAL(x);
  const R_xlen_t length = Rf_xlength(x);
  for (R_xlen_t i = 0; i < length; ++i) {
    if (!std::isfinite(values[i])) Rf_error("`x` must have finite values only");
  }
}

bool flag(SEXP positive_only) {
  if (TYPEOF(positive_only) != LGLSXP || Rf_xlength(positive_only) != 1 ||
      LOGICAL(positive_only)[0] == NA_LOGICAL) {
    Rf_error("`positive_only` must be TRUE or FALSE");
  }
  return LOGICAL(positive_only)[0] != 0;
}

}  // namespace

extern "C" SEXP median_sq_distance_cpp(SEXP x, SEXP positive_only) {
  check_matrix(x);
  const bool positive = flag(positive_only);
  const int* d = INTEGER(Rf_getAttrib(x, R_DimSymbol));
  attempt at;
  double median = 0.0;
  attempt_work<median_interrupted>([&] {
    median = median_sq_distance(REAL(x), static_cast<std::size_t>(d[0]),
                                static_cast<std::size_t>(d[1]), positive,
                                r_interrupt_requested);
  }, at);
  end_attempt(at);
  return Rf_ScalarReal(median);
}

}  // namespace bexil
