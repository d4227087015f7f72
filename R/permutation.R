# Permutation replicates of W. A replicate permutes the rows of every column
# but the first, each column by its own permutation. All permutations are
# drawn here, in the calling process, from the user's random number stream,
# one replicate after another and within a replicate one column after
# another; a replicate's W depends on nothing else, so the replicates, and
# with them the p-value, are the same whichever process computes them.
#
# Two ways to compute a replicate:
# - "kernel": permuting the rows of column l permutes the rows and the columns
#   of its kernel matrix K_l, so each column's kernel matrix is computed once
#   and every replicate only reindexes them. Needs about p n-by-n matrices,
#   8 p n^2 bytes, in every process that computes replicates.
# - "routine": the permuted data go through the compiled routine again, in
#   O(n p) memory, for data whose kernel matrices exceed the memory budget.

kernel_memory_budget <- function(call) {
  budget <- getOption("Bexil.kernel_memory", 2^30)
  if (!is.numeric(budget) || length(budget) != 1 || is.na(budget) ||
      budget < 0) {
    abort(paste("option Bexil.kernel_memory must be a number of bytes,",
                "0 or more; see ?w_test."), call)
  }
  budget
}

replicate_engine <- function(n, p, call) {
  if (8 * p * as.numeric(n)^2 <= kernel_memory_budget(call)) "kernel" else "routine"
}

# Row blocks of the upper triangle of an n-by-n matrix, from the diagonal
# rightwards. A kernel product is symmetric, so the sum over all ordered pairs
# is the sum over each diagonal square plus twice the sum right of it; that
# halves the work, and blocks of about 2^14 elements stay in cache.
triangle_blocks <- function(n) {
  height <- max(8L, 2^14 %/% n)
  starts <- seq(1L, n, by = height)
  lapply(starts, function(a) {
    rows <- a:min(a + height - 1L, n)
    list(rows = rows, cols = a:n, square = seq_along(rows))
  })
}

replicate_state <- function(x, kernel, engine) {
  if (engine == "routine") {
    return(list(engine = engine, x = x, kernel = kernel))
  }
  kern <- kernel_function(kernel)
  n <- nrow(x)
  K <- lapply(seq_len(ncol(x)), function(l) kern(outer(x[, l], x[, l], "-")))
  blocks <- triangle_blocks(n)
  # The first column is never permuted: its blocks are the same in every
  # replicate and are cut out once.
  for (b in seq_along(blocks)) {
    blocks[[b]]$first <- K[[1]][blocks[[b]]$rows, blocks[[b]]$cols]
  }
  list(engine = engine, n = n, K = c(list(NULL), K[-1]),
       row_means = vapply(K, rowMeans, numeric(n)),
       m3 = prod(vapply(K, mean, numeric(1))),
       blocks = blocks)
}

kernel_replicate <- function(state, perm) {
  K <- state$K
  n <- state$n
  others <- seq_along(K)[-1]

  row_product <- state$row_means[, 1]
  for (l in others) {
    row_product <- row_product * state$row_means[perm[, l - 1L], l]
  }
  m2 <- sum(row_product) / n

  total <- 0
  for (block in state$blocks) {
    rows <- block$rows
    cols <- block$cols
    product <- block$first
    for (l in others) {
      pi <- perm[, l - 1L]
      product <- product * K[[l]][pi[rows], pi[cols]]
    }
    total <- total + 2 * sum(product) - sum(product[, block$square])
  }
  m1 <- total / n^2

  n * (m1 - 2 * m2 + state$m3)
}

routine_replicate <- function(state, perm) {
  x <- state$x
  permuted <- x
  for (l in seq_len(ncol(x))[-1]) permuted[, l] <- x[perm[, l - 1L], l]
  routine_w(permuted, state$kernel)
}

# perms is a list with one n x (p - 1) matrix of row indices per replicate.
run_replicates <- function(state, perms) {
  one <- if (state$engine == "kernel") kernel_replicate else routine_replicate
  vapply(perms, function(perm) one(state, perm), numeric(1))
}

draw_permutations <- function(n, p, m) {
  lapply(seq_len(m), function(b) {
    vapply(seq_len(p - 1), function(l) sample.int(n), integer(n))
  })
}

