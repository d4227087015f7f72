# Makes w_test() and w_map() draw the same permutations on workers, where
# every replicate's permutations are drawn in R by draw_permutations():
# replicate b permutes the rows of the second variable by the b-th draw of
# sample.int(n), and in a map (one permutation per variable, plus one that
# no two-variable map uses) leaves the first in place, so that a map of two
# variables and w_test() of them, from the same seed, permute alike. Undone
# when `env` ends.
local_shared_permutations <- function(env = parent.frame()) {
  ns <- asNamespace("Bexil")
  original <- get("draw_permutations", envir = ns)
  shared <- function(n, n_variables, m) {
    drawn <- vapply(seq_len(m), function(b) sample.int(n), integer(n))
    if (n_variables == 2) return(drawn)
    per_replicate <- n_variables - 1
    columns <- matrix(seq_len(n), n, per_replicate * m)
    columns[, per_replicate * (seq_len(m) - 1) + 2] <- drawn
    columns
  }
  replace <- function(value) {
    unlockBinding("draw_permutations", ns)
    assign("draw_permutations", value, envir = ns)
    lockBinding("draw_permutations", ns)
  }
  replace(shared)
  withr::defer(replace(original), envir = env)
}

# All orderings of 1 .. n, one per column.
all_permutations <- function(n) {
  if (n == 1) return(matrix(1L))
  shorter <- all_permutations(n - 1)
  do.call(cbind, lapply(seq_len(n), function(first) {
    rbind(first, shorter + (shorter >= first))
  }))
}
