// The R side of the map's pass: arguments read as for the engine's other
// routines, results allocated in R before the work, failures and
// interrupts turned into R's.
#include "w_map_glue.h"

#include "engine_arguments.h"
#include "permutations_glue.h"
#include "r_failure.h"
#include "../shared/r_interrupt.h"
#include "w_map_engine.h"

#include <R_ext/Random.h>

#include <algorithm>
#include <climits>
#include <cmath>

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
                          SEXP base, SEXP threads) {
  arguments a;
  const char* wrong = read_common(x, sizes, kernel, threads, a);
  if (!wrong) wrong = read_flag(against_last, "against_last must be TRUE or FALSE");
  if (!wrong) wrong = read_flag(base, "base must be TRUE or FALSE");
  if (!wrong && a.V < 2) wrong = "the map needs at least two variables";
  if (wrong) Rf_error("%s", wrong);
  const bool last_only = LOGICAL(against_last)[0] != 0;
  const R_xlen_t V = a.V;
  const bool want_base = LOGICAL(base)[0] != 0;
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 5));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 5));
  const char* labels[] = {"pairs", "averages", "others", "others_averages", "base"};
  for (int i = 0; i < 5; ++i) SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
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
  SEXP base_parts[4] = {R_NilValue, R_NilValue, R_NilValue, R_NilValue};
  if (want_base) {
    SEXP list = Rf_allocVector(VECSXP, 4);
    SET_VECTOR_ELT(result, 4, list);
    SEXP list_names = Rf_allocVector(STRSXP, 4);
    Rf_setAttrib(list, R_NamesSymbol, list_names);
    const char* parts[] = {"mean", "others_mean", "a", "others_a"};
    for (int i = 0; i < 4; ++i) SET_STRING_ELT(list_names, i, Rf_mkChar(parts[i]));
    base_parts[0] = Rf_allocMatrix(REALSXP, int(a.n), int(V));
    SET_VECTOR_ELT(list, 0, base_parts[0]);
    base_parts[2] = Rf_allocVector(REALSXP, V);
    SET_VECTOR_ELT(list, 2, base_parts[2]);
    if (!last_only) {
      base_parts[1] = Rf_allocMatrix(REALSXP, int(a.n), int(V));
      SET_VECTOR_ELT(list, 1, base_parts[1]);
      base_parts[3] = Rf_allocVector(REALSXP, V);
      SET_VECTOR_ELT(list, 3, base_parts[3]);
    }
  }
  attempt at;
  attempt_work<engine_interrupted>([&] {
    map_result out;
    map_base kept;
    map_pass(data_of(a), last_only ? map_rows::against_last : map_rows::pairs_and_others,
             a.threads, r_interrupt_requested, out, want_base ? &kept : nullptr);
    if (want_base) {
      std::copy(kept.mean.begin(), kept.mean.end(), REAL(base_parts[0]));
      std::copy(kept.a.begin(), kept.a.end(), REAL(base_parts[2]));
      if (!last_only) {
        std::copy(kept.others_mean.begin(), kept.others_mean.end(), REAL(base_parts[1]));
        std::copy(kept.others_a.begin(), kept.others_a.end(), REAL(base_parts[3]));
      }
    }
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

namespace {

// The base that w_map_cpp gave, checked against the data; nullptr or what
// is wrong.
const char* read_map_base(SEXP base, const arguments& a, bool last_only, map_base& into) {
  const char* misfit = "base must be the base w_map_cpp gave for these data";
  if (TYPEOF(base) != VECSXP || XLENGTH(base) != 4) return misfit;
  const R_xlen_t n = a.n, V = a.V;
  const R_xlen_t lengths[] = {n * V, last_only ? 0 : n * V, V, last_only ? 0 : V};
  std::vector<double>* parts[] = {&into.mean, &into.others_mean, &into.a, &into.others_a};
  for (int i = 0; i < 4; ++i) {
    SEXP part = VECTOR_ELT(base, i);
    if (lengths[i] == 0) {
      if (!Rf_isNull(part)) return misfit;
      continue;
    }
    if (TYPEOF(part) != REALSXP || XLENGTH(part) != lengths[i]) return misfit;
    for (R_xlen_t j = 0; j < lengths[i]; ++j) {
      if (!std::isfinite(REAL(part)[j])) return misfit;
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (lengths[i] > 0) {
      const double* from = REAL(VECTOR_ELT(base, i));
      parts[i]->assign(from, from + lengths[i]);
    }
  }
  return nullptr;
}

}  // namespace

extern "C" SEXP w_map_replicates_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP against_last,
                                     SEXP base, SEXP count, SEXP threads) {
  arguments a;
  const char* wrong = read_common(x, sizes, kernel, threads, a);
  if (!wrong) wrong = read_flag(against_last, "against_last must be TRUE or FALSE");
  if (!wrong && a.V < 2) wrong = "the map needs at least two variables";
  if (wrong) Rf_error("%s", wrong);
  if (TYPEOF(count) != INTSXP || XLENGTH(count) != 1 || INTEGER(count)[0] == NA_INTEGER ||
      INTEGER(count)[0] < 0) {
    Rf_error("count must be one whole number of at least 0");
  }
  const bool last_only = LOGICAL(against_last)[0] != 0;
  const map_rows rows = last_only ? map_rows::against_last : map_rows::pairs_and_others;
  const R_xlen_t m = INTEGER(count)[0];
  const int n = int(a.n), V = int(a.V);
  const R_xlen_t row_count = R_xlen_t(map_row_count(std::size_t(V), rows));
  if (double(n) * V * double(m) > double(R_XLEN_T_MAX) ||
      double(m) * double(row_count) > double(INT_MAX)) {
    Rf_error("too many replicates for one call");
  }
  // The base is read into C++ vectors inside the attempt, after a check
  // here that it fits; nothing with a destructor lives in this frame.
  {
    map_base probe;
    const char* misfit = nullptr;
    attempt check;
    attempt_work<engine_interrupted>([&] { misfit = read_map_base(base, a, last_only, probe); },
                                     check);
    if (check.result != outcome::computed) end_attempt(check);
    if (misfit) Rf_error("%s", misfit);
  }
  SEXP perms = PROTECT(Rf_allocVector(INTSXP, R_xlen_t(n) * V * m));
  int* left = reinterpret_cast<int*>(R_alloc(n, sizeof(int)));
  int* indices = INTEGER(perms);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, int(m), int(row_count)));
  GetRNGstate();
  attempt at;
  attempt_work<engine_interrupted>([&] {
    map_base kept;
    read_map_base(base, a, last_only, kept);
    map_replicates(data_of(a), rows, kept, indices, std::size_t(m), a.threads,
                   r_interrupt_requested, REAL(out), [&](std::size_t b) {
                     int* columns = indices + b * std::size_t(V) * n;
                     for (int v = 0; v < V; ++v) {
                       draw_permutation(n, left, columns + std::size_t(v) * n);
                     }
                   });
  }, at);
  PutRNGstate();
  end_attempt(at);
  UNPROTECT(2);
  return out;
}
