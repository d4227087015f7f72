// The routines that R calls through .Call, one argument each.
#ifndef BEXIL_ENTRY_ROUTINES_H
#define BEXIL_ENTRY_ROUTINES_H

// Rcpp's headers need R's API without its unprefixed aliases.
#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
SEXP TmW_Gauss_cpp(SEXP x);
SEXP TmW_Lap_cpp(SEXP x);
}

#endif
