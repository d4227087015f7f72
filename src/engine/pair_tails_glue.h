// The .Call routine behind the gamma tail of two varying variables, for many
// tests in one call.
#ifndef BEXIL_PAIR_TAILS_GLUE_H
#define BEXIL_PAIR_TAILS_GLUE_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
// The gamma tails of R tests of two sides each (null_tail() in
// R/null_tail.R takes one, map_tails() in R/map_tails.R a map's rows): w,
// mean and variance are double vectors of length R (W and its exact
// permutation moments); parts is a 5-by-K double matrix of
// kernel_spectra()'s parts (rows a, mu2, tau2, tau3, q) and leading a list
// of K double vectors, the kernels' leading eigenvalues; sides an R-by-2
// integer matrix, the kernels (from 1) of each test's two sides. Returns a
// 7-by-R double matrix: the p-value (NA where the moments leave no null
// distribution), the skewness of the null distribution, the test's status
// (0 done; 1 the law's shifted gamma is to give the p-value, from
// moment_tail() of the rows below; 2 a NaN in the spectra or in W leaves no
// tail, and the rest of the column is NA), and for status 1 the arguments
// of moment_tail(), the law's x, mean, variance and skewness.
SEXP pair_tails_cpp(SEXP w, SEXP mean, SEXP variance, SEXP parts, SEXP leading,
                    SEXP sides);
}

#endif
