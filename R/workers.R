# Work spread over workers, the processes of a cluster (`cl`), or done here
# on threads, behind one call each: a pass over the pairs of rows
# (run_pass()), in tiles whose exact sums are joined here, and permutation
# replicates (run_replicates()), whose permutations are drawn here, from the
# user's random number stream, in the order of a run here. Neither the
# tiles nor the chunks change a double: a pass's exact sums add up to the
# same W in any order, and a replicate depends on its permutations alone.
# The compiled routines are named by calls of them on the variables
# (`scaled`, `sizes`, `kernel` and what else the work holds), so that a
# worker runs any of them with one function (worker_run()).

# Seconds of compiled work per pair of rows and column, on one thread: the
# Gaussian kernel's speed measured on the development machine, rounded up.
pair_column_seconds <- 4e-9

# The seconds, on one thread, of work over `pairs` pairs of rows that costs
# `weight` columns per pair.
pair_seconds <- function(pairs, weight) pair_column_seconds * pairs * weight

# How a round of work in pieces of `seconds` each (on one thread) is split
# among workers with `threads` threads each: the pieces of each worker,
# about half a second of work for every one of its threads, or one piece
# when a piece takes longer, so that an interrupt, which waits for the round
# to end (see on_workers()), comes soon; the round cut down to at most
# `most` pieces, shared alike.
worker_shares <- function(seconds, threads, most = Inf) {
  shares <- threads * max(1, floor(0.5 / seconds))
  if (sum(shares) > most) shares <- pmax(1, floor(shares * most / sum(shares)))
  shares
}

# The pieces after `done` of a round of `shares` (worker_shares()), up to
# `total`, one vector of piece numbers for each worker that gets any.
# clusterApply() hands fewer vectors than workers to the first workers; the
# cluster itself is never subset, since only parallel's own clusters keep
# their class when subset (a mirai cluster becomes a plain list).
share_pieces <- function(done, total, shares) {
  ends <- pmin(done + cumsum(shares), total)
  starts <- c(done, ends[-length(ends)]) + 1
  some <- starts <= ends
  Map(function(from, to) seq(as.integer(from), as.integer(to)), starts[some],
      ends[some])
}

# Evaluates a call of a compiled routine (see the top of this file) on
# `values`, the variables and what the call takes besides.
call_routine <- function(routine, values) eval(routine, values, topenv())

# One pass of the engine over the pairs of rows of prepared variables:
# `here`, a call of its routine on this process's `threads` with `progress`
# (progress_argument()); with workers (start_workers()), `tile` for each
# worker's tiles (`piece`), adding to the sums it holds (`start`), round
# after round, and `join` of their exact sums (`parts`), which add up here
# to the very doubles of `here`. `weight` is the work per pair of rows, in
# columns. With `progress` the pass reports the share of it done as it goes.
run_pass <- function(prepared, here, tile, join, weight, workers, threads,
                     call, progress) {
  variables <- list(scaled = prepared$scaled, sizes = prepared$sizes,
                    kernel = prepared$engine_kernel)
  if (is.null(workers)) {
    return(call_routine(here, c(variables, list(
      threads = threads, progress = progress_argument(progress)))))
  }
  n <- nrow(prepared$scaled)
  blocks <- length(.Call(w_blocks_cpp, as.numeric(n))) - 1
  tiles <- blocks * (blocks + 1) / 2
  shared <- worker_data(workers, call, threads, variables)
  shares <- worker_shares(pair_seconds((n / blocks)^2, weight), shared$threads)
  shown <- progress_start(tiles, "tiles of pairs of rows", progress)
  total <- NULL
  done <- 0
  while (done < tiles) {
    pieces <- share_pieces(done, tiles, shares)
    total <- add_sums(total, on_workers(workers, call, parallel::clusterApply(
      workers$cl, pieces, worker_run, shared$data, tile, TRUE)))
    done <- done + sum(lengths(pieces))
    progress_update(shown, done)
  }
  if (workers$pinned) {
    total <- add_sums(total, on_workers(workers, call, parallel::clusterCall(
      workers$cl, worker_take_sums)))
  }
  call_routine(join, c(variables, list(parts = list(total))))
}

# The total of exact sums and the workers' parts, NULL for a worker that
# keeps its own.
add_sums <- function(total, parts) {
  for (part in parts) {
    if (is.null(part)) next
    total <- if (is.null(total)) part else .Call(w_add_sums_cpp, total, part)
  }
  total
}

