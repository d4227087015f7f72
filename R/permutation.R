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

run_replicates <- function(scaled, sizes, kernel, base, perms, threads) {
  .Call(w_replicates_cpp, scaled, sizes, kernel, base, perms, threads)
}

# Replicates travel in chunks of at most about 2^22 permuted row indices;
# to workers with a progress bar, in about 25 chunks, so that it moves (the
# compiled code reports its own progress as it goes).
chunk_size <- function(n, n_variables, B, progress) {
  by_memory <- max(1, floor(2^22 / (n * (n_variables - 1))))
  as.integer(if (progress) min(by_memory, max(1, ceiling(B / 25)))
             else by_memory)
}

# What a worker needs for its share of a pass or of the replicates, as
# worker functions take it (`data`). Workers that w_test() starts share this
# machine's threads; a given cluster's workers each take their own machine's
# default (threads NULL). On a cluster whose nodes are each one process for
# good (parallel's socket and fork clusters) the data go to each worker once,
# are held there until stop_workers(), and `data` is only a token that names
# them. The nodes of other clusters are not tied to one process (mirai's
# hand each call to whichever of its processes is free), so data kept on
# "worker 1" could be missing, or left from another test, when the next call
# comes: there the data go with every piece of work.
worker_data <- function(workers, call, threads, scaled, sizes, kernel, ...) {
  data <- list(scaled = scaled, sizes = sizes, kernel = kernel,
               threads = if (workers$own) max(1L, threads %/% length(workers$cl)),
               ...)
  if (!workers$pinned) return(data)
  # Named without drawing from the random number stream, which the
  # permutations use.
  held_count$n <- held_count$n + 1
  token <- structure(list(host = Sys.info()[["nodename"]],
                          pid = Sys.getpid(), count = held_count$n,
                          time = proc.time()[["elapsed"]]),
                     class = "bexil_held_data")
  on_workers(workers, call,
             parallel::clusterCall(workers$cl, worker_hold, token, data))
  token
}

held_count <- new.env(parent = emptyenv())
held_count$n <- 0

# Whether every node of cl is one process for the life of the cluster.
pinned_nodes <- function(cl) {
  all(vapply(cl, inherits, logical(1), c("SOCKnode", "SOCK0node")))
}

# Run on a worker: the data of worker_data() held, with no sums yet, in place
# of any held before.
worker_hold <- function(token, data) {
  worker_clear()
  worker_state$token <- token
  worker_state$data <- data
  NULL
}

# Run on a worker: the data that `data` names, or `data` itself.
worker_held <- function(data) {
  if (!inherits(data, "bexil_held_data")) return(data)
  if (!identical(worker_state$token, data)) {
    stop("this worker does not hold the data of this computation")
  }
  worker_state$data
}

# The data on worker processes of pinned clusters.
worker_state <- new.env(parent = emptyenv())

worker_clear <- function() {
  rm(list = ls(worker_state), envir = worker_state)
  NULL
}

# Run on a worker: the number of threads it computes on.
worker_threads <- function(data) session_threads(worker_held(data)$threads, NULL)

# Run on a worker: the exact sums of the given tiles of a pass, by
# tile_sums(held data, tiles, threads, start). Where the data are held, the
# sums are too, added to those of the worker's earlier tiles, until
# worker_take_sums(); otherwise they are returned.
worker_sums <- function(data, tiles, tile_sums) {
  held <- worker_held(data)
  keep <- inherits(data, "bexil_held_data")
  sums <- tile_sums(held, as.integer(tiles), worker_threads(data),
                    if (keep) worker_state$sums)
  if (!keep) return(sums)
  worker_state$sums <- sums
  NULL
}

worker_take_sums <- function() {
  sums <- worker_state$sums
  worker_state$sums <- NULL
  sums
}

