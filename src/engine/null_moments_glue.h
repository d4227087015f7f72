// The .Call routine behind the gamma method's null moments.
#ifndef BEXIL_NULL_MOMENTS_GLUE_H
#define BEXIL_NULL_MOMENTS_GLUE_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
// The exact permutation mean and variance of W for `tests` tests side by
// side: averages is a 3-by-(d tests) double matrix (rows a, b, c; test t's d
// variables in columns t d + 1 .. (t + 1) d), n the rows. arithmetic: 0 for
// double with double-double where needed, 1 for double alone, 2 for
// double-double alone. Returns a 3-by-tests matrix: mean, variance, and the
// largest term over the result.
SEXP null_moments_cpp(SEXP averages, SEXP n, SEXP tests, SEXP arithmetic);
}

#endif
