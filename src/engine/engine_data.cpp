// The check of the data every computation of the engine starts with.
#include "w_engine.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace bexil {

// Rejects malformed engine data by throwing std::invalid_argument. A first walk over the
// variables' sizes counts the columns p, and kernels and grams must then have p entries, which is
// what lets the second walk index them column by column. Messages count variables and columns from
// 1.
void check_engine_data(const engine_data& data) {
  if (!data.x) throw std::invalid_argument("no data");
  if (data.n < 2) throw std::invalid_argument("the data need at least 2 rows");
  if (data.sizes.empty()) throw std::invalid_argument("the data need at least one variable");
  std::size_t p = 0;
  for (std::size_t v = 0; v < data.sizes.size(); ++v) {
    if (data.sizes[v] < 1) {
      throw std::invalid_argument("variable " + std::to_string(v + 1) + " has no column");
    }
    // Keeps p at or below SIZE_MAX / n, so this subtraction cannot wrap and the offset l * n below
    // fits a size_t.
    if (data.sizes[v] > SIZE_MAX / data.n - p) throw std::invalid_argument("too many columns");
    p += data.sizes[v];
  }
  if (data.kernels.size() != p || data.grams.size() != p) {
    throw std::invalid_argument("the data need a kernel for every column");
  }
  std::size_t first = 0;
  for (std::size_t v = 0; v < data.sizes.size(); ++v) {
    bool numeric = false;
    column_kernel kind = column_kernel::gaussian;
    for (std::size_t l = first; l < first + data.sizes[v]; ++l) {
      const column_kernel k = data.kernels[l];
      if (k == column_kernel::gaussian || k == column_kernel::laplace ||
          k == column_kernel::exponential) {
        // Discrete and Gram columns leave numeric and kind alone, so gaussian, discrete, gaussian
        // passes in one variable while gaussian, laplace throws.
        if (numeric && k != kind) {
          throw std::invalid_argument("variable " + std::to_string(v + 1) +
                                      " has numeric columns of two kernels");
        }
        numeric = true;
        kind = k;
      }
      if ((k == column_kernel::gram) != (data.grams[l] != nullptr)) {
        throw std::invalid_argument("column " + std::to_string(l + 1) +
                                    ": a Gram matrix is given for Gram columns, and only for them");
      }
      if (k == column_kernel::gram) {
        const double* column = data.x + l * data.n;
        for (std::size_t j = 0; j < data.n; ++j) {
          // The negated range test also catches NaN, and it comes before the cast, which is
          // undefined for values a size_t cannot hold. With n = 5, 4.0 passes, 5.0 fails the range
          // and 2.5 differs from its truncation.
          if (!(column[j] >= 0.0 && column[j] < double(data.n)) ||
              column[j] != double(std::size_t(column[j]))) {
            throw std::invalid_argument("Gram column " + std::to_string(l + 1) +
                                        " must hold row numbers 0 .. n - 1");
          }
        }
      }
    }
    first += data.sizes[v];
  }
}

}  // namespace bexil
