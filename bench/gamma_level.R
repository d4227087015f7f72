# How often the gamma approximation rejects independence at the 5% and 1%
# levels on independent variables, by number of rows n and of variables d,
# for normal and t (3 degrees of freedom) variables, both kernels, and
# variables of one and of two columns (default bandwidths); the table in
# ?w_test and docs/level.md comes from it. Cells below 4d rows, where w_test()
# refuses, are left out; the second argument caps the data sets of the
# cells of 200 rows and more, the costliest, and the fourth keeps the cells
# of the numbers of variables it lists. Usage:
#   Rscript bench/gamma_level.R [data sets per cell] [cap for n >= 200] [cores]
#     [variables, comma-separated]
library(Bexil)
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 2000L
big_reps <- if (length(args) >= 2) as.integer(args[2]) else reps
cores <- if (length(args) >= 3) as.integer(args[3]) else 1L
rows <- c(8, 12, 20, 30, 50, 100, 200, 500)
variables <- if (length(args) >= 4) {
  as.integer(strsplit(args[4], ",")[[1]])
} else c(2, 3, 5, 10)
cells <- expand.grid(n = rows, d = variables, columns = c(1, 2),
                     kernel = c("gaussian", "laplace"),
                     data = c("normal", "t3"), stringsAsFactors = FALSE)
cells <- cells[cells$n >= 4 * cells$d, ]
draw <- function(n, p, data) {
  if (data == "normal") stats::rnorm(n * p) else stats::rt(n * p, df = 3)
}
run_cell <- function(i) {
  cell <- cells[i, ]
  set.seed(2026 + i)
  count <- if (cell$n >= 200) min(reps, big_reps) else reps
  p_values <- vapply(seq_len(count), function(r) {
    x <- matrix(draw(cell$n, cell$d * cell$columns, cell$data), cell$n)
    parts <- lapply(seq_len(cell$d), function(v) {
      x[, (v - 1) * cell$columns + seq_len(cell$columns), drop = FALSE]
    })
    suppressWarnings(w_test(parts, kernel = cell$kernel, method = "gamma",
                            threads = 1)$p.value)
  }, numeric(1))
  c(sets = count, at5 = mean(p_values <= 0.05), at1 = mean(p_values <= 0.01),
    at01 = mean(p_values <= 0.001))
}
started <- Sys.time()
rates <- do.call(rbind, parallel::mclapply(seq_len(nrow(cells)), run_cell,
                                           mc.cores = cores,
                                           mc.preschedule = FALSE))
result <- cbind(cells, rates)
result$at5 <- round(100 * result$at5, 1)
result$at1 <- round(100 * result$at1, 1)
result$at01 <- round(100 * result$at01, 2)
cat(sprintf("Rejection rates (%%) at the 5%% and 1%% levels; %.1f minutes\n",
            as.numeric(difftime(Sys.time(), started, units = "mins"))))
print(result, row.names = FALSE)
for (level in c("at5", "at1")) {
  for (data in c("normal", "t3")) {
    cat(sprintf("\n%s level, %s variables: n by d, columns / kernel\n",
                if (level == "at5") "5%" else "1%", data))
    part <- result[result$data == data, ]
    wide <- stats::xtabs(stats::as.formula(paste(level,
      "~ n + interaction(d, columns, substr(kernel, 1, 1), sep = '.')")),
      part)
    print(wide)
  }
}

# The table of the help and docs/level.md: for each n and d, the range over
# the settings at the 5% and the 1% levels; and every cell pooled.
ranges <- function(v) sprintf("%.1f–%.1f", min(v), max(v))
cells_nd <- split(result, list(result$n, result$d), drop = TRUE)
cat("\nrows n, d: range at 5% / range at 1%\n")
for (cell in cells_nd) {
  cat(sprintf("%d, %d: %s / %s\n", cell$n[1], cell$d[1], ranges(cell$at5),
              ranges(cell$at1)))
}
weights <- result$sets / sum(result$sets)
cat(sprintf("\nAll cells pooled: %.2f%% at 5%%, %.2f%% at 1%%, %.3f%% at 0.1%% (%d data sets)\n",
            sum(weights * result$at5), sum(weights * result$at1),
            sum(weights * result$at01), sum(result$sets)))
