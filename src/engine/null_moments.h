// The exact mean and variance of W over independent uniform permutations of
// each variable's rows, from each variable's kernel averages a, b and c (as
// the engine's pass gives them) and the number of rows. Plain C++; nothing
// here uses R.
#ifndef BEXIL_NULL_MOMENTS_H
#define BEXIL_NULL_MOMENTS_H

#include <cstddef>

namespace bexil {

struct null_moments_result {
  double mean;
  double variance;
  // How much the formulas' subtractions magnify rounding: the largest term
  // over the result.
  double cancellation;
};

// In which arithmetic the formulas run: double first and double-double where
// too few digits survive (the usual choice), or one of them alone.
enum class moments_arithmetic { automatic, plain, double_double };

// averages: a, b, c of each of the d variables, one after the other (a 3-by-d
// matrix by columns); n: the rows.
null_moments_result null_moments(const double* averages, std::size_t d, double n,
                                 moments_arithmetic arithmetic);

}  // namespace bexil

#endif
