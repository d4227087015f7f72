// What the exact third moment of W over independent permutations of each
// variable's rows (R/null_mutual_third_moment.R) needs of each variable's
// kernel K beyond its row sums: with rn its row means, rKr = rn' K rn,
// rK2 = sum over the pairs of K_uv^2 rn_v, and c3 = the sum of all K_uv^3.
// Plain C++, no R.
#ifndef BEXIL_VARIABLE_CUBE_SUMS_H
#define BEXIL_VARIABLE_CUBE_SUMS_H

#include "thread_pool.h"
#include "w_engine.h"

#include <cstddef>

namespace bexil {

constexpr std::size_t cube_sum_values = 3;

// For every variable v of the data, from its kernel's row means at
// row_means + v n: rKr, rK2 and c3 into out + 3 v. Rows are cut into fixed
// blocks whose sums are added in order, so the results do not depend on
// `threads`. Throws std::invalid_argument for data that break engine_data's
// conditions, engine_interrupted when `poll` (asked only from the calling
// thread) answers true.
void variable_cube_sums(const engine_data& data, const double* row_means, unsigned threads,
                        const engine_poll& poll, double* out);

}  // namespace bexil

#endif
