# The pass over the pairs of rows is cut into tiles (pairs of blocks of rows)
# whose sums are exact, so that any split of the tiles over threads or
# processes gives the same doubles.

# The blocks' first rows, then n, as the engine cuts n rows.
blocks_of <- function(n) .Call(w_blocks_cpp, as.numeric(n))

# Pairs in each tile, in the engine's order: whole tiles, then diagonal ones.
tile_pairs <- function(n) {
  start <- blocks_of(n)
  size <- diff(start)
  T <- length(size)
  whole <- unlist(lapply(seq_len(T), function(I) size[I] * size[-seq_len(I)]))
  c(whole, size * (size - 1) / 2)
}

test_that("the blocks cover the rows and depend on n alone", {
  for (n in c(2, 10, 256, 257, 1000, 19199, 19200, 20000, 1e6)) {
    start <- blocks_of(n)
    expect_identical(start[1], 0)
    expect_identical(start[length(start)], n)
    expect_true(all(diff(start) >= 1), info = n)
    expect_lte(diff(range(diff(start))), 1)
    expect_identical(sum(tile_pairs(n)), n * (n - 1) / 2, info = n)
  }
  expect_length(blocks_of(100), 2)
  expect_length(blocks_of(20000), 65)
})

test_that("256 threads share the tiles of 20,000 rows and more evenly", {
  # Threads take the next tile as they come free, as the thread pool hands
  # them out; the busiest thread does at most 5% more than the average.
  busiest_over_average <- function(n, threads) {
    load <- numeric(threads)
    for (pairs in tile_pairs(n)) {
      free <- which.min(load)
      load[free] <- load[free] + pairs
    }
    max(load) / mean(load)
  }
  for (n in c(20000, 50000, 1e6, 1e7)) {
    expect_lte(busiest_over_average(n, 256), 1.05)
    expect_lte(busiest_over_average(n, 7), 1.05)
  }
})

test_that("sums of any split of the tiles add up to the pass's very doubles", {
  set.seed(4)
  x <- matrix(rnorm(1300 * 3), 1300)
  sizes <- c(2L, 1L)
  tiles <- length(tile_pairs(1300))
  for (kernel in c("gaussian", "laplace")) {
    whole <- .Call(w_engine_cpp, x, sizes, kernel, TRUE, TRUE, 1L, NULL)
    splits <- list(list(seq_len(tiles)),
                   split(seq_len(tiles), seq_len(tiles) %% 3),
                   list(rev(seq_len(tiles))[1:4], rev(seq_len(tiles))[-(1:4)]))
    for (parts in splits) {
      sums <- lapply(parts, function(t) {
        .Call(w_tile_sums_cpp, x, sizes, kernel, as.integer(t), TRUE, 2L, NULL)
      })
      expect_identical(.Call(w_join_sums_cpp, x, sizes, kernel, sums, TRUE, TRUE), whole)
      # Sums carried from one call to the next, as a worker keeps them.
      carried <- NULL
      for (t in parts) {
        carried <- .Call(w_tile_sums_cpp, x, sizes, kernel, as.integer(t), TRUE, 1L, carried)
      }
      expect_identical(.Call(w_join_sums_cpp, x, sizes, kernel, list(carried), TRUE, TRUE), whole)
      # Sums added up here as they come from workers that keep nothing.
      added <- Reduce(function(a, b) .Call(w_add_sums_cpp, a, b), sums)
      expect_identical(.Call(w_join_sums_cpp, x, sizes, kernel, list(added), TRUE, TRUE), whole)
    }
  }
  expect_error(.Call(w_tile_sums_cpp, x, sizes, "gaussian", as.integer(tiles + 1), TRUE, 1L, NULL),
               "tiles must be numbers of tiles")
  expect_error(.Call(w_tile_sums_cpp, x, sizes, "gaussian", 1L, TRUE, 1L, as.raw(1:3)),
               "start must be NULL or sums of tiles")
  expect_error(.Call(w_add_sums_cpp, sums[[1]], as.raw(1:16)),
               "a and b must be sums of tiles of the same data")
  expect_error(.Call(w_join_sums_cpp, x, sizes, "gaussian", list(as.raw(1:3)), TRUE, TRUE),
               "part 1 is not the sums of tiles")
})

test_that("W, the gamma test and the permutation test are the same doubles on 1, 2 and 3 workers", {
  set.seed(8)
  x <- matrix(rnorm(1200 * 4), 1200)
  gamma_test <- function(cl) {
    suppressWarnings(w_test(x, method = "gamma", cl = cl, standardize = FALSE,
                            bandwidth = 0.8))
  }
  permutation_test <- function(cl) {
    set.seed(3)
    w_test(x[1:400, ], B = 19, cl = cl)
  }
  here <- list(gamma_test(NULL), permutation_test(NULL))
  clusters <- list(1, 2)
  # R CMD check allows no more than two processes.
  limit <- tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_"))
  if (!nzchar(limit) || limit == "false") {
    three <- parallel::makePSOCKcluster(3)
    on.exit(parallel::stopCluster(three), add = TRUE)
    parallel::clusterCall(three, base::.libPaths, .libPaths())
    clusters <- c(clusters, list(three))
  }
  for (cl in clusters) {
    expect_identical(list(gamma_test(cl), permutation_test(cl)), here,
                     info = length(cl))
  }
})

test_that("a worker that dies gives an error that says so", {
  cl <- parallel::makePSOCKcluster(2)
  # The live worker is stopped, and the dead one's connection closed.
  on.exit({
    try(parallel::stopCluster(cl[1]), silent = TRUE)
    close(cl[[2]]$con)
  }, add = TRUE)
  parallel::clusterCall(cl, base::.libPaths, .libPaths())
  pids <- unlist(parallel::clusterCall(cl, Sys.getpid))
  tools::pskill(pids[2])
  Sys.sleep(0.5)
  expect_error(w_test(matrix(rnorm(600), 300), B = 9, cl = cl),
               "can.t be reached", class = "bexil_error")
})

test_that("an interrupt stops a pass on a cluster at the end of a round, and the cluster stays usable", {
  skip_on_os("windows")  # SIGINT is delivered differently there
  child <- interrupt_child_r('
    library(Bexil)
    cl <- parallel::makePSOCKcluster(2)
    parallel::clusterCall(cl, base::.libPaths, .libPaths())
    set.seed(1)
    x <- matrix(rnorm(150000 * 5), 150000)  # about 15 s of work, 2 s at 60,000 rows
    small <- matrix(rnorm(300 * 3), 300)
    writeLines(as.character(Sys.getpid()), "PID_FILE")
    outcome <- tryCatch(w_test(x, method = "gamma", cl = cl),
                        interrupt = function(e) "interrupted")
    stopped <- Sys.time()
    same <- identical(w_test(small, method = "gamma", cl = cl),
                      w_test(small, method = "gamma"))
    parallel::stopCluster(cl)
    writeLines(c(if (is.character(outcome)) outcome else "finished",
                 format(as.numeric(stopped), digits = 15), format(same)), "OUT_FILE")
  ', after = 3)
  expect_true(child$started)
  expect_true(child$finished)
  expect_identical(child$out[1], "interrupted")
  expect_lt(as.numeric(child$out[2]) - child$signalled, 5)
  expect_identical(child$out[3], "TRUE")
})