# Run on a worker: worker_sums() of the tiles of a pass of the engine, with
# the gamma moments' sums when `moments`.
worker_tile_sums <- function(tiles, data, moments) {
  worker_sums(data, tiles, function(held, tiles, threads, start) {
    .Call(w_tile_sums_cpp, held$scaled, held$sizes, held$kernel, tiles,
          moments, threads, start)
  })
}

# The same for the tiles of a map's pass.
worker_map_tile_sums <- function(tiles, data, against_last) {
  worker_sums(data, tiles, function(held, tiles, threads, start) {
    .Call(w_map_tile_sums_cpp, held$scaled, held$sizes, held$kernel,
          against_last, tiles, threads, start)
  })
}

# Run on a worker: replicates of W for the permutations given, from the
# pass's base in `data`.
worker_replicates <- function(perms, data) {
  held <- worker_held(data)
  run_replicates(held$scaled, held$sizes, held$kernel, held$base, perms,
                 worker_threads(data))
}

# The same for a map.
worker_map_replicates <- function(perms, data, against_last) {
  held <- worker_held(data)
  .Call(w_map_replicates_cpp, held$scaled, held$sizes, held$kernel,
        against_last, held$base, perms, NULL, worker_threads(data))
}

# Evaluates `work` on the workers; a worker that died or can't be reached
# gives an error that says so, rather than parallel's read error. An
# interrupt while workers compute would leave their answers for the next
# call on the cluster to read in place of its own: before the interrupt goes
# on, they are read and dropped (drain_workers()).
on_workers <- function(workers, call, work) {
  tryCatch(
    withCallingHandlers(work, interrupt = function(e) drain_workers(workers)),
    error = function(e) {
      if (!grepl("connection|unserialize|socket", conditionMessage(e))) stop(e)
      abort(sprintf(paste(
        "a worker of cl stopped or can't be reached (%s). Check the",
        "machines of the cluster, start it anew with parallel::makeCluster(),",
        "or run here with cl = NULL."), conditionMessage(e)), call)
    })
}

# Reads and drops the answers that the workers of a socket cluster (as
# makeCluster() makes by default) still owe after an interrupt; other kinds
# of cluster are left as they are. A worker owes at most one answer, since
# every call on the cluster gives each worker one piece of work at a time
# and reads its answer before the next, but which workers owe one is not
# known: each is asked to echo a token, and a worker that answers with
# something else has given its owed answer and still owes the token, which
# is read from its connection. However long the workers still compute, no
# answer is left behind.
drain_workers <- function(workers) {
  connections <- lapply(workers$cl, function(node) node$con)
  if (!all(vapply(connections, inherits, logical(1), "sockconn"))) return()
  token <- c(bexil_drain = Sys.getpid() + proc.time()[["elapsed"]])
  answers <- tryCatch(parallel::clusterCall(workers$cl, identity, token),
                      error = function(e) NULL)
  if (is.null(answers)) return()
  for (i in seq_along(answers)) {
    if (!identical(answers[[i]], token)) unserialize(connections[[i]])
  }
}

# Local workers beyond one per core only take turns, and each holds one of
# R's limited connections.
check_cluster <- function(cl, call) {
  if (is.null(cl)) return(cl)
  if (inherits(cl, "cluster")) {
    if (length(cl) == 0) {
      abort(paste("cl is a cluster with no workers; make one with",
                  "parallel::makeCluster(2), or give cl as a number of",
                  "workers or NULL."), call)
    }
    return(cl)
  }
  most <- max(2L, machine_cores(), na.rm = TRUE)
  if (!is.numeric(cl) || length(cl) != 1 || !is.finite(cl) || cl < 1 ||
      cl != round(cl) || cl > most) {
    abort(sprintf(paste(
      "cl must be NULL (run here), a whole number of local worker processes",
      "from 1 to %d (one per core of this machine at most), or a cluster",
      "made by parallel::makeCluster() or mirai::make_cluster(); it is %s."),
      most, shown_value(cl)),
      call)
  }
  cl
}

