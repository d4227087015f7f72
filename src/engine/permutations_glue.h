// The permutations of a permutation test, drawn from R's random number
// stream, and the one form in which every replicate routine takes them.
#ifndef BEXIL_PERMUTATIONS_GLUE_H
#define BEXIL_PERMUTATIONS_GLUE_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

#include "r_failure.h"
#include "thread_pool.h"
#include "w_engine.h"

extern "C" {
// An n-by-count integer matrix whose columns are, in order, what count calls
// of sample.int(n) would return, drawn from R's random number stream.
SEXP permutations_cpp(SEXP n, SEXP count);
}

namespace bexil {

// Writes to `to` the n indices (from 1) that the next call of sample.int(n)
// would return, with `left` as room for n ints. R's main thread only, between
// GetRNGstate() and PutRNGstate().
void draw_permutation(int n, int* left, int* to);

// A replicate routine's permutations, in one of two forms: given, an
// integer matrix of n rows with `per_replicate` columns for each replicate,
// or drawn, one whole number, a count of replicates whose permutations are
// drawn from R's random number stream as sample.int() would draw them,
// replicate after replicate and column after column, while the threads
// compute. Plain pointers and counts (an R error's long jump skips
// destructors).
enum class permutation_forms { given, drawn, either };

struct replicate_permutations {
  int* indices = nullptr;  // the given ones, or room for those to draw
  R_xlen_t count = 0;
  bool drawn = false;
  int n = 0;
  int per_replicate = 0;
  int* left = nullptr;  // draw_permutation()'s room
};

// Reads perms, in the forms the routine takes, for n rows, in the .Call
// frame; `name` is the argument's in R's errors and `columns` says whose the
// columns of a replicate are. R's error for anything else, or more than one
// call takes. Leaves one protection (of perms, or of the room for the drawn
// ones) for the caller to release.
replicate_permutations read_permutations(SEXP perms, permutation_forms forms,
                                         const char* name, R_xlen_t n,
                                         R_xlen_t per_replicate, const char* columns);

// Around the work: R's random number state read before drawing and written
// back after, for drawn permutations only.
void start_drawing(const replicate_permutations& p);
void stop_drawing(const replicate_permutations& p);

// Runs work() for the replicates of p in an attempt, between start_drawing()
// and stop_drawing(); R's error or interrupt where it failed.
template <typename Work>
void attempt_replicates(const replicate_permutations& p, const Work& work) {
  attempt at;
  start_drawing(p);
  attempt_work<engine_interrupted>(work, at);
  stop_drawing(p);
  end_attempt(at);
}

// What the engine's replicate routines take: nothing for given permutations,
// which they check at once, or the drawing of replicate b's columns into
// their place.
permutation_source permutation_drawer(const replicate_permutations& p);

}  // namespace bexil

#endif
