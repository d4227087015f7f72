// exp() over arrays of doubles, for the Gaussian kernel of the statistic and
// of the test engine. Plain C++, no R.
#ifndef BEXIL_VECTOR_EXP_H
#define BEXIL_VECTOR_EXP_H

#include <cstddef>

// y[i] = exp(x[i]) for i < n, each the very double that the C library's
// exp() returns for x[i]. x and y may be the same array.
void exp_array(const double* x, double* y, std::size_t n);

#endif
