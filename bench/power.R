# Power and level of the multiscale test against the median-bandwidth test
# and the peers dHSIC (gamma and permutation) and energy (distance
# covariance), on the same data sets, at the 5% level with B = 199
# replicates; the table of docs/power.md.
#
#   Rscript bench/power.R [sets] [cells] [directory]
#
# sets: data sets a cell (300); cells: comma-separated names of cells (all
# by default, as listed below); directory: where each cell's p-values are
# saved (power-<cell>.rds), so that the study runs in pieces. With the
# argument "table" in place of sets, reads the saved cells of the directory
# given next and prints the tables of rejection rates with their standard
# errors. With "update" before the other arguments, recomputes Bexil's
# tests (and energy with one-hot factors) in saved cells, on the same data
# sets, keeping the other peers' p-values.
#
# Every data set's multiscale replicates are computed once on a wide grid,
# 8 to 1/16 times the median-heuristic bandwidths, and kept standardized, so
# that narrower grids and weighted statistics are compared on the very
# same permutations (the columns "grid ..." and "penalty ..."). dHSIC's
# permutation test is skipped above 200 rows, where it costs more than all
# the other tests together.
suppressPackageStartupMessages(library(Bexil))

args <- commandArgs(trailingOnly = TRUE)
B <- 199

alternatives <- list(
  sine = list(n = c(100, 250, 500), make = function(n) {
    x <- runif(n, 0, 2 * pi)
    list(x = x, y = sin(4 * x) + rnorm(n))
  }),
  factor = list(n = c(60, 100), make = function(n) {
    f <- factor(sample(3, n, TRUE))
    list(f = f, y = rnorm(n, c(0, 0.4, 0.8)[f]))
  }),
  chain = list(n = c(50, 100), make = function(n) {
    x <- rnorm(n)
    y <- tanh(x) + rnorm(n)
    list(x = x, y = y, z = y^2 + rnorm(n))
  }),
  quadratic = list(n = c(50, 100), make = function(n) {
    x <- rnorm(n)
    list(x = x, y = x^2 + rnorm(n))
  }),
  heavy = list(n = c(100, 300), make = function(n) {
    x <- rt(n, 1)
    list(x = x, y = sign(x) * abs(x)^0.5 + rt(n, 1))
  }),
  together = list(n = c(100, 200), make = function(n) {
    x <- rnorm(n)
    y <- rnorm(n)
    list(x = x, y = y, z = sign(x * y) * abs(rnorm(n)) + 0.5 * rnorm(n))
  }),
  columns = list(n = c(100, 200), make = function(n) {
    x <- matrix(rnorm(2 * n), n)
    y <- cbind(x[, 1] * x[, 2] + rnorm(n), rnorm(n))
    list(x = x, y = y)
  }),
  level_normal = list(n = c(50, 200), make = function(n) {
    list(x = rnorm(n), y = rnorm(n))
  }),
  level_t3 = list(n = 100, make = function(n) {
    list(x = rt(n, 3), y = rt(n, 3), z = rexp(n))
  }),
  level_factor = list(n = 100, make = function(n) {
    list(f = factor(sample(3, n, TRUE)), y = rnorm(n))
  }),
  level_columns = list(n = 200, make = function(n) {
    list(x = matrix(rnorm(2 * n), n), y = matrix(rt(2 * n, 3), n))
  }),
  # The factor's data with the factor given as its codes 1, 2, 3, a number
  # whose mean effect rises with it, to every test alike (energy takes them
  # so in the cells above).
  factor_codes = list(n = c(60, 100), make = function(n) {
    f <- sample(3, n, TRUE)
    list(f = f, y = rnorm(n, c(0, 0.4, 0.8)[f]))
  }))

cells <- do.call(rbind, lapply(names(alternatives), function(a) {
  data.frame(alternative = a, n = alternatives[[a]]$n)
}))
cells$name <- paste0(cells$alternative, "-", cells$n)

wide <- 2^(3:-4)
# Grids to compare, as ranges of multiples, and penalties per doubling away
# from the median scale on the default grid.
grids <- list("1/8-4" = 2^(2:-3), "1/16-8" = wide, "1/4-4" = 2^(2:-2),
              "1/8-2" = 2^(1:-3), "1/4-2" = 2^(1:-2), "1/2-2" = 2^(1:-1),
              "4, 1, 1/4" = 2^c(2, 0, -2))
