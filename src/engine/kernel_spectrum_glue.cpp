/*
 * Bridges R and kernel_spectra(): it checks R's arguments, turns each column of members into a
 * list of variable indices, and copies the summaries back into R objects. The order matters:
 * arguments are checked first, and R's result storage is allocated before the C++ work, which then
 * only fills it. Once that work has ended, each leading part is cut to its rank and the two
 * results are put in a list.
 */
#include "kernel_spectrum_glue.h"

#include "engine_arguments.h"
#include "kernel_spectrum.h"
#include "r_failure.h"
#include "../shared/r_interrupt.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

// Enough pivots for the kernels of one or a few columns to settle; wider
// kernels, whose spectra are flat, lean on the bound for the rest.
constexpr std::size_t rank_cap = 96;

// Returns the message for the caller to raise, or nullptr when both arguments pass. S is set once
// the shape of members holds, and the averages' length is checked against it.
const char* read_kernels(SEXP members, SEXP averages, R_xlen_t V, R_xlen_t& S) {
  SEXP dim = Rf_getAttrib(members, R_DimSymbol);
  // The product is taken in double, since two int dimensions can overflow an int.
  if (TYPEOF(members) != LGLSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
      INTEGER(dim)[0] != V || double(INTEGER(dim)[0]) * INTEGER(dim)[1] != double(XLENGTH(members))) {
    return "members must be a logical matrix with a row per variable";
  }
  S = INTEGER(dim)[1];
  // NA_LOGICAL is a nonzero int, so an NA would otherwise pass as a member.
  for (R_xlen_t i = 0; i < XLENGTH(members); ++i) {
    if (LOGICAL(members)[i] == NA_LOGICAL) return "members must not be NA";
  }
  if (TYPEOF(averages) != REALSXP || XLENGTH(averages) != 3 * S) {
    return "averages must be a double matrix of 3 rows, a column per kernel";
  }
  for (R_xlen_t i = 0; i < XLENGTH(averages); ++i) {
    if (!std::isfinite(REAL(averages)[i])) return "averages must be finite";
  }
  return nullptr;
}

}  // namespace

extern "C" SEXP kernel_spectra_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP members, SEXP averages,
                                   SEXP threads) {
  arguments a;
  R_xlen_t S = 0;
  const char* wrong = read_common(x, sizes, kernel, threads, a);
  if (!wrong) wrong = read_kernels(members, averages, a.V, S);
  if (wrong) Rf_error("%s", wrong);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, 3, int(S)));
  // The leading parts' room, as large as the factors can be, made here
  // where R may raise an error; each is cut to its rank afterwards.
  const R_xlen_t most = R_xlen_t(std::min<double>(double(rank_cap), double(a.n)));
  SEXP leading = PROTECT(Rf_allocVector(VECSXP, S));
  for (R_xlen_t s = 0; s < S; ++s) {
    SET_VECTOR_ELT(leading, s, Rf_allocVector(REALSXP, most * most));
  }
  attempt at;
  attempt_work<engine_interrupted>([&] {
    std::vector<spectrum_kernel> kernels(static_cast<std::size_t>(S));
    for (R_xlen_t s = 0; s < S; ++s) {
      for (R_xlen_t v = 0; v < a.V; ++v) {
        // Columns are contiguous: with V = 3, variable 2 of kernel 1 is element 5. Indices come
        // out ascending.
        if (LOGICAL(members)[s * a.V + v]) kernels[s].variables.push_back(std::size_t(v));
      }
      const double* avg = REAL(averages) + 3 * s;
      kernels[s].a = avg[0];
      kernels[s].b = avg[1];
      kernels[s].c = avg[2];
    }
    const std::vector<spectrum_summary> found =
        kernel_spectra(data_of(a), kernels, rank_cap, a.threads, r_interrupt_requested);
    for (R_xlen_t s = 0; s < S; ++s) {
      REAL(out)[3 * s] = found[s].cube;
      REAL(out)[3 * s + 1] = found[s].quadratic;
      REAL(out)[3 * s + 2] = double(found[s].rank);
      std::copy(found[s].leading.begin(), found[s].leading.end(),
                REAL(VECTOR_ELT(leading, s)));
    }
  }, at);
  end_attempt(at);
  for (R_xlen_t s = 0; s < S; ++s) {
    // The summaries went with the lambda's scope, so the rank is read back from out.
    const R_xlen_t r = R_xlen_t(REAL(out)[3 * s + 2]);
    // The r * r doubles are packed at the front, so cutting the length keeps them all: rank 24
    // keeps the first 576 of 9216.
    SEXP part = PROTECT(Rf_lengthgets(VECTOR_ELT(leading, s), r * r));
    SET_VECTOR_ELT(leading, s, part);
    UNPROTECT(1);
  }
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(result, 0, out);
  SET_VECTOR_ELT(result, 1, leading);
  UNPROTECT(3);
  return result;
}
