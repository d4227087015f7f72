// The sums over a row of a symmetric matrix beyond its diagonal that the
// third moments take, for the pair loops of map_third_moment.cpp and
// variable_cube_sums.cpp. Included once in a translation unit of the
// engine (the unity build includes both files).
#ifndef BEXIL_HALF_ROW_SUMS_H
#define BEXIL_HALF_ROW_SUMS_H

#include "vector_paths.h"

#include <cstddef>

namespace bexil {

namespace {

// Over row i of a symmetric matrix beyond the diagonal (j > i), a_ij in
// a[j]: the sums of a^2, a^3, a^2 d and a d for a vector d, each in `lanes`
// partial sums over j modulo lanes, added in order at the end: a fixed
// order, which the compiler can run in vector instructions, where one
// running sum would wait on each addition. With the diagonal these give
// every sum over all pairs.
struct half_row {
  double square = 0.0, cube = 0.0, square_d = 0.0, cross = 0.0;
};

BEXIL_INLINE half_row half_row_sums(const double* a, const double* d, std::size_t i,
                                    std::size_t n) {
  constexpr std::size_t lanes = 4;
  double square[lanes] = {}, cube[lanes] = {}, square_d[lanes] = {}, cross[lanes] = {};
  std::size_t j = i + 1;
  for (; j + lanes <= n; j += lanes) {
    for (std::size_t l = 0; l < lanes; ++l) {
      const double x = a[j + l];
      const double x2 = x * x;
      square[l] += x2;
      cube[l] += x2 * x;
      square_d[l] += x2 * d[j + l];
      cross[l] += x * d[j + l];
    }
  }
  for (std::size_t l = 0; j < n; ++j, ++l) {
    const double x = a[j];
    const double x2 = x * x;
    square[l] += x2;
    cube[l] += x2 * x;
    square_d[l] += x2 * d[j];
    cross[l] += x * d[j];
  }
  half_row h;
  for (std::size_t l = 0; l < lanes; ++l) {
    h.square += square[l];
    h.cube += cube[l];
    h.square_d += square_d[l];
    h.cross += cross[l];
  }
  return h;
}

BEXIL_VECTOR_PATHS(half_row, half_row_sums,
                   (const double* a, const double* d, std::size_t i, std::size_t n),
                   (a, d, i, n))

}  // namespace

}  // namespace bexil

#endif
