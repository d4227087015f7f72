// The W statistic exactly as its order of operations is prescribed: a work
// matrix per row, the kernel of every pair evaluated in both orders. Slow on
// purpose; it is the benchmark's baseline and a bit-identity oracle for
// matrices too large for the plain-R reference of the tests.
// Compile with floating-point contraction off (see bench/run.R).

// [[Rcpp::depends(RcppArmadillo)]]
#include <RcppArmadillo.h>

#include <cmath>
#include <string>

namespace {

struct gaussian_kernel {
  double operator()(double d) const { return std::exp(-(d * d)); }
};

struct laplace_kernel {
  double operator()(double d) const { return 1.0 / (d * d + 1.0); }
};

// Armadillo's prod() keeps two running products; the statistic uses one.
double running_product(const double* v, arma::uword len) {
  double product = 1.0;
  for (arma::uword l = 0; l < len; ++l) product *= v[l];
  return product;
}

// The two running sums of Armadillo's column sum, joined odd plus even.
double column_sum(const double* col, arma::uword len) {
  double even = 0.0;
  double odd = 0.0;
  for (arma::uword i = 0; i < len; ++i) {
    if (i % 2 == 0) {
      even += col[i];
    } else {
      odd += col[i];
    }
  }
  return odd + even;
}

template <typename Kernel>
double literal_w_with(const arma::mat& X, Kernel kernel) {
  const int n = static_cast<int>(X.n_rows);
  const int p = static_cast<int>(X.n_cols);

  arma::vec s(p, arma::fill::zeros);
  double P = 0.0;
  double Q = 0.0;
  arma::rowvec c(p);

  for (int j = 0; j < n; ++j) {
    arma::mat A(n, p, arma::fill::ones);
    for (int k = 0; k < n; ++k) {
      if (k == j) continue;
      const arma::rowvec D = X.row(j) - X.row(k);
      arma::rowvec H(p);
      for (int l = 0; l < p; ++l) H[l] = kernel(D[l]);
      if (k < j) {
        P += running_product(H.memptr(), p);
        s += H.t();
      }
      A.row(k) = H;
    }
    for (int l = 0; l < p; ++l) c[l] = column_sum(A.colptr(l), n);
    Q += running_product(c.memptr(), p);
    if (j % 64 == 0) Rcpp::checkUserInterrupt();
  }

  P = P + P;

  const double nd = static_cast<double>(n);
  double F = 1.0;
  for (int l = 0; l < p; ++l) F *= (s[l] + s[l]) + nd;

  const double exponent = static_cast<double>(2 * static_cast<long long>(p) - 1);
  const double T1 = F / std::pow(nd, exponent);
  const double T2 = (P + nd) / nd;
  const double T3 = (Q + Q) / std::pow(nd, static_cast<double>(p));
  return (T1 + T2) - T3;
}

}  // namespace

// [[Rcpp::export]]
double literal_w(const arma::mat& X, std::string kernel) {
  if (kernel == "gaussian") return literal_w_with(X, gaussian_kernel());
  if (kernel == "laplace") return literal_w_with(X, laplace_kernel());
  Rcpp::stop("kernel must be \"gaussian\" or \"laplace\"");
}
