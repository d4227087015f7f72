// The replicates of a family of kernel pairs: the arguments read as plain
// pointers in the .Call frame, where R may still raise an error, and the
// engine's vectors built inside the attempt.
#include "../shared/fp_contract_off.h"
#include "family_replicates_glue.h"

#include "engine_arguments.h"
#include "permutations_glue.h"
#include "r_failure.h"
#include "../shared/r_interrupt.h"
#include "w_engine.h"

#include <climits>
#include <cmath>
#include <vector>

namespace bexil {

namespace {

// Passes R's description of two sides of kernels to engine_family_replicates and returns the
// matrix it fills. read_side flattens each side into entries that point into R's own vectors, so
// they hold only as long as the arguments do. The routine then checks members against the sides'
// totals and bases against the row count, both of which read_side supplies, before side_of builds
// the engine's form of each side.
struct raw_kernel {
  const double* x;
  R_xlen_t columns;
  bool exponential;
  const int* squarings;
  R_xlen_t count;
};

// A side's kernels, R_alloc()ed, with the rows of their columns in n (the
// first side sets it) and the side's count of kernels in total.
const raw_kernel* read_side(SEXP side, const char* name, R_xlen_t& n, R_xlen_t& total,
                            R_xlen_t& kernels) {
  if (TYPEOF(side) != VECSXP || XLENGTH(side) < 1) {
    Rf_error("%s must be a list of kernels, each list(x, exponential, squarings)", name);
  }
  kernels = XLENGTH(side);
  // Memory from R_alloc needs no destructor, so the Rf_error calls in the loop can jump out
  // without leaking it.
  raw_kernel* read = reinterpret_cast<raw_kernel*>(R_alloc(kernels, sizeof(raw_kernel)));
  total = 0;
  for (R_xlen_t k = 0; k < kernels; ++k) {
    SEXP kernel = VECTOR_ELT(side, k);
    if (TYPEOF(kernel) != VECSXP || XLENGTH(kernel) != 3) {
      Rf_error("kernel %d of %s is not list(x, exponential, squarings)", int(k + 1), name);
    }
    SEXP x = VECTOR_ELT(kernel, 0), exponential = VECTOR_ELT(kernel, 1),
         squarings = VECTOR_ELT(kernel, 2);
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    // The product is taken in double because it can pass the int range: 50000 rows by 50000
    // columns is 2.5e9 entries.
    if (TYPEOF(x) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
        INTEGER(dim)[1] < 1 || double(INTEGER(dim)[0]) * INTEGER(dim)[1] != double(XLENGTH(x))) {
      Rf_error("the x of kernel %d of %s must be a double matrix of at least one column",
               int(k + 1), name);
    }
    // Zero means that no matrix has set the row count yet. A matrix of no rows leaves it at zero
    // and is then refused by the n < 2 test.
    if (n == 0) n = INTEGER(dim)[0];
    if (INTEGER(dim)[0] != n || n < 2) {
      Rf_error("every kernel's x must have the same rows, at least 2");
    }
    const double* values = REAL(x);
    for (R_xlen_t i = 0; i < XLENGTH(x); ++i) {
      if (!std::isfinite(values[i])) Rf_error("the x of kernel %d of %s is not finite", int(k + 1), name);
    }
    if (TYPEOF(exponential) != LGLSXP || XLENGTH(exponential) != 1 ||
        LOGICAL(exponential)[0] == NA_LOGICAL) {
      Rf_error("the exponential of kernel %d of %s must be TRUE or FALSE", int(k + 1), name);
    }
    if (TYPEOF(squarings) != INTSXP || XLENGTH(squarings) < 1) {
      Rf_error("the squarings of kernel %d of %s must be whole numbers from 0 to 64", int(k + 1), name);
    }
    for (R_xlen_t s = 0; s < XLENGTH(squarings); ++s) {
      const int times = INTEGER(squarings)[s];
      if (times == NA_INTEGER || times < 0 || times > 64) {
        Rf_error("the squarings of kernel %d of %s must be whole numbers from 0 to 64", int(k + 1), name);
      }
    }
    read[k] = raw_kernel{values, INTEGER(dim)[1], LOGICAL(exponential)[0] != 0,
                         INTEGER(squarings), XLENGTH(squarings)};
    // Each squaring counts as a kernel of its own: two entries with 3 and 2 squarings make a total
    // of 5, and members may name 1 to 5.
    total += XLENGTH(squarings);
  }
  return read;
}

// Allocates, so it is called only inside the attempt. The squarings are copied, while x still
// points into R's matrix.
std::vector<family_kernel> side_of(const raw_kernel* read, R_xlen_t kernels) {
  std::vector<family_kernel> side(static_cast<std::size_t>(kernels));
  for (R_xlen_t k = 0; k < kernels; ++k) {
    side[k].x = read[k].x;
    side[k].columns = std::size_t(read[k].columns);
    side[k].exponential = read[k].exponential;
    side[k].squarings.assign(read[k].squarings, read[k].squarings + read[k].count);
  }
  return side;
}

}  // namespace

}  // namespace bexil

