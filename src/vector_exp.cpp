/*
 * Evaluates exp() over an array, one std::exp call per element.
 */
#include "vector_exp.h"

#include <cmath>

void exp_array(const double* x, double* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] = std::exp(x[i]);
}
