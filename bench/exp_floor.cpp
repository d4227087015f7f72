// The least work any Gaussian W can do: one exp() per unordered pair of rows
// and column, on the same arguments, and nothing else but keeping the
// results alive.

// [[Rcpp::depends(RcppArmadillo)]]
#include <RcppArmadillo.h>

#include <cmath>

// [[Rcpp::export]]
double exp_floor(const arma::mat& X) {
  const arma::mat rows = X.t();
  const arma::uword n = rows.n_cols;
  const arma::uword p = rows.n_rows;
  double total = 0.0;
  for (arma::uword j = 0; j < n; ++j) {
    const double* xj = rows.colptr(j);
    for (arma::uword k = 0; k < j; ++k) {
      const double* xk = rows.colptr(k);
      for (arma::uword l = 0; l < p; ++l) {
        const double d = xj[l] - xk[l];
        total += std::exp(-(d * d));
      }
    }
  }
  return total;
}