using namespace bexil;

extern "C" SEXP w_family_replicates_cpp(SEXP fixed, SEXP moved, SEXP members, SEXP bases,
                                        SEXP perms, SEXP threads) {
  // Both calls of read_side share n, which must start at 0: the fixed side sets it and the moved
  // side has to match it.
  R_xlen_t n = 0, fixed_total = 0, moved_total = 0, fixed_count = 0, moved_count = 0;
  const raw_kernel* fixed_read = read_side(fixed, "fixed", n, fixed_total, fixed_count);
  const raw_kernel* moved_read = read_side(moved, "moved", n, moved_total, moved_count);
  arguments a;
  const char* wrong = read_threads(threads, a);
  if (wrong) Rf_error("%s", wrong);
  SEXP dim = Rf_getAttrib(members, R_DimSymbol);
  if (TYPEOF(members) != INTSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
      INTEGER(dim)[0] != 2 || INTEGER(dim)[1] < 1 || XLENGTH(members) != 2 * R_xlen_t(INTEGER(dim)[1])) {
    Rf_error("members must be an integer matrix of two rows and at least one column");
  }
  const R_xlen_t F = INTEGER(dim)[1];
  for (R_xlen_t f = 0; f < F; ++f) {
    const int x = INTEGER(members)[2 * f], y = INTEGER(members)[2 * f + 1];
    // The bounds are the totals over squarings, not the lengths of the lists. The lower bound
    // matters as well, since a 0 would wrap when 1 is subtracted and the result is made a size_t.
    if (x == NA_INTEGER || y == NA_INTEGER || x < 1 || x > fixed_total || y < 1 || y > moved_total) {
      Rf_error("member %d names a kernel that its side does not have", int(f + 1));
    }
  }
  if (TYPEOF(bases) != VECSXP || XLENGTH(bases) != F) {
    Rf_error("bases must be a list of a base for every member");
  }
  for (R_xlen_t f = 0; f < F; ++f) {
    SEXP base = VECTOR_ELT(bases, f);
    // The tests run left to right, so elements are fetched only once the base is known to be a
    // list of two: 2n row means, n for each variable, and then the single number M3.
    if (TYPEOF(base) != VECSXP || XLENGTH(base) != 2 ||
        TYPEOF(VECTOR_ELT(base, 0)) != REALSXP || XLENGTH(VECTOR_ELT(base, 0)) != 2 * n ||
        TYPEOF(VECTOR_ELT(base, 1)) != REALSXP || XLENGTH(VECTOR_ELT(base, 1)) != 1) {
      Rf_error("base %d is not a base w_engine_cpp gave for two variables of these rows", int(f + 1));
    }
  }
  const replicate_permutations p = read_permutations(
      perms, permutation_forms::either, "perms", n, 1, "the moved side");
  // As F is at least 1, this also bounds the count of replicates, so both casts to int in the next
  // line keep their values.
  if (double(p.count) * double(F) > double(INT_MAX)) Rf_error("too many replicates for one call");
  // Allocated before the attempt, because a failed R allocation inside it would jump past the
  // destructors of the vectors built there.
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, int(F), int(p.count)));
  attempt_replicates(p, [&] {
    std::vector<family_member> family(static_cast<std::size_t>(F));
    for (R_xlen_t f = 0; f < F; ++f) {
      // From R's counting to the engine's: a column (3, 1) of members becomes fixed 2 and moved 0.
      family[f].fixed = std::size_t(INTEGER(members)[2 * f] - 1);
      family[f].moved = std::size_t(INTEGER(members)[2 * f + 1] - 1);
      SEXP base = VECTOR_ELT(bases, f);
      const double* row_means = REAL(VECTOR_ELT(base, 0));
      family[f].base.row_mean.assign(row_means, row_means + 2 * n);
      family[f].base.M3 = REAL(VECTOR_ELT(base, 1))[0];
    }
    engine_family_replicates(std::size_t(n), side_of(fixed_read, fixed_count),
                             side_of(moved_read, moved_count), family, p.indices,
                             std::size_t(p.count), a.threads, r_interrupt_requested,
                             REAL(out), permutation_drawer(p));
  });
  // This body protects only out, so the count of two relies on one more protection left in place
  // by a helper called above; the two must change together.
  UNPROTECT(2);
  return out;
}
