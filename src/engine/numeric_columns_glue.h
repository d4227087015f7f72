// The .Call routine that prepares variables of numeric columns for the
// engine in one call: what R/numeric_columns.R would otherwise do column by
// column in R.
#ifndef BEXIL_NUMERIC_COLUMNS_GLUE_H
#define BEXIL_NUMERIC_COLUMNS_GLUE_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
// x an n-by-p double matrix of finite values, n >= 2, whose columns form
// variables of `sizes` columns; standardize TRUE or FALSE; bandwidth NULL for
// the median heuristic or one positive number per variable. Returns
// list(data, scaled, h, varying, spread, failed): the columns standardized
// as standardize_columns() does (or x itself), those divided by each
// variable's bandwidth as median_bandwidth() or a given bandwidth makes
// them, the bandwidths, whether each column varies, each variable's spread
// (twice the sum of its scaled columns' variances), and NULL or, for the
// first variable whose bandwidth fails, c(variable, root, k): a median
// bandwidth of root x 2^k beyond the largest double (root NA for a given
// bandwidth under which the values overflow). Every double is the one the R
// code gives, R's long double sums included.
SEXP numeric_columns_cpp(SEXP x, SEXP sizes, SEXP standardize, SEXP bandwidth);
}

#endif
