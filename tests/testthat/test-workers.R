test_that("workers give the replicates and p-value of this session", {
  set.seed(1)
  x <- dependent_data(30)
  set.seed(2)
  here <- w_test(x, B = 59)
  set.seed(2)
  on_two <- w_test(x, B = 59, cl = 2)
  expect_identical(on_two, here)

  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  parallel::clusterCall(cl, base::.libPaths, .libPaths())
  set.seed(2)
  on_cluster <- w_test(x, B = 59, cl = cl)
  expect_identical(on_cluster, here)

  # The cluster stays usable and keeps nothing of the test.
  set.seed(2)
  laplace_here <- w_test(x, kernel = "laplace", B = 7)
  set.seed(2)
  expect_identical(w_test(x, kernel = "laplace", B = 7, cl = cl), laplace_here)
  left <- parallel::clusterEvalQ(cl, ls(Bexil:::worker_state))
  expect_identical(left, list(character(0), character(0)))
})

# A cluster whose nodes are not tied to processes, as a mirai cluster's are:
# every call goes to one of two worker processes, whichever node it was sent
# to, the first two calls to the first process, the next two to the second,
# and so on, so that a call to both nodes reaches one process only and the
# next call the other, which may hold another test's data. (Two processes:
# R CMD check allows no more.)
roaming_cluster <- function(nodes) {
  pool <- parallel::makePSOCKcluster(2)
  parallel::clusterCall(pool, base::.libPaths, .libPaths())
  parallel::clusterCall(pool, loadNamespace, "Bexil")
  sent <- new.env()
  sent$count <- 0L
  parallel_namespace <- asNamespace("parallel")
  registerS3method("sendData", "roamingNode", function(node, data) {
    node$process <- pool[[(sent$count %/% 2L) %% 2L + 1L]]
    sent$count <- sent$count + 1L
    parallel_namespace$sendData(node$process, data)
  }, envir = parallel_namespace)
  registerS3method("recvData", "roamingNode", function(node) {
    parallel_namespace$recvData(node$process)
  }, envir = parallel_namespace)
  cl <- lapply(seq_len(nodes), function(i) {
    structure(new.env(), class = "roamingNode")
  })
  structure(cl, class = c("roamingCluster", "cluster"), pool = pool)
}

test_that("nothing is kept on a worker between calls, for clusters whose nodes roam", {
  cl <- roaming_cluster(2)
  on.exit(parallel::stopCluster(attr(cl, "pool")), add = TRUE)
  set.seed(5)
  x <- dependent_data(1000)  # several tiles of pairs, in several rounds
  expect_identical(gamma_test(x, cl = cl), gamma_test(x, threads = 1))
  # Other data of the same shape next, on processes that held the last.
  y <- x[rev(seq_len(nrow(x))), ]
  y[, 1] <- y[, 1] + 1
  expect_identical(gamma_test(y, cl = cl), gamma_test(y, threads = 1))
  small <- x[1:40, ]
  for (bandwidth in c("median", "multiscale")) {
    set.seed(6)
    here <- w_test(small, B = 19, bandwidth = bandwidth, threads = 1)
    set.seed(6)
    expect_identical(w_test(small, B = 19, bandwidth = bandwidth, cl = cl), here)
  }
  set.seed(6)
  here <- w_test(small[, 1], small[, -1], B = 19, bandwidth = "aggregated", threads = 1)
  set.seed(6)
  expect_identical(w_test(small[, 1], small[, -1], B = 19, bandwidth = "aggregated",
                          cl = cl), here)
  set.seed(7)
  here <- w_map(small, method = "permutation", B = 39, threads = 1)
  set.seed(7)
  expect_identical(w_map(small, method = "permutation", B = 39, cl = cl), here)
  expect_identical(w_map(x, cl = cl), w_map(x, threads = 1))
})

test_that("a cluster whose workers lack Bexil is refused", {
  cl <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  # Leave the worker only R's base library, where Bexil never is.
  parallel::clusterEvalQ(cl, {
    if (bindingIsLocked(".Library.site", baseenv())) {
      unlockBinding(".Library.site", baseenv())
    }
    assign(".Library.site", character(0), envir = baseenv())
    .libPaths(character(0))
  })
  expect_error(w_test(matrix(rnorm(20), 10), B = 9, cl = cl),
               "every worker needs Bexil .*; of 1 workers, 1 lack Bexil\\.",
               class = "bexil_error")
})

# A child R whose usual libraries hold everything this session's do except
# (when hide_bexil) Bexil, and which loads Bexil from a copy of this
# installation in a library it adds itself, as a user does with
# .libPaths(c(dir, .libPaths())). The child's output lines are returned.
run_with_added_library <- function(code, hide_bexil) {
  root <- tempfile("libraries")
  dir.create(root)
  on.exit(unlink(root, recursive = TRUE), add = TRUE)
  added <- file.path(root, "added")
  dir.create(added)
  file.copy(find.package("Bexil"), added, recursive = TRUE)
  libraries <- vapply(seq_along(.libPaths()), function(i) {
    lib <- .libPaths()[i]
    if (!hide_bexil || !dir.exists(file.path(lib, "Bexil"))) return(lib)
    mirror <- file.path(root, paste0("without-bexil-", i))
    dir.create(mirror)
    for (pkg in setdiff(list.files(lib), "Bexil")) {
      file.symlink(file.path(lib, pkg), file.path(mirror, pkg))
    }
    mirror
  }, character(1))
  script <- file.path(root, "child.R")
  writeLines(c(sprintf(".libPaths(c(%s, .libPaths()))", deparse(added)),
               "library(Bexil)", code), script)
  nowhere <- file.path(root, "nowhere")
  suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"), shQuote(script),
    env = c(paste0("R_LIBS=", paste(libraries, collapse = ":")),
            paste0("R_LIBS_USER=", nowhere), paste0("R_LIBS_SITE=", nowhere)),
    stdout = TRUE, stderr = TRUE))
}