# Run on each worker: load Bexil, from this session's library directory when
# the worker has one of that name, and say which copy it loaded. Workers that
# w_test() starts also take this session's library paths first, so that they
# find what it finds. Its environment is the base environment, so that it
# travels to workers that lack Bexil without pulling its namespace along.
worker_load_bexil <- function(paths, library_dir) {
  if (!is.null(paths)) .libPaths(paths)
  here <- if (dir.exists(file.path(library_dir, "Bexil"))) library_dir
  loaded <- tryCatch({
    loadNamespace("Bexil", lib.loc = c(here, .libPaths()))
    TRUE
  }, error = function(e) FALSE)
  if (!loaded) return(NULL)
  path <- getNamespaceInfo("Bexil", "path")
  description <- read.dcf(file.path(path, "DESCRIPTION"),
                          fields = c("Version", "Built"))
  c(path = path, version = unname(description[1, "Version"]),
    built = unname(description[1, "Built"]))
}
environment(worker_load_bexil) <- baseenv()

# The copy of Bexil loaded in this session, as worker_load_bexil() describes
# it.
session_bexil <- function() {
  path <- getNamespaceInfo("Bexil", "path")
  description <- read.dcf(file.path(path, "DESCRIPTION"),
                          fields = c("Version", "Built"))
  c(path = path, version = unname(description[1, "Version"]),
    built = unname(description[1, "Built"]))
}

# The workers of cl, started first when cl is a number, each with Bexil
# loaded: the very copy loaded here on workers that w_test() starts, and on a
# given cluster the same version, with a warning for workers whose build
# differs from this session's (another installation, whose compiled code may
# differ in the last bits of W).
start_workers <- function(cl, call) {
  own <- is.numeric(cl)
  if (own) cl <- parallel::makePSOCKcluster(as.integer(cl))
  here <- session_bexil()
  # An interrupt while the workers load Bexil would leave their answers
  # unread, for the next call on the cluster to take for its own: they are
  # read and dropped first, as in on_workers().
  found <- tryCatch(
    withCallingHandlers(
      parallel::clusterCall(cl, worker_load_bexil,
                            if (own) .libPaths(), dirname(here[["path"]])),
      interrupt = function(e) drain_workers(list(cl = cl))),
    error = function(e) e)
  if (inherits(found, "error")) {
    if (own) try(parallel::stopCluster(cl), silent = TRUE)
    abort(sprintf(paste(
      "the workers of cl can't be reached (%s). A cluster stopped with",
      "parallel::stopCluster() can't be used again: make a new one with",
      "parallel::makeCluster(), or give cl as a number of workers."),
      conditionMessage(found)), call)
  }
  lacking <- vapply(found, is.null, logical(1))
  versions <- vapply(found, function(f) if (is.null(f)) NA_character_
                     else f[["version"]], "")
  other <- !lacking & versions != here[["version"]]
  if (any(lacking) || any(other)) {
    if (own) parallel::stopCluster(cl)
    abort(sprintf(paste(
      "every worker needs Bexil %s, the version loaded here, installed",
      "where its R finds packages; of %d workers, %s."),
      here[["version"]], length(cl), paste(c(
        if (any(lacking)) sprintf("%d lack Bexil", sum(lacking)),
        if (any(other)) sprintf("%d have version %s", sum(other),
                                paste(unique(versions[other]), collapse = ", "))
      ), collapse = " and ")), call)
  }
  builds <- vapply(found, function(f) f[["built"]], "")
  differ <- which(builds != here[["built"]])
  if (length(differ) > 0) {
    paths <- vapply(found[differ], function(f) f[["path"]], "")
    warning(simpleWarning(sprintf(paste(
      "worker%s %s run%s another build of Bexil %s than this session",
      "(%s, built %s): %s. Replicates may differ in their last bits; install",
      "the same build everywhere for identical results."),
      if (length(differ) > 1) "s" else "", paste(differ, collapse = ", "),
      if (length(differ) > 1) "" else "s", here[["version"]], here[["path"]],
      here[["built"]], paste(unique(sprintf("%s, built %s", paths,
                                            builds[differ])),
                             collapse = "; ")), call))
  }
  list(cl = cl, own = own, pinned = pinned_nodes(cl))
}

