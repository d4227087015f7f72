// R's side of the vector exp's internal routines, for the tests: exp_array
// on a double vector, the path it takes, and its self-test against a
// reference that is wrong on purpose.
#include "vector_exp_glue.h"

#include "../shared/vector_exp.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace bexil {

namespace {

const char* path_name(exp_path path) {
  switch (path) {
    case exp_path::avx2:
      return "avx2";
    case exp_path::avx512:
      return "avx512";
    case exp_path::baseline:
      break;
  }
  return "baseline";
}

// The reference that the gate is checked against: the C library's exp(),
// except one ulp lower for arguments in [wrong_from, wrong_to], and with
// another NaN payload for NaN arguments when wrong_from is NaN.
double wrong_from = 0.0;
double wrong_to = -1.0;

double wrong_reference(double x) {
  const double right = std::exp(x);
  if (std::isnan(x) && std::isnan(wrong_from)) {
    std::uint64_t bits;
    std::memcpy(&bits, &right, sizeof bits);
    bits ^= 1;
    double changed;
    std::memcpy(&changed, &bits, sizeof changed);
    return changed;
  }
  if (x >= wrong_from && x <= wrong_to) return std::nextafter(right, -1.0);
  return right;
}

}  // namespace

extern "C" SEXP exp_array_cpp(SEXP x) {
  if (TYPEOF(x) != REALSXP) Rf_error("x must be a double vector");
  const R_xlen_t n = XLENGTH(x);
  SEXP y = PROTECT(Rf_allocVector(REALSXP, n));
  exp_array_read_cap();
  exp_array(REAL(x), REAL(y), static_cast<std::size_t>(n));
  UNPROTECT(1);
  return y;
}

extern "C" SEXP exp_array_path_cpp() {
  exp_array_read_cap();
  return Rf_mkString(path_name(exp_array_path()));
}

extern "C" SEXP exp_gate_check_cpp(SEXP from, SEXP to) {
  if (TYPEOF(from) != REALSXP || XLENGTH(from) != 1 || TYPEOF(to) != REALSXP ||
      XLENGTH(to) != 1) {
    Rf_error("from and to must be single doubles");
  }
  wrong_from = REAL(from)[0];
  wrong_to = REAL(to)[0];
  const exp_path paths[] = {exp_path::avx2, exp_path::avx512};
  SEXP agreed = PROTECT(Rf_allocVector(LGLSXP, 2));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  for (int i = 0; i < 2; ++i) {
    const bool has = exp_gate_check(paths[i], wrong_reference);
    LOGICAL(agreed)[i] = has ? TRUE : FALSE;
    SET_STRING_ELT(names, i, Rf_mkChar(path_name(paths[i])));
  }
  Rf_setAttrib(agreed, R_NamesSymbol, names);
  UNPROTECT(2);
  return agreed;
}

}  // namespace bexil
