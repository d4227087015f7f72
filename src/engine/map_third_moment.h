// What the exact third moment of W over the permutations of one side's rows
// needs of each side's kernel (R/null_third_moment.R): invariants of the
// trace-free part A0 = A - tr(A) / (n - 1) H of the centered kernel
// A = H K H, H = I - 11'/n. Plain C++, no R.
//
// With d the diagonal of A0: t2 = sum of a0_ij^2, s2 = sum d_i^2,
// s3 = sum d_i^3, c3 = sum a0_ij^3, p = sum d_i (A0^2)_ii, q = d' A0 d and
// t3 = tr(A0^3). All but t3 come from one sweep over the pairs of rows
// given the kernel's row sums, each unordered pair once (A0 is symmetric).
// t3 is exact up to third_moment_exact_rows rows (the identity's columns
// take the trace); beyond, for the kernels asked, it comes from P fixed
// probes z_p of random signs, the same for every call, so that it is
// reproducible: with y_p = A0 z_p, a second sweep gives a_p = y_p' A0 y_p,
// whose mean is Hutchinson's estimate of t3. b_p = y_p' y_p has the known
// mean t2 and moves with a_p (both are led by the same eigenvalues), so the
// estimate is a_p's mean corrected by b_p's error through their regression
// over the probes: at the same error, a third of the probes that the plain
// mean needs. The kernels of products of many variables have flat spectra,
// where such an estimate is close; a few leading eigenvalues make it poor,
// which its standard error shows.
#ifndef BEXIL_MAP_THIRD_MOMENT_H
#define BEXIL_MAP_THIRD_MOMENT_H

#include "thread_pool.h"
#include "w_engine.h"

#include <cstddef>

namespace bexil {

// The number of fixed probes of the trace estimate, and the most rows for
// which t3 is always exact.
constexpr std::size_t third_moment_probes = 8;
constexpr std::size_t third_moment_exact_rows = 20;

// The rows of out, for each kernel: tr(A), t2, s2, s3, c3, p, q, t3 and
// t3's standard error (0 where t3 is exact, NaN with t3 where it was not
// asked).
constexpr std::size_t third_moment_values = 9;

// For `count` kernels, kernel s the product of the kernels of the variables
// v with members[s V + v] nonzero: its row sums (diagonal included) at
// row_sums + s n, whether its t3 is wanted at probe[s]; out receives
// third_moment_values doubles a kernel. The probed kernels' A0 are kept
// between the sweeps, which then evaluate each kernel's pairs once, where
// they take at most kept_limit doubles; beyond, the sweeps evaluate them
// again. Up to exact_rows rows the probed kernels that are kept take t3
// exactly from their kept A0 as well, at a cost of the rows cubed a kernel:
// for the caller that finds the probes' estimate too poor. Rows are cut
// into fixed blocks whose sums are added in order, so the results do not
// depend on `threads`.
// Throws std::invalid_argument for data that break engine_data's conditions
// or a kernel of no variable, engine_interrupted when `poll` (asked only from
// the calling thread) answers true.
void map_third_moment(const engine_data& data, const int* members, std::size_t count,
                      const double* row_sums, const int* probe, double kept_limit,
                      std::size_t exact_rows, unsigned threads, const engine_poll& poll,
                      double* out);

}  // namespace bexil

#endif