stop_workers <- function(workers) {
  if (workers$own) {
    parallel::stopCluster(workers$cl)
  } else if (workers$pinned) {
    on_workers(workers, NULL, parallel::clusterCall(workers$cl, worker_clear))
  }
}

# B replicates of W for prepared variables, from the base of one engine pass
# over them, whatever the number of chunks, here or on the workers that
# start_workers() gave.
permutation_replicates <- function(prepared, base, B, workers, threads,
                                   progress, call) {
  kernel <- prepared$engine_kernel
  n <- nrow(prepared$scaled)
  n_variables <- length(prepared$sizes)
  chunk <- chunk_size(n, n_variables, B, progress && !is.null(workers))
  shown <- progress_start(B, "permutation replicates",
                          progress && !is.null(workers))

  if (is.null(workers)) {
    # The permutations are drawn by the compiled code, from the same stream
    # and in the same order, while its threads compute; it reports the
    # progress of the whole run.
    compute <- function(m, done) {
      .Call(w_drawn_replicates_cpp, prepared$scaled, prepared$sizes, kernel,
            base, as.integer(m), threads,
            progress_argument(progress, done, B,
                              proc.time()[["elapsed"]] - shown$started))
    }
  } else {
    data <- worker_data(workers, call, threads, prepared$scaled,
                        prepared$sizes, kernel, base = base)
    chunk <- worker_chunk(chunk, length(workers$cl),
                          pair_column_seconds * n^2 / 2 * ncol(prepared$scaled))
    compute <- function(m, done) {
      unlist(replicates_on_workers(workers, call, n, n_variables, m,
                                   worker_replicates, data))
    }
  }

  unlist(replicates_in_chunks(B, chunk, shown, compute))
}

# The replicates of a run, B in all, in chunks of at most `chunk`, so that
# an interrupt and the progress report (`shown`, from progress_start()) come
# between them: compute(m, done) gives the next m, after `done`. The
# chunks' results, in order.
replicates_in_chunks <- function(B, chunk, shown, compute) {
  parts <- vector("list", ceiling(B / chunk))
  done <- 0L
  for (i in seq_along(parts)) {
    m <- min(chunk, B - done)
    parts[[i]] <- compute(m, done)
    done <- done + m
    progress_update(shown, done)
  }
  parts
}

# A chunk of replicates for k workers, each replicate taking about
# `replicate_seconds`: about a second of work for each worker at a time, so
# that an interrupt comes soon, and at most `chunk`.
worker_chunk <- function(chunk, k, replicate_seconds) {
  as.integer(min(chunk, max(k, floor(k / replicate_seconds))))
}

# The next m replicates on the workers: their permutations drawn here, as
# draw_permutations() draws them for n rows and n_variables variables, and
# handed out replicate by replicate, in order, to worker_fn(perms, ...) on
# the workers. The workers' answers, in replicate order.
replicates_on_workers <- function(workers, call, n, n_variables, m,
                                  worker_fn, ...) {
  perms <- draw_permutations(n, n_variables, m)
  per_replicate <- n_variables - 1
  pieces <- parallel::splitIndices(m, length(workers$cl))
  pieces <- pieces[lengths(pieces) > 0]
  on_workers(workers, call,
    parallel::clusterApply(workers$cl, lapply(pieces, function(b) {
      columns <- rep((b - 1) * per_replicate, each = per_replicate) +
        seq_len(per_replicate)
      perms[, columns, drop = FALSE]
    }), worker_fn, ...))
}
