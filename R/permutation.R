# Permutation replicates of W. A replicate permutes the rows of every
# variable but the first, each variable by its own permutation. All
# permutations are drawn here, in the calling process, from the user's random
# number stream, one replicate after another and within a replicate one
# variable after another; a replicate's W depends on nothing else, so the
# replicates, and with them the p-value, are the same whichever process or
# thread computes them.

# m replicates' permutations as the columns of an n-by-m(V - 1) matrix of row
# indices: replicate b's are columns (b - 1)(V - 1) + 1 to b(V - 1), each
# what a call of sample.int(n) would give, in that order.
draw_permutations <- function(n, n_variables, m) {
  .Call(permutations_cpp, as.integer(n), as.integer(m * (n_variables - 1)))
}

# B replicates of W for prepared variables, from the base of one engine pass
# over them, here (the permutations drawn by the compiled code while its
# threads compute, which reports the progress of the whole run) or on the
# workers that start_workers() gave.
permutation_replicates <- function(prepared, base, B, workers, threads,
                                   progress, call) {
  unlist(run_replicates(
    list(scaled = prepared$scaled, sizes = prepared$sizes,
         kernel = prepared$engine_kernel, base = base),
    length(prepared$sizes), B,
    here = quote(.Call(w_drawn_replicates_cpp, scaled, sizes, kernel, base,
                       m, threads, progress)),
    there = quote(.Call(w_replicates_cpp, scaled, sizes, kernel, base, piece,
                        threads)),
    bind = c, weight = ncol(prepared$scaled), workers, threads, call,
    progress, "permutation replicates", reports = TRUE))
}