test_that("workers load the very copy of Bexil loaded in the session", {
  # Nothing but the added library holds Bexil: the workers w_test() starts
  # must be told where it is.
  out <- run_with_added_library(c(
    "set.seed(1); here <- w_test(trees, B = 19)",
    "set.seed(1); there <- w_test(trees, B = 19, cl = 2)",
    "cat('same=', identical(here, there), '\\n', sep = '')"),
    hide_bexil = TRUE)
  expect_match(out, "^same=TRUE$", all = FALSE)

  # Another copy of the same version in the usual libraries: workers, started
  # by w_test() or by the user, still load the session's.
  out <- run_with_added_library(c(
    "session <- getNamespaceInfo('Bexil', 'path')",
    "workers <- Bexil:::start_workers(2, NULL)",
    "own <- unlist(parallel::clusterEvalQ(workers$cl, getNamespaceInfo('Bexil', 'path')))",
    "Bexil:::stop_workers(workers)",
    "cl <- parallel::makePSOCKcluster(1)",
    "Bexil:::start_workers(cl, NULL)",
    "given <- parallel::clusterEvalQ(cl, getNamespaceInfo('Bexil', 'path'))[[1]]",
    "parallel::stopCluster(cl)",
    "cat('own=', all(own == session), '\\ngiven=', given == session, '\\n', sep = '')"),
    hide_bexil = FALSE)
  expect_match(out, "^own=TRUE$", all = FALSE)
  expect_match(out, "^given=TRUE$", all = FALSE)
})

test_that("workers that run another build of Bexil are named in a warning", {
  other <- tempfile("other-build")
  dir.create(other)
  on.exit(unlink(other, recursive = TRUE), add = TRUE)
  file.copy(find.package("Bexil"), other, recursive = TRUE)
  description <- file.path(other, "Bexil", "DESCRIPTION")
  fields <- read.dcf(description)
  fields[, "Built"] <- sub("; [0-9]{4}-[^;]*;", "; 2000-01-01 00:00:00 UTC;",
                           fields[, "Built"])
  write.dcf(fields, description)

  cl <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  parallel::clusterCall(cl, loadNamespace, "Bexil", lib.loc = other)
  set.seed(1)
  expect_warning(w_test(trees, B = 9, cl = cl),
                 "worker 1 runs another build of Bexil .*2000-01-01")
})

test_that("a stopped cluster is refused with a message saying what to do", {
  cl <- parallel::makePSOCKcluster(1)
  parallel::stopCluster(cl)
  expect_error(w_test(trees, B = 9, cl = cl),
               "can't be reached .*stopCluster\\(\\) can't be used again",
               class = "bexil_error")
})

test_that("a mirai cluster gives the doubles of one thread", {
  # tools/install-deps.sh installs mirai where it is missing.
  skip_if_not_installed("mirai")
  cl <- mirai::make_cluster(2)
  on.exit(mirai::stop_cluster(cl), add = TRUE)
  set.seed(1)
  # Rows enough for the pass to be split into several tiles of pairs.
  x <- dependent_data(1000)
  expect_identical(gamma_test(x, cl = cl), gamma_test(x, threads = 1))
  set.seed(2)
  here <- w_test(x, B = 19, threads = 1)
  set.seed(2)
  on_mirai <- w_test(x, B = 19, cl = cl)
  expect_identical(on_mirai$replicates, here$replicates)
  expect_identical(on_mirai, here)
  # Fewer shares of the pass than workers: one tile for two workers.
  small <- x[1:30, ]
  expect_identical(w_test(small, method = "gamma", cl = cl)$statistic,
                   c(W = w_stat(small, threads = 1)))
  left <- parallel::clusterEvalQ(cl, ls(Bexil:::worker_state))
  expect_identical(left, list(character(0), character(0)))
})

test_that("replicates spread over many rounds of workers are this session's, and leave the stream where it does", {
  # A progress report cuts the replicates into about 25 chunks, each shared
  # by both workers; a delay too long to reach keeps the report silent.
  withr::local_options(Bexil.progress.delay = 1e6)
  set.seed(6)
  x <- dependent_data(40)
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  parallel::clusterCall(cl, base::.libPaths, .libPaths())
  for (bandwidth in c("median", "multiscale")) {
    set.seed(2)
    here <- w_test(x, B = 99, bandwidth = bandwidth, threads = 1)
    after_here <- runif(1)
    set.seed(2)
    expect_identical(w_test(x, B = 99, bandwidth = bandwidth, cl = cl,
                            progress = TRUE), here)
    expect_identical(runif(1), after_here)
  }
  set.seed(2)
  here <- w_map(x, method = "permutation", B = 99, threads = 1)
  set.seed(2)
  expect_identical(w_map(x, method = "permutation", B = 99, cl = cl,
                         progress = TRUE), here)
})