# Replicates travel in chunks: the progress bar moves once a chunk, and at
# most about 2^22 permuted row indices are held at a time.
chunk_size <- function(n, p, B) {
  by_memory <- max(1, floor(2^22 / (n * (p - 1))))
  as.integer(min(by_memory, max(1, ceiling(B / 25))))
}

# State on worker processes, set up once per test and cleared afterwards.
worker_state <- new.env(parent = emptyenv())

worker_setup <- function(x, kernel, engine) {
  worker_state$state <- replicate_state(x, kernel, engine)
  NULL
}

worker_replicates <- function(perms) run_replicates(worker_state$state, perms)

worker_clear <- function() {
  rm(list = ls(worker_state), envir = worker_state)
  NULL
}

check_cluster <- function(cl, call) {
  if (is.null(cl) || inherits(cl, "cluster")) return(cl)
  if (!is.numeric(cl) || length(cl) != 1 || is.na(cl) || cl < 1 ||
      cl != round(cl)) {
    abort(paste("cl must be NULL (run here), a whole number of local worker",
                "processes, or a cluster made by parallel::makeCluster()."),
          call)
  }
  cl
}

# The workers of cl, started first when cl is a number, with the same
# version of Bexil loaded on each as in this session.
start_workers <- function(cl, call) {
  own <- is.numeric(cl)
  if (own) {
    cl <- parallel::makePSOCKcluster(as.integer(cl))
    # Local workers look for packages where this session does.
    parallel::clusterCall(cl, base::.libPaths, .libPaths())
  }
  loaded <- unlist(parallel::clusterCall(cl, base::requireNamespace, "Bexil",
                                         quietly = TRUE))
  versions <- rep(NA_character_, length(cl))
  if (any(loaded)) {
    versions[loaded] <- vapply(
      parallel::clusterCall(cl[loaded], utils::packageDescription, "Bexil",
                            fields = "Version"), as.character, "")
  }
  here <- as.character(utils::packageVersion("Bexil"))
  other <- loaded & versions != here
  if (!all(loaded) || any(other)) {
    if (own) parallel::stopCluster(cl)
    abort(sprintf(paste(
      "every worker needs Bexil %s, the version loaded here, installed",
      "where its R finds packages; of %d workers, %s."),
      here, length(cl), paste(c(
        if (any(!loaded)) sprintf("%d lack Bexil", sum(!loaded)),
        if (any(other)) sprintf("%d have version %s", sum(other),
                                paste(unique(versions[other]), collapse = ", "))
      ), collapse = " and ")), call)
  }
  list(cl = cl, own = own)
}

stop_workers <- function(workers) {
  if (workers$own) {
    parallel::stopCluster(workers$cl)
  } else {
    parallel::clusterCall(workers$cl, worker_clear)
  }
}

# B replicates of W for the columns of x.
permutation_replicates <- function(x, kernel, B, cl, progress, call) {
  n <- nrow(x)
  p <- ncol(x)
  engine <- replicate_engine(n, p, call)
  chunk <- chunk_size(n, p, B)

  if (is.null(cl)) {
    state <- replicate_state(x, kernel, engine)
    compute <- function(perms) run_replicates(state, perms)
  } else {
    workers <- start_workers(cl, call)
    on.exit(stop_workers(workers), add = TRUE)
    parallel::clusterCall(workers$cl, worker_setup, x, kernel, engine)
    compute <- function(perms) {
      pieces <- parallel::splitIndices(length(perms), length(workers$cl))
      pieces <- pieces[lengths(pieces) > 0]
      unlist(parallel::clusterApply(
        workers$cl, lapply(pieces, function(i) perms[i]), worker_replicates))
    }
  }

  if (progress) {
    bar <- utils::txtProgressBar(min = 0, max = B, style = 3, file = stderr())
    on.exit(close(bar), add = TRUE)
  }
  replicates <- numeric(B)
  done <- 0L
  while (done < B) {
    m <- min(chunk, B - done)
    replicates[done + seq_len(m)] <- compute(draw_permutations(n, p, m))
    done <- done + m
    if (progress) utils::setTxtProgressBar(bar, done)
  }
  replicates
}
