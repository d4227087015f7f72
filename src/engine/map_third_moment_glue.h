// The .Call routine behind the third moment of a map's rows against all the
// others.
#ifndef BEXIL_MAP_THIRD_MOMENT_GLUE_H
#define BEXIL_MAP_THIRD_MOMENT_GLUE_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
// For the data as w_engine_cpp takes them and S kernels, the products of
// the variables that the columns of `members` (a logical matrix, a row per
// variable) mark: a 9-by-S matrix of each kernel's tr(A), t2, s2, s3, c3,
// p, q, t3 and t3's standard error (map_third_moment.h), from row_sums, an
// n-by-S double matrix of the kernels' row sums, with t3 for the kernels
// that `probe` (a logical vector of S) marks, exact for all of them up to
// exact_rows rows (an integer).
SEXP map_third_moment_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP members, SEXP row_sums,
                          SEXP probe, SEXP kept, SEXP exact_rows, SEXP threads);
}

#endif