penalties <- c(0.25, 0.5)
# Bonuses of the median scale on the default grid: every other scale's
# standardized W is lowered by the same amount.
bonuses <- c(0.5, 0.75, 1)

labels_of <- function(vars) list(x = "data", y = NULL, elements = names(vars))

prepared_of <- function(vars, kernel) {
  variables <- Bexil:::as_variables(vars, NULL, labels_of(vars), stats::na.fail,
                                    NULL)
  Bexil:::prepare_variables(variables, kernel, "median", TRUE, NULL)
}

# The p-values of grids and penalties from one run on the wide grid.
grid_p_values <- function(run) {
  z_obs <- run$scales$z[run$used]
  kept <- run$kept
  multiples <- run$scales$multiple[run$used]
  p_of <- function(statistic, replicates) {
    ties <- sqrt(.Machine$double.eps) * max(1, abs(statistic))
    (1 + sum(replicates >= statistic - ties)) / (length(replicates) + 1)
  }
  out <- vapply(grids, function(g) {
    rows <- which(multiples %in% g)
    p_of(max(z_obs[rows]), apply(kept[rows, , drop = FALSE], 2, max))
  }, numeric(1))
  names(out) <- paste("grid", names(grids))
  rows <- which(multiples %in% grids[[1]])
  penalty <- vapply(penalties, function(c) {
    shift <- c * abs(log2(multiples[rows]))
    p_of(max(z_obs[rows] - shift),
         apply(kept[rows, , drop = FALSE] - shift, 2, max))
  }, numeric(1))
  names(penalty) <- paste("penalty", penalties)
  bonus <- vapply(bonuses, function(b) {
    shift <- ifelse(multiples[rows] == 1, 0, b)
    p_of(max(z_obs[rows] - shift),
         apply(kept[rows, , drop = FALSE] - shift, 2, max))
  }, numeric(1))
  names(bonus) <- paste("bonus", bonuses)
  c(out, penalty, bonus)
}

as_matrix <- function(v) if (is.factor(v)) matrix(as.numeric(v)) else as.matrix(v)

quiet <- function(e) suppressWarnings(tryCatch(e, error = function(err) NA_real_))

tests <- function(vars) c(bexil_tests(vars), peer_tests(vars))

# Bexil's tests; with "update", the saved cells get them anew on the same
# data sets, and the peers' p-values stay as they were.
bexil_tests <- function(vars) {
  p <- c(median = w_test(vars, B = B, threads = 1, progress = FALSE)$p.value)
  run <- Bexil:::multiscale_permutation(prepared_of(vars, "gaussian"), B, 1L,
                                        NULL, FALSE, NULL, wide,
                                        keep_scales = TRUE)
  p <- c(p, grid_p_values(run))
  p["gamma bonferroni"] <- quiet(w_test(vars, bandwidth = "multiscale",
                                        method = "gamma")$p.value)
  p["exponential median"] <- w_test(vars, kernel = "exponential", B = B,
                                    threads = 1, progress = FALSE)$p.value
  p["exponential multiscale"] <- w_test(vars, kernel = "exponential",
                                        bandwidth = "multiscale", B = B,
                                        threads = 1, progress = FALSE)$p.value
  p
}

peer_tests <- function(vars) {
  n <- NROW(vars[[1]])
  p <- numeric(0)
  X <- lapply(vars, as_matrix)
  kernels <- ifelse(vapply(vars, is.factor, logical(1)), "discrete", "gaussian")
  p["dHSIC gamma"] <- quiet(dHSIC::dhsic.test(X, kernel = kernels,
                                              method = "gamma")$p.value)
  p["dHSIC permutation"] <- if (n <= 200) quiet(dHSIC::dhsic.test(
    X, kernel = kernels, method = "permutation", B = B)$p.value) else NA_real_
  p["energy"] <- quiet(if (length(X) == 2) {
    energy::dcov.test(X[[1]], X[[2]], R = B)$p.value
  } else {
    energy::mutualIndep.test(do.call(cbind, X), R = B)$p.value
  })
  c(p, energy_one_hot(vars))
}

