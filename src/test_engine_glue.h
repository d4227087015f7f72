// The .Call routines of the test engine.
#ifndef BEXIL_TEST_ENGINE_GLUE_H
#define BEXIL_TEST_ENGINE_GLUE_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
// list(W, moments): moments NULL, or with moments = TRUE a 3 x V matrix of
// the gamma approximation's kernel averages, rows "a", "b", "c".
SEXP w_engine_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP moments, SEXP threads);
// The W of each permutation replicate, a double vector.
SEXP w_replicates_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP perms, SEXP threads);
// The W of `count` replicates whose permutations are drawn from R's random
// number stream as sample.int() would draw them, replicate after replicate
// and within one variable after variable, while the threads compute.
SEXP w_drawn_replicates_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP count, SEXP threads);
}

#endif
