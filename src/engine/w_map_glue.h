// The .Call routine of the dependence map.
#ifndef BEXIL_W_MAP_GLUE_H
#define BEXIL_W_MAP_GLUE_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
// list(pairs = V x V matrix of the pairs' W (the diagonal n HSIC(v, v); with
// against_last = TRUE only the last column and row and the diagonal, NaN
// elsewhere), averages = 3 x V matrix of each variable's kernel averages,
// rows "a", "b", "c", others = each variable's W against all the others
// (NULL with against_last), others_averages = 3 x V matrix of the others'
// kernels' averages (NULL with against_last), base = NULL, or with
// base = TRUE what the replicates need, list(mean = n x V row means,
// others_mean = n x V or NULL, a = V kernel means, others_a = V or NULL)),
// for the data as w_engine_cpp takes them, with at least two variables.
// progress: NULL, or c(delay, 0, 0, 0) to report the share of the pairs done
// and the time left as w_engine_cpp does.
SEXP w_map_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP against_last, SEXP base,
               SEXP threads, SEXP progress);
// The exact sums of the listed tiles of the map's pass added to `start`
// (NULL for none, or an earlier result for the same data), a raw vector for
// w_map_join_cpp.
SEXP w_map_tile_sums_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP against_last,
                         SEXP tiles, SEXP threads, SEXP start);
// What w_map_cpp gives, from the sums of disjoint sets of tiles that
// together cover all of them (a list of w_map_tile_sums_cpp's raw vectors).
SEXP w_map_join_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP against_last,
                    SEXP parts, SEXP base);
// Permutation replicates of every row of the map, a replicates x rows
// matrix (the rows as the C++ map_replicates orders them), from the base
// that w_map_cpp gave for the same data: with perms NULL, `count` of them,
// whose permutations, one per variable, are drawn from R's random number
// stream as sample.int() would draw them, replicate after replicate and
// variable after variable, while the threads compute; otherwise those of
// perms, an n x (replicates V) integer matrix in that order.
SEXP w_map_replicates_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP against_last,
                          SEXP base, SEXP perms, SEXP count, SEXP threads);
}

#endif
