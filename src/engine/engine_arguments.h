// The arguments that the engine's .Call routines share (the data, their
// variables' sizes, the columns' kernels, the threads), read and checked in
// the .Call frame, where R may still raise an error.
#ifndef BEXIL_ENGINE_ARGUMENTS_H
#define BEXIL_ENGINE_ARGUMENTS_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

#include "w_engine.h"

namespace bexil {

// The arguments as plain pointers and counts, read in the .Call frame,
// where R may still raise an error (ALTREP data are materialized there).
// Nothing here has a destructor, which an R error's long jump would skip:
// the per-column arrays are R_alloc()ed, and R frees them when the call ends.
struct arguments {
  const double* x = nullptr;
  R_xlen_t n = 0;
  const int* sizes = nullptr;
  R_xlen_t V = 0;
  R_xlen_t columns = 0;
  column_kernel* kernels = nullptr;  // one per column
  const double** grams = nullptr;    // one per column, null but for Gram columns
  unsigned threads = 1;
  const double* row_means = nullptr;  // the replicates' base, n V of them
  double M3 = 1.0;
};

// Each check returns nullptr or what is wrong, for Rf_error in the caller.
const char* read_data(SEXP x, SEXP sizes, arguments& a);
const char* read_kernel(SEXP kernel, arguments& a);
const char* read_threads(SEXP threads, arguments& a);
const char* read_common(SEXP x, SEXP sizes, SEXP kernel, SEXP threads, arguments& a);
const char* read_flag(SEXP flag, const char* wrong);

// The tile numbers of a share of a pass, counted from 1 as R gives them,
// counted from 0 in R_alloc()ed memory; an R error for anything else.
const std::size_t* read_tiles(SEXP tiles, R_xlen_t n);

engine_data data_of(const arguments& a);

// Room for the kernel averages of V kernels, as every routine gives them: a
// 3 x V double matrix, rows "a", "b", "c"; unprotected.
SEXP averages_room(R_xlen_t V);

}  // namespace bexil

#endif
