# Other tails for the same null distribution of W, measured like
# bench/gamma_level.R (rejection rates at the 5% and 1% levels on
# independent normal variables, one column each, Gaussian kernel, default
# bandwidths): the gamma distribution with the exact permutation mean and
# variance (what w_test() uses); the log-normal with the same two moments;
# and the shifted gamma (Pearson type III) with the same two moments and the
# skewness of B permutation replicates, which costs B replicates more.
# Usage: Rscript bench/gamma_tails.R [data sets per cell] [B] [cores]
library(Bexil)
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 2000L
B <- if (length(args) >= 2) as.integer(args[2]) else 199L
cores <- if (length(args) >= 3) as.integer(args[3]) else 1L
cells <- data.frame(n = c(20, 30, 50, 100, 50, 100, 200),
                    d = c(3, 5, 5, 5, 10, 10, 10))
tails <- function(w, mean_w, variance_w, skewness) {
  sigma2 <- log(1 + variance_w / mean_w^2)
  shape <- 4 / skewness^2
  scale <- sqrt(variance_w) * skewness / 2
  shift <- mean_w - shape * scale
  c(gamma = stats::pgamma(w, shape = mean_w^2 / variance_w,
                          scale = variance_w / mean_w, lower.tail = FALSE),
    lognormal = stats::plnorm(w, log(mean_w) - sigma2 / 2, sqrt(sigma2),
                              lower.tail = FALSE),
    pearson3 = if (skewness > 0) {
      stats::pgamma(w - shift, shape = shape, scale = scale,
                    lower.tail = FALSE)
    } else NA_real_)
}
run_cell <- function(i) {
  set.seed(100 + i)
  p <- t(vapply(seq_len(reps), function(r) {
    x <- matrix(stats::rnorm(cells$n[i] * cells$d[i]), cells$n[i])
    g <- suppressWarnings(w_test(x, method = "gamma", threads = 1))
    mean_w <- prod(g$parameter)
    variance_w <- g$parameter[["shape"]] * g$parameter[["scale"]]^2
    replicates <- w_test(x, B = B, threads = 1, progress = FALSE)$replicates
    skewness <- mean((replicates - mean_w)^3) / variance_w^1.5
    tails(g$statistic[["W"]], mean_w, variance_w, skewness)
  }, numeric(3)))
  c(at5 = colMeans(p <= 0.05, na.rm = TRUE),
    at1 = colMeans(p <= 0.01, na.rm = TRUE))
}
started <- Sys.time()
rates <- do.call(rbind, parallel::mclapply(seq_len(nrow(cells)), run_cell,
                                           mc.cores = cores,
                                           mc.preschedule = FALSE))
cat(sprintf("Rejection rates (%%), %d data sets per cell, B = %d; %.1f minutes\n",
            reps, B, as.numeric(difftime(Sys.time(), started, units = "mins"))))
print(cbind(cells, round(100 * rates, 1)), row.names = FALSE)
