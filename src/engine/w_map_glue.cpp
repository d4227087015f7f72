// The R side of the map's pass: arguments read as for the engine's other
// routines, results allocated in R before the work, failures and
// interrupts turned into R's.
#include "w_map_glue.h"

#include "engine_arguments.h"
#include "r_failure.h"
#include "../shared/r_interrupt.h"
#include "w_map_engine.h"

#include <algorithm>

namespace {

// A 3 x V matrix with rows a, b, c.
SEXP averages_matrix(R_xlen_t V) {
  SEXP m = PROTECT(Rf_allocMatrix(REALSXP, 3, int(V)));
  SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP rows = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(rows, 0, Rf_mkChar("a"));
  SET_STRING_ELT(rows, 1, Rf_mkChar("b"));
  SET_STRING_ELT(rows, 2, Rf_mkChar("c"));
  SET_VECTOR_ELT(dimnames, 0, rows);
  Rf_setAttrib(m, R_DimNamesSymbol, dimnames);
  UNPROTECT(3);
  return m;
}

}  // namespace

extern "C" SEXP w_map_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP against_last,
                          SEXP threads) {
  arguments a;
  const char* wrong = read_common(x, sizes, kernel, threads, a);
  if (!wrong) wrong = read_flag(against_last, "against_last must be TRUE or FALSE");
  if (!wrong && a.V < 2) wrong = "the map needs at least two variables";
  if (wrong) Rf_error("%s", wrong);
  const bool last_only = LOGICAL(against_last)[0] != 0;
  const R_xlen_t V = a.V;
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 4));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
  const char* labels[] = {"pairs", "averages", "others", "others_averages"};
  for (int i = 0; i < 4; ++i) SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
  Rf_setAttrib(result, R_NamesSymbol, names);
  SEXP pairs = Rf_allocMatrix(REALSXP, int(V), int(V));
  SET_VECTOR_ELT(result, 0, pairs);
  SEXP averages = averages_matrix(V);
  SET_VECTOR_ELT(result, 1, averages);
  SEXP others = R_NilValue, others_averages = R_NilValue;
  if (!last_only) {
    others = Rf_allocVector(REALSXP, V);
    SET_VECTOR_ELT(result, 2, others);
    others_averages = averages_matrix(V);
    SET_VECTOR_ELT(result, 3, others_averages);
  }
  attempt at;
  attempt_work<engine_interrupted>([&] {
    map_result out;
    map_pass(data_of(a), last_only ? map_rows::against_last : map_rows::pairs_and_others,
             a.threads, r_interrupt_requested, out);
    std::copy(out.pairs.begin(), out.pairs.end(), REAL(pairs));
    std::copy(out.averages.begin(), out.averages.end(), REAL(averages));
    if (!last_only) {
      std::copy(out.others.begin(), out.others.end(), REAL(others));
      std::copy(out.others_averages.begin(), out.others_averages.end(),
                REAL(others_averages));
    }
  }, at);
  end_attempt(at);
  UNPROTECT(2);
  return result;
}