# energy with each factor as the indicators of its levels, so that distance
# covariance sees the levels unordered, as Bexil's discrete kernel does (NA
# for data without a factor).
energy_one_hot <- function(vars) {
  factors <- vapply(vars, is.factor, logical(1))
  p <- NA_real_
  if (any(factors) && length(vars) == 2) {
    X <- lapply(vars, function(v) {
      if (is.factor(v)) stats::model.matrix(~ v - 1) else as.matrix(v)
    })
    p <- energy::dcov.test(X[[1]], X[[2]], R = B)$p.value
  }
  c("energy one-hot" = p)
}

# With "update": Bexil's tests, and energy with the factor as indicators.
update_tests <- function(vars) c(bexil_tests(vars), energy_one_hot(vars))

run_cell <- function(cell, sets, directory, update = FALSE) {
  alternative <- alternatives[[cell$alternative]]
  seed <- match(cell$name, cells$name)
  file <- file.path(directory, paste0("power-", cell$name, ".rds"))
  run <- if (update) update_tests else tests
  p <- t(vapply(seq_len(sets), function(i) {
    set.seed(100000 * seed + i)
    run(alternative$make(cell$n))
  }, numeric(length(run(alternative$make(10))))))
  if (update) {
    saved <- readRDS(file)
    added <- setdiff(colnames(p), colnames(saved))
    saved <- cbind(saved, matrix(NA_real_, nrow(saved), length(added),
                                 dimnames = list(NULL, added)))
    saved[, colnames(p)] <- p
    p <- saved
  }
  saveRDS(p, file)
  p
}

# Rejection rates (%) with their standard errors, as markdown tables: the
# tests, then the grids and penalties.
print_table <- function(directory) {
  found <- lapply(cells$name, function(name) {
    file <- file.path(directory, paste0("power-", name, ".rds"))
    if (file.exists(file)) readRDS(file)
  })
  names(found) <- cells$name
  found <- Filter(Negate(is.null), found)
  rate_text <- function(p) {
    p <- p[!is.na(p)]
    if (length(p) == 0) return("")
    rate <- mean(p <= 0.05)
    sprintf("%.1f (%.1f)", 100 * rate, 100 * sqrt(rate * (1 - rate) / length(p)))
  }
  markdown <- function(columns, titles) {
    cat("| data | n |", paste(titles, collapse = " | "), "|\n")
    cat("|---|---:|", paste(rep("---:", length(titles)), collapse = "|"), "|\n")
    for (name in names(found)) {
      cell <- cells[cells$name == name, ]
      cat("|", cell$alternative, "|", cell$n, "|",
          paste(vapply(columns, function(k) {
            if (k %in% colnames(found[[name]])) rate_text(found[[name]][, k])
            else ""
          }, character(1)), collapse = " | "), "|\n")
    }
    cat("\n")
  }
  markdown(c("median", "grid 1/4-4", "exponential median",
             "exponential multiscale", "gamma bonferroni", "dHSIC gamma",
             "dHSIC permutation", "energy", "energy one-hot"),
           c("median", "multiscale", "exponential median",
             "exponential multiscale", "multiscale gamma", "dHSIC gamma",
             "dHSIC permutation", "energy", "energy one-hot"))
  markdown(c(paste("grid", names(grids)), paste("penalty", penalties),
             paste("bonus", bonuses)),
           c(names(grids), paste("penalty", penalties),
             paste("bonus", bonuses)))
}

if (length(args) >= 1 && args[1] == "table") {
  print_table(if (length(args) >= 2) args[2] else ".")
} else {
  update <- length(args) >= 1 && args[1] == "update"
  if (update) args <- args[-1]
  sets <- if (length(args) >= 1) as.integer(args[1]) else 300L
  chosen <- if (length(args) >= 2) strsplit(args[2], ",")[[1]] else cells$name
  directory <- if (length(args) >= 3) args[3] else "."
  for (name in chosen) {
    cell <- cells[cells$name == name, ]
    if (nrow(cell) != 1) stop("no cell named ", name)
    seconds <- system.time(run_cell(cell, sets, directory, update))[["elapsed"]]
    cat(sprintf("%s: %d data sets in %.0f s\n", name, sets, seconds))
  }
}
