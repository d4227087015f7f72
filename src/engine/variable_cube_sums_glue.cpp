/*
 * Checks R's arguments, then has the engine fill a fresh R matrix; the first complaint found stays
 * in `wrong` and is raised before anything is allocated.
 */
#include "variable_cube_sums_glue.h"

#include "engine_arguments.h"
#include "r_failure.h"
#include "variable_cube_sums.h"
#include "../shared/r_interrupt.h"

#include <cmath>
#include <cstddef>

namespace bexil {

extern "C" SEXP variable_cube_sums_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP row_means,
                                       SEXP threads) {
  arguments a;
  const char* wrong = read_common(x, sizes, kernel, threads, a);
  // Compared as doubles, so that n V cannot wrap around in an integer type; only the length
  // counts, not the dimensions.
  if (!wrong && (TYPEOF(row_means) != REALSXP ||
                 double(XLENGTH(row_means)) != double(a.n) * double(a.V))) {
    wrong = "row_means must be a double matrix of a row per row of the data, a column per variable";
  }
  if (!wrong) {
    for (R_xlen_t i = 0; i < XLENGTH(row_means); ++i) {
      if (!std::isfinite(REAL(row_means)[i])) {
        wrong = "row_means must be finite";
        break;
      }
    }
  }
  if (wrong) Rf_error("%s", wrong);
  // Allocated outside the attempt, because a failed R allocation jumps past C++ destructors.
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, int(cube_sum_values), int(a.V)));
  attempt at;
  attempt_work<engine_interrupted>([&] {
    variable_cube_sums(data_of(a), REAL(row_means), a.threads, r_interrupt_requested, REAL(out));
  }, at);
  end_attempt(at);
  UNPROTECT(1);
  return out;
}

}  // namespace bexil
