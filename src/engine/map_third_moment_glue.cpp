/*
 * Checks the R arguments of a third-moment call, allocates the result matrix and has the engine
 * fill it in place. Each check yields a message or null, and the first message stops the later
 * checks, which rely on what earlier ones established. Rf_error, which does not return, is then
 * raised at a single point, before the result is allocated.
 */
#include "map_third_moment_glue.h"

#include "engine_arguments.h"
#include "map_third_moment.h"
#include "r_failure.h"
#include "../shared/r_interrupt.h"

#include <cmath>
#include <cstddef>

namespace bexil {

namespace {

// Needs a.V and a.n already read; sets S from the columns of members, against which row_sums and
// probe are then measured.
const char* read_invariant_arguments(SEXP members, SEXP row_sums, SEXP probe,
                                     const arguments& a, R_xlen_t& S) {
  SEXP dim = Rf_getAttrib(members, R_DimSymbol);
  // Without a dim attribute, dim is R's NULL, so the type test stops before INTEGER(dim) is read.
  if (TYPEOF(members) != LGLSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
      INTEGER(dim)[0] != a.V) {
    return "members must be a logical matrix with a row per variable";
  }
  S = INTEGER(dim)[1];
  for (R_xlen_t i = 0; i < XLENGTH(members); ++i) {
    if (LOGICAL(members)[i] == NA_LOGICAL) return "members must not be NA";
  }
  // The product is taken in doubles so that a large n times S cannot overflow an integer.
  if (TYPEOF(row_sums) != REALSXP || double(XLENGTH(row_sums)) != double(a.n) * double(S)) {
    return "row_sums must be a double matrix of a row per row of the data, a column per kernel";
  }
  for (R_xlen_t i = 0; i < XLENGTH(row_sums); ++i) {
    if (!std::isfinite(REAL(row_sums)[i])) return "row_sums must be finite";
  }
  if (TYPEOF(probe) != LGLSXP || XLENGTH(probe) != S) {
    return "probe must be a logical vector of a value per kernel";
  }
  for (R_xlen_t i = 0; i < S; ++i) {
    if (LOGICAL(probe)[i] == NA_LOGICAL) return "probe must not be NA";
  }
  return nullptr;
}

}  // namespace

extern "C" SEXP map_third_moment_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP members,
                                     SEXP row_sums, SEXP probe, SEXP kept, SEXP exact_rows,
                                     SEXP threads) {
  arguments a;
  R_xlen_t S = 0;
  const char* wrong = read_common(x, sizes, kernel, threads, a);
  if (!wrong) wrong = read_invariant_arguments(members, row_sums, probe, a, S);
  // Negating >= also rejects NaN and NA, while Inf passes as no limit.
  if (!wrong && (TYPEOF(kept) != REALSXP || XLENGTH(kept) != 1 || !(REAL(kept)[0] >= 0))) {
    wrong = "kept must be a number of doubles, at least 0";
  }
  // NA_INTEGER is the lowest int, so the sign test rejects it too.
  if (!wrong && (TYPEOF(exact_rows) != INTSXP || XLENGTH(exact_rows) != 1 ||
                 INTEGER(exact_rows)[0] < 0)) {
    wrong = "exact_rows must be a count of rows, at least 0";
  }
  if (wrong) Rf_error("%s", wrong);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, int(third_moment_values), int(S)));
  attempt at;
  attempt_work<engine_interrupted>([&] {
    map_third_moment(data_of(a), LOGICAL(members), std::size_t(S), REAL(row_sums),
                     LOGICAL(probe), REAL(kept)[0], std::size_t(INTEGER(exact_rows)[0]),
                     a.threads, r_interrupt_requested, REAL(out));
  }, at);
  end_attempt(at);
  UNPROTECT(1);
  return out;
}

}  // namespace bexil
