#include "entry_routines.h"

#include "data_matrix.h"
#include "../shared/r_interrupt.h"
#include "w_statistic.h"

#include <cstdio>
#include <exception>

namespace {

SEXP result_list(double w) {
  SEXP list = PROTECT(Rf_allocVector(VECSXP, 1));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 1));
  SET_VECTOR_ELT(list, 0, Rf_ScalarReal(w));
  SET_STRING_ELT(names, 0, Rf_mkChar("W"));
  Rf_setAttrib(list, R_NamesSymbol, names);
  UNPROTECT(2);
  return list;
}

enum class outcome { computed, failed, interrupted, r_error };

struct attempt {
  outcome result = outcome::computed;
  double w = 0.0;
  char message[1024] = "";
  SEXP unwind_token = nullptr;
};

// All C++ work of a call. Every exception stops here, after the data matrix
// and the work memory have been released.
void compute_w(SEXP x, w_kernel kernel, attempt& a) {
  try {
    const arma::mat X = data_matrix(x);
    a.w = TmW_compute(X, kernel, r_interrupt_requested);
  } catch (const Rcpp::LongjumpException& e) {
    a.result = outcome::r_error;
    a.unwind_token = e.token;
  } catch (const w_interrupted&) {
    a.result = outcome::interrupted;
  } catch (const std::exception& e) {
    a.result = outcome::failed;
    std::snprintf(a.message, sizeof a.message, "%s", e.what());
  } catch (...) {
    a.result = outcome::failed;
    std::snprintf(a.message, sizeof a.message, "unknown C++ exception");
  }
}

// R's ways out (error, interrupt, a resumed R error) jump over this frame,
// which therefore holds nothing that needs a destructor.
SEXP entry(SEXP x, w_kernel kernel) {
  attempt a;
  compute_w(x, kernel, a);
  switch (a.result) {
    case outcome::computed:
      break;
    case outcome::failed:
      Rf_error("%s", a.message);
    case outcome::interrupted:
      // Rf_onintr returns when a handler resumes the interrupt or while
      // interrupts are suspended; the computation is gone all the same, so
      // the call ends in an error rather than a W it never computed.
      Rf_onintr();
      Rf_error("computation interrupted");
    case outcome::r_error:
      Rcpp::internal::resumeJump(a.unwind_token);
  }
  return result_list(a.w);
}

}  // namespace

extern "C" SEXP TmW_Gauss_cpp(SEXP x) { return entry(x, w_kernel::gaussian); }

extern "C" SEXP TmW_Lap_cpp(SEXP x) { return entry(x, w_kernel::laplace); }
