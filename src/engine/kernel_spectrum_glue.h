// The .Call routine behind the skewness of the gamma method's null
// distribution.
#ifndef BEXIL_KERNEL_SPECTRUM_GLUE_H
#define BEXIL_KERNEL_SPECTRUM_GLUE_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
// For the data as w_engine_cpp takes them (x, sizes, kernel, threads) and S
// kernels, each the product of some variables' kernels: members is a V-by-S
// logical matrix (which variables each kernel multiplies), averages a
// 3-by-S double matrix of the pass's a, b, c of each. Returns a list: a
// 3-by-S matrix of tr(K~^3) / n^3, m' K~ m / n^2 and the rank r of the
// factor, and the S leading parts, r * r doubles each (see kernel_spectra()).
SEXP kernel_spectra_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP members, SEXP averages,
                        SEXP threads);
}

#endif
