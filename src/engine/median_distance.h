// The median of the squared Euclidean distances between the rows of a data
// matrix, the median-heuristic bandwidth, found exactly without holding the
// n(n - 1)/2 distances. Plain C++; nothing here uses R.
#ifndef BEXIL_MEDIAN_DISTANCE_H
#define BEXIL_MEDIAN_DISTANCE_H

#include <cstddef>
#include <exception>
#include <functional>

namespace bexil {

// Asked before the work starts and then about every millisecond of work
// whether the caller wants the computation abandoned; an empty poll is never
// asked.
using median_interrupt_poll = std::function<bool()>;

// Thrown when the poll answers true, after everything allocated is released.
class median_interrupted : public std::exception {
public:
  const char* what() const noexcept override { return "computation interrupted"; }
};

// x holds an n-by-q matrix by columns, n >= 2 and q >= 1, of finite values.
// The distance of rows j < k is D(j, k) = sum over l in order of d * d with
// d = x[j, l] - x[k, l], each operation rounded to double. Returns their
// median (over the pairs with D > 0 alone when positive_only is set, and 0
// when there is none): the middle distance, and for an even count the upper
// of the two middle ones, as dHSIC's median heuristic takes it. Extra memory
// is O(n q). Throws std::bad_alloc without memory
// and median_interrupted when the poll asks to stop.
double median_sq_distance(const double* x, std::size_t n, std::size_t q,
                          bool positive_only,
                          const median_interrupt_poll& interrupted =
                              median_interrupt_poll());

}  // namespace bexil

#endif
