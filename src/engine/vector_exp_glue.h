// The routines through which the tests reach the vector exp.
#ifndef BEXIL_VECTOR_EXP_GLUE_H
#define BEXIL_VECTOR_EXP_GLUE_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
// exp_array over a double vector, under BEXIL_VECTOR_PATH as set now.
SEXP exp_array_cpp(SEXP x);
// "baseline", "avx2" or "avx512": the path that exp_array takes now.
SEXP exp_array_path_cpp();
// The self-test of the AVX2 and AVX-512 paths against the C library's exp()
// made wrong on [from, to] (on NaN payloads if from is NaN); a named logical,
// TRUE where the path agreed, FALSE where it was switched off or is absent.
SEXP exp_gate_check_cpp(SEXP from, SEXP to);
}

#endif
