#include "median_distance_glue.h"

#include "median_distance.h"

// Rf_onintr, which raises R's interrupt condition, is declared there.
#include <Rinterface.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <new>

namespace {

void check_user_interrupt(void*) { R_CheckUserInterrupt(); }

// R's interrupt check leaves by a long jump, which must not cross C++ frames;
// run at top level, it only reports whether the user asked to interrupt.
bool interrupt_requested() {
  return !R_ToplevelExec(check_user_interrupt, nullptr);
}

enum class outcome { computed, failed, interrupted };

struct attempt {
  outcome result = outcome::computed;
  double median = 0.0;
  char message[256] = "";
};

void compute(const double* x, std::size_t n, std::size_t q, bool positive_only,
             attempt& a) {
  try {
    a.median = median_sq_distance(x, n, q, positive_only, interrupt_requested);
  } catch (const median_interrupted&) {
    a.result = outcome::interrupted;
  } catch (const std::exception& e) {
    a.result = outcome::failed;
    std::snprintf(a.message, sizeof a.message, "%s", e.what());
  } catch (...) {
    a.result = outcome::failed;
    std::snprintf(a.message, sizeof a.message, "unknown C++ exception");
  }
}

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
  attempt a;
  compute(REAL(x), static_cast<std::size_t>(d[0]), static_cast<std::size_t>(d[1]),
          positive, a);
  switch (a.result) {
    case outcome::computed:
      break;
    case outcome::failed:
      Rf_error("%s", a.message);
    case outcome::interrupted:
      // Rf_onintr returns when a handler resumes the interrupt or while
      // interrupts are suspended; the median was never computed, so the call
      // ends in an error all the same.
      Rf_onintr();
      Rf_error("computation interrupted");
  }
  return Rf_ScalarReal(a.median);
}
