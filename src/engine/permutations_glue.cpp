// Permutations drawn from R's random number stream exactly as sample.int(n)
// draws them: for each position in turn, a uniform index among the values
// not yet taken, R_unif_index() (which follows the session's sample.kind),
// the value at that index taken and replaced by the last one left. The test
// engine draws them this way while its threads compute the replicates
// already drawn; workers of a cluster get them drawn in the session.
#include "permutations_glue.h"

#include <R_ext/Random.h>

#include <cstddef>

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
