#include "data_matrix.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

std::string describe_dim(SEXP dim) {
  if (TYPEOF(dim) != INTSXP) {
    return std::string("of type ") + Rf_type2char(TYPEOF(dim));
  }
  const int* d = INTEGER(dim);
  std::string text;
  for (int i = 0; i < 2; ++i) {
    if (i > 0) text += " x ";
    text += d[i] == NA_INTEGER ? std::string("NA") : std::to_string(d[i]);
  }
  return text;
}

// R's own functions never make an object whose "dim" disagrees with its
// length, but an edited serialization can. Copying such an object would
// write past the matrix or leave zeros in it, so it is refused before any
// memory is taken.
void check_dim_describes_length(SEXP x, SEXP dim) {
  const R_xlen_t length = Rf_xlength(x);
  bool valid = TYPEOF(dim) == INTSXP;
  if (valid) {
    const int* d = INTEGER(dim);
    valid = d[0] >= 0 && d[1] >= 0 &&  // NA_INTEGER is negative
            static_cast<double>(d[0]) * static_cast<double>(d[1]) ==
                static_cast<double>(length);
  }
  if (!valid) {
    throw std::invalid_argument(
        "malformed matrix: its \"dim\" attribute (" + describe_dim(dim) +
        ") does not describe its " + std::to_string(length) +
        " elements; rebuild it with matrix() or dim<-");
  }
}

bool double_or_coercible(int type) {
  return type == REALSXP || type == LGLSXP || type == INTSXP ||
         type == CPLXSXP || type == RAWSXP;
}

// x as a double vector whose values are in memory: R's coercion for the other
// accepted types, and an ALTREP vector (a compact sequence, say) expanded.
SEXP double_values(void* data) {
  SEXP x = static_cast<SEXP>(data);
  SEXP values = PROTECT(TYPEOF(x) == REALSXP ? x : Rf_coerceVector(x, REALSXP));
  REAL(values);
  UNPROTECT(1);
  return values;
}

}  // namespace

arma::mat data_matrix(SEXP x) {
  Rcpp::Shield<SEXP> dim(Rf_getAttrib(x, R_DimSymbol));
  // Rf_length would raise an R error, by a long jump through these frames,
  // for a "dim" that is a long vector; Rf_xlength measures any object.
  if (Rf_isNull(dim) || Rf_xlength(dim) != 2) throw Rcpp::not_a_matrix();
  check_dim_describes_length(x, dim);

  const int* d = INTEGER(dim);
  arma::mat m(static_cast<arma::uword>(d[0]), static_cast<arma::uword>(d[1]),
              arma::fill::zeros);

  // The type is looked at only once the matrix exists, so an argument that is
  // both too large and of the wrong type is refused for its size.
  const int type = TYPEOF(x);
  if (!double_or_coercible(type)) {
    throw Rcpp::not_compatible(
        "Not compatible with requested type: [type=%s; target=%s].",
        Rf_type2char(type), Rf_type2char(REALSXP));
  }
  // R may raise an R error while it coerces or expands the values (no memory,
  // or a warning turned into an error); unwinding protection turns its long
  // jump into a C++ exception so that the matrix is freed on the way out.
  Rcpp::Shield<SEXP> values(Rcpp::unwindProtect(double_values, x));
  std::copy_n(REAL(values), Rf_xlength(values), m.memptr());
  return m;
}
