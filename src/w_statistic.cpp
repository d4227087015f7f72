#include "w_statistic.h"

#include <cmath>

namespace {

struct gaussian_kernel {
  double operator()(double d) const { return std::exp(-(d * d)); }
};

struct laplace_kernel {
  double operator()(double d) const { return 1.0 / (d * d + 1.0); }
};

// One running product from the first element to the last, starting at 1.
double running_product(const double* v, arma::uword len) {
  double product = 1.0;
  for (arma::uword l = 0; l < len; ++l) product *= v[l];
  return product;
}

// A column sum as two running sums, one over even and one over odd rows,
// joined at the end; W's last bits depend on this order.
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
double compute(const arma::mat& X, Kernel kernel,
               const w_interrupt_poll& interrupted) {
  const int n = static_cast<int>(X.n_rows);
  const int p = static_cast<int>(X.n_cols);

  arma::vec s(p, arma::fill::zeros);
  double P = 0.0;
  double Q = 0.0;
  arma::rowvec H(p);
  arma::rowvec c(p);

  for (int j = 0; j < n; ++j) {
    if (interrupted && interrupted()) throw w_interrupted();

    // Row j keeps 1 = K(0) in every column; every other row k receives the
    // kernel row of the pair (j, k).
    arma::mat A(n, p, arma::fill::ones);
    for (int k = 0; k < n; ++k) {
      if (k == j) continue;
      for (int l = 0; l < p; ++l) H[l] = kernel(X(j, l) - X(k, l));
      if (k < j) {
        P += running_product(H.memptr(), p);
        s += H.t();
      }
      A.row(k) = H;
    }
    for (int l = 0; l < p; ++l) c[l] = column_sum(A.colptr(l), n);
    Q += running_product(c.memptr(), p);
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

double TmW_compute(const arma::mat& X, w_kernel kernel,
                   const w_interrupt_poll& interrupted) {
  if (kernel == w_kernel::gaussian) {
    return compute(X, gaussian_kernel(), interrupted);
  }
  return compute(X, laplace_kernel(), interrupted);
}
