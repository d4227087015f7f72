// The .Call routine that draws the permutations of a permutation test.
#ifndef BEXIL_PERMUTATIONS_GLUE_H
#define BEXIL_PERMUTATIONS_GLUE_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
// An n-by-count integer matrix whose columns are, in order, what count calls
// of sample.int(n) would return, drawn from R's random number stream.
SEXP permutations_cpp(SEXP n, SEXP count);
}

// Writes to `to` the n indices (from 1) that the next call of sample.int(n)
// would return, with `left` as room for n ints. R's main thread only, between
// GetRNGstate() and PutRNGstate().
void draw_permutation(int n, int* left, int* to);

#endif
