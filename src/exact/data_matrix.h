// Conversion of the R argument of an entry routine to the data matrix.
#ifndef BEXIL_DATA_MATRIX_H
#define BEXIL_DATA_MATRIX_H

#include <RcppArmadillo.h>

// The n-by-p double matrix held by x, element i of x going to row i mod n,
// column i div n. Throws Rcpp::not_a_matrix without a two-element "dim",
// std::invalid_argument when "dim" does not describe x's length,
// std::logic_error past Armadillo's size limit, Rcpp::not_compatible for a type
// that can't be brought to double and std::bad_alloc without memory. An R
// error inside R's own coercion arrives as Rcpp::LongjumpException, after the
// matrix has been released.
arma::mat data_matrix(SEXP x);

#endif