# B replicates of W for `variables` (scaled, sizes and kernel as the engine
# takes them, and the base or bases the replicates start from), each
# permuting the rows of every variable but the first of `n_variables`
# (draw_permutations()), in chunks, so that an interrupt and the progress
# report (`what`) come between them. Here, `here` gives the next `m` on
# `threads`, its routine drawing the permutations from the same stream in
# the same order, and with `reports` reporting the progress of the whole
# run itself (`progress`); on workers, the permutations are drawn here and
# `there` gives the replicates of those in `piece`, every replicate costing
# about `weight` columns per pair of rows. bind() joins a chunk's parts, in
# replicate order, and keep() makes of a chunk what the caller keeps. The
# chunks, in order.
run_replicates <- function(variables, n_variables, B, here, there, bind,
                           weight, workers, threads, call, progress, what,
                           reports = FALSE, keep = identity) {
  n <- nrow(variables$scaled)
  shown <- progress_start(B, what, progress && !(reports && is.null(workers)))
  chunk <- chunk_size(n, n_variables, B, shown$on)
  if (is.null(workers)) {
    compute <- function(m, done) {
      call_routine(here, c(variables, list(
        m = as.integer(m), threads = threads,
        progress = progress_argument(progress && reports, done, B,
                                     proc.time()[["elapsed"]] - shown$started))))
    }
  } else {
    shared <- worker_data(workers, call, threads, variables)
    shares <- worker_shares(pair_seconds(n^2 / 2, weight), shared$threads,
                            chunk)
    chunk <- sum(shares)
    per_replicate <- n_variables - 1
    compute <- function(m, done) {
      perms <- draw_permutations(n, n_variables, m)
      pieces <- lapply(share_pieces(0, m, shares), function(b) {
        columns <- rep((b - 1) * per_replicate, each = per_replicate) +
          seq_len(per_replicate)
        perms[, columns, drop = FALSE]
      })
      do.call(bind, on_workers(workers, call, parallel::clusterApply(
        workers$cl, pieces, worker_run, shared$data, there)))
    }
  }
  parts <- vector("list", ceiling(B / chunk))
  done <- 0L
  for (i in seq_along(parts)) {
    m <- min(chunk, B - done)
    parts[[i]] <- keep(compute(m, done))
    done <- done + m
    progress_update(shown, done)
  }
  parts
}

# Replicates travel in chunks of at most about 2^22 permuted row indices;
# with a progress bar, in about 25 chunks, so that it moves (a routine that
# reports its own progress does so as it goes).
chunk_size <- function(n, n_variables, B, progress) {
  by_memory <- max(1, floor(2^22 / (n * (n_variables - 1))))
  as.integer(if (progress) min(by_memory, max(1, ceiling(B / 25)))
             else by_memory)
}

# What workers need for their share of a pass or of replicates (`data`, as
# worker_run() takes it), and the threads of each. Workers that w_test()
# starts share this machine's threads; a given cluster's workers each take
# their own machine's default (threads NULL). On a cluster whose nodes are
# each one process for good (parallel's socket and fork clusters) the data
# go to each worker once, are held there until stop_workers(), and `data`
# is only a token that names them. The nodes of other clusters are not tied
# to one process (mirai's hand each call to whichever of its processes is
# free), so data kept on "worker 1" could be missing, or left from another
# test, when the next call comes: there the data go with every piece of
# work.
worker_data <- function(workers, call, threads, variables) {
  data <- c(variables, list(
    threads = if (workers$own) max(1L, threads %/% length(workers$cl))))
  if (workers$pinned) {
    # Named without drawing from the random number stream, which the
    # permutations use.
    held_count$n <- held_count$n + 1
    token <- structure(list(host = Sys.info()[["nodename"]],
                            pid = Sys.getpid(), count = held_count$n,
                            time = proc.time()[["elapsed"]]),
                       class = "bexil_held_data")
    on_workers(workers, call,
               parallel::clusterCall(workers$cl, worker_hold, token, data))
    data <- token
  }
  list(data = data, threads = unlist(on_workers(workers, call,
    parallel::clusterCall(workers$cl, worker_threads, data))))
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

# Run on a worker: `routine` (see the top of this file) on the data that
# `data` names, with `piece`, its share of the work. The sums of tiles
# (`sums`) are kept where the data are held, added to those of the worker's
# earlier tiles (`start`), until worker_take_sums(); everything else is
# returned.
worker_run <- function(piece, data, routine, sums = FALSE) {
  values <- worker_held(data)
  values$threads <- worker_threads(data)
  keep <- sums && inherits(data, "bexil_held_data")
  values <- c(values, list(piece = piece, start = if (keep) worker_state$sums))
  result <- call_routine(routine, values)
  if (!keep) return(result)
  worker_state$sums <- result
  NULL
}

worker_take_sums <- function() {
  sums <- worker_state$sums
  worker_state$sums <- NULL
  sums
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
# differ in the last bits of W). NULL, for work here, when cl is NULL.
start_workers <- function(cl, call) {
  if (is.null(cl)) return(NULL)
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
  if (is.null(workers)) return()
  if (workers$own) {
    parallel::stopCluster(workers$cl)
  } else if (workers$pinned) {
    on_workers(workers, NULL, parallel::clusterCall(workers$cl, worker_clear))
  }
}

