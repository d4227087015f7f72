// The .Call routine behind the exact third moment of W for three or more
// variables.
#ifndef BEXIL_VARIABLE_CUBE_SUMS_GLUE_H
#define BEXIL_VARIABLE_CUBE_SUMS_GLUE_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
// For the data as w_engine_cpp takes them and row_means, the n-by-V double
// matrix of the variables' kernels' row means (the base w_engine_cpp
// gives): a 3-by-V matrix of each kernel's rKr, rK2 and c3
// (variable_cube_sums.h).
SEXP variable_cube_sums_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP row_means, SEXP threads);
}

#endif
