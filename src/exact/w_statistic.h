// The W statistic of a data matrix: n times the V-statistic of the
// multivariable Hilbert-Schmidt independence criterion, one variable per
// column. The computation is plain C++ over Armadillo and never calls R.
#ifndef BEXIL_W_STATISTIC_H
#define BEXIL_W_STATISTIC_H

// Armadillo is taken through RcppArmadillo's header so that every translation
// unit sees the same configuration, 32-bit indices above all; nothing in the
// statistic uses R's API.
#include <RcppArmadillo.h>

#include <exception>
#include <functional>

// The kernel applied to one coordinate difference d; both depend on d only
// through d * d and give exactly 1 at d = 0.
enum class w_kernel {
  gaussian,  // exp(-d * d)
  laplace    // 1 / (1 + d * d)
};

// Asked once before the work starts and then about every millisecond of work
// whether the caller wants the computation abandoned; an empty poll is never
// asked.
using w_interrupt_poll = std::function<bool()>;

// Thrown when the poll answers true. Everything the computation allocated has
// been released by the time the caller catches it.
class w_interrupted : public std::exception {
public:
  const char* what() const noexcept override { return "computation interrupted"; }
};

// W of X with the given kernel. Every matrix, empty ones and ones with NaN or
// infinite entries included, yields a double. Throws std::bad_alloc when work
// memory can't be had and w_interrupted when the poll asks to stop.
double TmW_compute(const arma::mat& X, w_kernel kernel,
                   const w_interrupt_poll& interrupted = w_interrupt_poll());

#endif
