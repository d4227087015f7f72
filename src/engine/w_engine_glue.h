// The .Call routines of the engine.
#ifndef BEXIL_W_ENGINE_GLUE_H
#define BEXIL_W_ENGINE_GLUE_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
// list(W, moments, base): moments NULL, or with moments = TRUE a 3 x V
// matrix of the gamma approximation's kernel averages, rows "a", "b", "c";
// base NULL, or with base = TRUE what the replicate routines need of the
// unpermuted data, list(row_means = an n x V matrix, M3). progress is NULL,
// or c(delay, 0, 0, 0) to report the share of the pairs done and the time
// left on the standard error stream when the pass takes longer than the
// delay (progress_report.h).
SEXP w_engine_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP moments, SEXP base,
                  SEXP threads, SEXP progress);
// The first row of each block of rows, counted from 0, then n: the tiles
// pair blocks I <= J, numbered from 1 as engine_blocks orders them.
SEXP w_blocks_cpp(SEXP n);
// The exact sums of the listed tiles added to `start` (NULL for none, or an
// earlier result for the same data), a raw vector for w_join_sums_cpp.
SEXP w_tile_sums_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP tiles, SEXP moments,
                     SEXP threads, SEXP start);
// The sums of two sets of tiles of the same data, disjoint, added: raw vectors
// from w_tile_sums_cpp, or from w_map_tile_sums_cpp, whose sums have the same
// 16-byte form.
SEXP w_add_sums_cpp(SEXP a, SEXP b);
// What w_engine_cpp gives, from the sums of disjoint sets of tiles that
// together cover all of them (a list of w_tile_sums_cpp's raw vectors).
SEXP w_join_sums_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP parts, SEXP moments,
                     SEXP base);
// The W of each permutation replicate, a double vector, given the base that
// w_engine_cpp gave for the same x and sizes, for the permutations given in
// perms. Every replicate routine takes its permutations in the forms of
// read_permutations() (permutations_glue.h): given, or a count to draw.
SEXP w_replicates_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP base, SEXP perms,
                      SEXP threads);
// As w_replicates_cpp, for `count` replicates drawn while the threads
// compute, with the progress reported.
// progress: NULL, or c(delay, done, total, spent) to report the replicates
// done and the time left (progress_report.h).
SEXP w_drawn_replicates_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP base,
                            SEXP count, SEXP threads, SEXP progress);
// The W of each replicate at each of several scales, an S x m matrix: x at
// the widest scale, bases a list of w_engine_cpp's bases at each scale,
// widest first, each next scale's bandwidths half the last's; perms given,
// or a count to draw.
SEXP w_multiscale_replicates_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP bases,
                                 SEXP perms, SEXP threads);

// For the data as w_engine_cpp takes them (x, sizes, kernel) and S
// kernels, each the product of some variables' kernels: members is a V-by-S
// logical matrix (which variables each kernel multiplies), averages a
// 3-by-S double matrix of the pass's a, b, c of each. Returns a list: a
// 3-by-S matrix of tr(K~^3) / n^3, m' K~ m / n^2 and the rank r of the
// factor; the S leading parts' positive eigenvalues, largest first, the
// doubles of eigen(symmetric = TRUE) (see kernel_spectra()); and for a part
// that eigen() would refuse, NULL in the second and the part itself, r * r
// doubles, in the third (NULL for the others). The kernels are spread over
// `threads` threads.
SEXP kernel_spectra_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP members, SEXP averages,
                        SEXP threads);
}

#endif
