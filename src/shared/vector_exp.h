// exp() over arrays of doubles, for the Gaussian kernel of the statistic and
// of the engine. Plain C++, no R.
#ifndef BEXIL_VECTOR_EXP_H
#define BEXIL_VECTOR_EXP_H

#include <cstddef>

namespace bexil {

// y[i] = exp(x[i]) for i < n, each the very double that the C library's
// exp() returns for x[i]. x and y may be the same array. Safe to call from
// any thread; the first call runs the self-test that decides whether the
// vector evaluation may be used. errno is left alone.
void exp_array(const double* x, double* y, std::size_t n);

// How exp_array evaluates: the C library's exp() one call at a time, or the
// same algorithm four or eight lanes at a time.
enum class exp_path { baseline, avx2, avx512 };

// Reads BEXIL_VECTOR_PATH again ("baseline", "avx2", anything else or unset
// for the widest) and caps every later exp_array call by it. exp_array reads
// it by itself at first use; a computation calls this first, on the thread
// that owns the environment, so that a changed setting takes effect, as it
// does for the Laplace kernel's paths.
void exp_array_read_cap();

// The path exp_array takes now: the widest that the processor has, that the
// cap allows and that has passed its self-test.
exp_path exp_array_path();

// Runs the self-test of a vector path against `reference` in place of the C
// library's exp(), as at first use; a disagreement switches that path off
// for the life of the process, as it would at first use. Returns whether
// the path agreed; false for a path the processor lacks.
bool exp_gate_check(exp_path path, double (*reference)(double));

}  // namespace bexil

// The exact library, src/exact, calls these unqualified and is kept as it
// is.
using bexil::exp_array;
using bexil::exp_array_read_cap;

#endif
