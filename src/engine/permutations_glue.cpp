// Permutations drawn from R's random number stream exactly as sample.int(n)
// draws them: for each position in turn, a uniform index among the values
// not yet taken, R_unif_index() (which follows the session's sample.kind),
// the value at that index taken and replaced by the last one left. The test
// engine draws them this way while its threads compute the replicates
// already drawn; workers of a cluster get them drawn in the session.
#include "permutations_glue.h"

#include <R_ext/Random.h>

#include <cstddef>

namespace bexil {

void draw_permutation(int n, int* left, int* to) {
  for (int i = 0; i < n; ++i) left[i] = i;
  int remaining = n;
  for (int i = 0; i < n; ++i) {
    const int j = static_cast<int>(R_unif_index(remaining));
    to[i] = left[j] + 1;
    left[j] = left[--remaining];
  }
}

extern "C" SEXP permutations_cpp(SEXP n, SEXP count) {
  if (TYPEOF(n) != INTSXP || XLENGTH(n) != 1 || INTEGER(n)[0] == NA_INTEGER ||
      INTEGER(n)[0] < 1) {
    Rf_error("n must be one whole number of at least 1");
  }
  if (TYPEOF(count) != INTSXP || XLENGTH(count) != 1 ||
      INTEGER(count)[0] == NA_INTEGER || INTEGER(count)[0] < 0) {
    Rf_error("count must be one whole number of at least 0");
  }
  const int rows = INTEGER(n)[0], columns = INTEGER(count)[0];
  SEXP out = PROTECT(Rf_allocMatrix(INTSXP, rows, columns));
  int* left = reinterpret_cast<int*>(R_alloc(rows, sizeof(int)));
  int* to = INTEGER(out);
  GetRNGstate();
  for (int c = 0; c < columns; ++c) draw_permutation(rows, left, to + std::size_t(c) * rows);
  PutRNGstate();
  UNPROTECT(1);
  return out;
}

namespace {

// The number of replicates in perms, a matrix of n rows and per_replicate
// columns each.
R_xlen_t given_count(SEXP perms, const char* name, R_xlen_t n, R_xlen_t per_replicate,
                     const char* columns) {
  const int rows = INTEGER(Rf_getAttrib(perms, R_DimSymbol))[0];
  const int width = INTEGER(Rf_getAttrib(perms, R_DimSymbol))[1];
  if (rows == NA_INTEGER || width == NA_INTEGER || rows < 0 || width < 0 ||
      double(rows) * double(width) != double(XLENGTH(perms))) {
    Rf_error("the dimensions of %s do not match its length", name);
  }
  if (rows != n) Rf_error("%s must have as many rows as x", name);
  if (width % per_replicate != 0) {
    Rf_error("%s must have a column for %s, for each replicate", name, columns);
  }
  return width / per_replicate;
}

}  // namespace

replicate_permutations read_permutations(SEXP perms, permutation_forms forms,
                                         const char* name, R_xlen_t n,
                                         R_xlen_t per_replicate, const char* columns) {
  SEXP dim = Rf_getAttrib(perms, R_DimSymbol);
  const bool matrix = TYPEOF(perms) == INTSXP && TYPEOF(dim) == INTSXP && XLENGTH(dim) == 2;
  const bool number = TYPEOF(perms) == INTSXP && Rf_isNull(dim) && XLENGTH(perms) == 1 &&
                      INTEGER(perms)[0] != NA_INTEGER && INTEGER(perms)[0] >= 0;
  const bool given = matrix && forms != permutation_forms::drawn;
  const bool drawn = number && forms != permutation_forms::given;
  if (!given && !drawn) {
    switch (forms) {
      case permutation_forms::given:
        Rf_error("%s must be an integer matrix of permutations", name);
      case permutation_forms::drawn:
        Rf_error("%s must be one whole number of at least 0", name);
      case permutation_forms::either:
        Rf_error("%s must be an integer matrix of permutations or a count of replicates", name);
    }
  }
  replicate_permutations p;
  p.n = int(n);
  p.per_replicate = int(per_replicate);
  p.drawn = drawn;
  p.count = drawn ? INTEGER(perms)[0] : given_count(perms, name, n, per_replicate, columns);
  if (double(n) * double(per_replicate) * double(p.count) > double(R_XLEN_T_MAX)) {
    Rf_error("too many replicates for one call");
  }
  SEXP room = PROTECT(drawn ? Rf_allocVector(INTSXP, n * per_replicate * p.count) : perms);
  p.indices = INTEGER(room);
  if (drawn) p.left = reinterpret_cast<int*>(R_alloc(n, sizeof(int)));
  return p;
}
void start_drawing(const replicate_permutations& p) {
  if (p.drawn) GetRNGstate();
}

void stop_drawing(const replicate_permutations& p) {
  if (p.drawn) PutRNGstate();
}

permutation_source permutation_drawer(const replicate_permutations& p) {
  if (!p.drawn) return permutation_source();
  return [p](std::size_t b) {
    int* columns = p.indices + b * std::size_t(p.per_replicate) * std::size_t(p.n);
    for (int v = 0; v < p.per_replicate; ++v) {
      draw_permutation(p.n, p.left, columns + std::size_t(v) * std::size_t(p.n));
    }
  };
}

}  // namespace bexil
