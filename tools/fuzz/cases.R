# Hostile R objects for the entry routines, each made from one integer seed,
# and the outcome the routines owe each one: W for a proper matrix of an
# accepted type, otherwise an R error whose message names the fault.
#
# Sourced by tools/fuzz/batch.R with `fuzz_root` set to the repository.

source(file.path(fuzz_root, "tests", "testthat", "helper-unchecked-attributes.R"))

fuzz_accepted_types <- c("double", "integer", "logical", "complex", "raw")

fuzz_routines <- list(gaussian = "TmW_Gauss_cpp", laplace = "TmW_Lap_cpp")

# An allocation larger than memory and swap together fails at once here (the
# kernel refuses obvious overcommits); the generator makes data matrices
# either small or past that bound, never in between.
fuzz_memory_bytes <- local({
  field <- function(name) {
    line <- grep(paste0("^", name, ":"), readLines("/proc/meminfo"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) * 1024
  }
  field("MemTotal") + field("SwapTotal")
})

methods::setClass("FuzzMatrix", contains = "matrix")
methods::setClass("FuzzNumeric", contains = "numeric", slots = c(note = "character"))
methods::setClass("FuzzThing", representation(a = "numeric", b = "character"))

# ---------------------------------------------------------------------------
# Values and shapes

pick <- function(...) {
  choices <- list(...)
  choices[[sample.int(length(choices), 1)]]
}

fuzz_doubles <- function(k) {
  switch(sample(c("normal", "special", "extreme", "mixed", "constant", "nan", "na", "inf"), 1),
    normal = rnorm(k, sd = 10^sample(-3:3, 1)),
    special = sample(c(NaN, NA, Inf, -Inf, 0, -0, 1), k, TRUE),
    extreme = sample(c(.Machine$double.xmax, -.Machine$double.xmax, 5e-324, -5e-324,
                       1e154, 1e-154, 2^53 + 1, -1), k, TRUE),
    mixed = ifelse(runif(k) < 0.2, sample(c(NaN, NA, Inf, -Inf), k, TRUE), rnorm(k)),
    constant = rep(rnorm(1), k),
    nan = rep(NaN, k),
    na = rep(NA_real_, k),
    inf = sample(c(Inf, -Inf), k, TRUE))
}

fuzz_values <- function(type, k) {
  switch(type,
    double = fuzz_doubles(k),
    integer = sample(c(-3L:3L, NA, .Machine$integer.max, -.Machine$integer.max), k, TRUE),
    logical = sample(c(TRUE, FALSE, NA), k, TRUE),
    complex = complex(real = fuzz_doubles(k),
                      imaginary = if (runif(1) < 0.5) rep(0, k) else fuzz_doubles(k) * (runif(k) < 0.3)),
    raw = as.raw(sample.int(256, k, TRUE) - 1L))
}

# W costs n^2 p: rows stay few hundred at most, columns go to 10^5.
fuzz_shape <- function() {
  switch(sample(c("small", "small", "small", "tall", "wide", "empty"), 1),
    small = c(sample(0:9, 1), sample(0:6, 1)),
    tall = c(sample(50:250, 1), sample(1:3, 1)),
    wide = c(sample(1:3, 1), sample(c(1000, 10000, 100000), 1)),
    empty = pick(c(0, 0), c(0, sample(c(1, 7, 100000), 1)), c(sample(c(1, 7, 300), 1), 0)))
}

# ---------------------------------------------------------------------------
# Attributes and "dim" values

fuzz_attribute_value <- function() {
  pick(letters[seq_len(sample(0:3, 1))], sample(-2:2, sample(1:3, 1), TRUE), list(1, "a"),
       new.env(), function(x) x, as.raw(1:2), NA, quote(f(y)), 1:1e6)
}

# Attributes that R lets anyone set, with values of every kind.
fuzz_add_attributes <- function(x) {
  for (i in seq_len(sample(0:3, 1))) {
    name <- sample(c("names", "dimnames", "class", "comment", "levels", "tsp", "zz"), 1)
    value <- switch(name,
      class = pick("foo", c("matrix", "array"), "table", "data.frame", "factor", "Date", "ts"),
      fuzz_attribute_value())
    x <- tryCatch({
      attr(x, name) <- value
      x
    }, error = function(e) x)
  }
  x
}

# A "dim" for an object of `len` elements: right, wrong, of another type or
# length, negative, NA, enormous, an ALTREP sequence, or no vector at all.
fuzz_dim_value <- function(len) {
  rows <- function() {
    divisors <- if (len == 0) c(0, 1, 5) else Filter(function(d) len %% d == 0, seq_len(min(len, 60)))
    sample(divisors, 1)
  }
  fitting <- function() {
    r <- rows()
    if (len == 0) as.integer(sample(list(c(r, 0), c(0, r)), 1)[[1]]) else as.integer(c(r, len / r))
  }
  switch(sample(c("fitting", "wrong", "retyped", "length", "sign", "na", "huge", "altrep", "object"), 1),
    fitting = fitting(),
    wrong = as.integer(c(sample(0:12, 1), sample(0:12, 1))),
    retyped = {
      d <- fitting()
      pick(as.double(d), as.logical(d), as.complex(d), as.character(d), as.raw(d %% 256L),
           as.list(d), as.expression(d), d + 0.5)
    },
    length = pick(integer(0), as.integer(len), c(1L, as.integer(len), 1L), c(fitting(), 1L)),
    sign = {
      d <- fitting()
      pick(-d, c(-1L, -as.integer(len)), c(-d[1], d[2]))
    },
    na = pick(c(NA_integer_, as.integer(len)), c(NA_integer_, NA_integer_), c(NaN, 1)),
    # On an empty object the two with a 0 make proper matrices, of 2^31 - 1
    # rows and no column or the other way round.
    huge = pick(c(.Machine$integer.max, .Machine$integer.max), c(65536L, 65536L),
                c(65535L, 65537L), c(.Machine$integer.max, 0L), c(0L, .Machine$integer.max),
                c(1L, .Machine$integer.max)),
    altrep = pick(seq_len(2), {
      d <- fitting()
      if (d[2] == d[1] + 1L) d[1]:d[2] else d
    }, seq_len(3e9), 2:3),
    object = pick(list2env(list(a = 1, b = 2)), function(x) x, pairlist(1L, 2L), quote(f(x)),
                  as.name("dim"), methods::new("FuzzThing", a = 1), methods::new("externalptr")))
}

# R marks its compact sequences immutable, so giving one a "dim" copies it.
# Done to a local variable of byte-compiled code (the JIT compiles every
# function here) the copy is an expanded vector, gigabytes for the huge
# sequences; done to a function's argument it is a wrapper around the
# sequence, which stays compact.
with_dim <- function(x, dim) {
  dim(x) <- dim
  x
}

fuzz_set_unchecked_dim <- function(x, len) {
  dim <- fuzz_dim_value(len)
  tryCatch(with_unchecked_attributes(x, dim = dim), error = function(e) x)
}

# ---------------------------------------------------------------------------
# Recipes. Each gives the object `x`, its length as R's C code measures it,
# and for an accepted type the plain vector of its values (`base`).

recipe_proper_matrix <- function() {
  shape <- fuzz_shape()
  type <- sample(fuzz_accepted_types, 1)
  base <- fuzz_values(type, prod(shape))
  x <- base
  dim(x) <- shape
  x <- fuzz_add_attributes(x)
  if (runif(1) < 0.15) x <- tryCatch(methods::new("FuzzMatrix", x), error = function(e) x)
  if (runif(1) < 0.2) x <- tryCatch(with_unchecked_attributes(x, dimnames = fuzz_attribute_value()),
                                    error = function(e) x)
  list(x = x, length = length(base), base = base)
}

recipe_altrep_matrix <- function() {
  shape <- fuzz_shape()
  len <- prod(shape)
  base <- switch(sample(c("up", "down", "beyond_int"), 1),
    up = seq_len(len),
    down = if (len > 0) (len + 5L):6L else integer(0),
    beyond_int = if (len > 0) (2^31):(2^31 + len - 1) else double(0))
  x <- if (runif(1) < 0.7) with_dim(base, shape) else fuzz_set_unchecked_dim(base, len)
  list(x = x, length = len, base = base)
}

# Sequences that need no memory until read: their data matrices are past
# Armadillo's 32-bit indices, past the machine's memory, or their "dim"
# disagrees with a length beyond 2^31.
recipe_huge_altrep <- function() {
  kind <- sample(c("past_indices", "past_memory", "long_mismatch"), 1)
  if (kind == "past_memory" && fuzz_memory_bytes >= 65535 * 65536 * 8) kind <- "past_indices"
  x <- switch(kind,
    past_indices = with_dim(seq_len(6e9), pick(c(3L, 2e9L), c(2e9L, 3L))),
    past_memory = with_dim(seq_len(65535 * 65536), pick(c(65535L, 65536L), c(65536L, 65535L))),
    long_mismatch = with_unchecked_attributes(seq_len(3e9),
                                              dim = pick(c(2L, 3L), c(65535L, 65536L), c(1L, 1L))))
  list(x = x, length = length(x), base = NULL)
}

recipe_unchecked_dim <- function() {
  len <- sample(c(0:12, 30, 1000), 1)
  type <- sample(c(fuzz_accepted_types, "character", "list"), 1)
  base <- switch(type,
    character = as.character(seq_len(len)),
    list = as.list(seq_len(len)),
    fuzz_values(type, len))
  x <- fuzz_set_unchecked_dim(fuzz_add_attributes(base), len)
  list(x = x, length = len, base = if (type %in% fuzz_accepted_types) base)
}

# Objects of every type R has, with or without attributes and a "dim".
recipe_any_object <- function() {
  made <- switch(sample(c("null", "symbol", "pairlist", "closure", "environment", "special",
                          "builtin", "language", "dots", "expression", "bytecode",
                          "externalptr", "weakref", "s4", "s4_numeric", "character", "list",
                          "vector", "array1", "array3", "data.frame", "factor", "date",
                          "posixlt", "formula", "table2", "ts"), 1),
    null = NULL,
    symbol = as.name(sample(c("x", "dim", "..."), 1)),
    pairlist = pairlist(a = 1, 2, b = "c"),
    closure = function(x, y = 2) x + y,
    environment = list2env(list(a = 1, b = 2, c = 3)),
    special = quote,
    builtin = sum,
    language = quote(f(x, 1)),
    dots = (function(...) get("..."))(1, "a", NULL),
    expression = expression(1, a + b),
    bytecode = compiler::compile(quote(1 + 1)),
    externalptr = getNativeSymbolInfo(fuzz_routines$gaussian, "Bexil")$address,
    weakref = fuzz_weakref(),
    s4 = methods::new("FuzzThing", a = c(1, 2), b = "b"),
    s4_numeric = methods::new("FuzzNumeric", c(1, 2, 3, 4), note = "n"),
    character = matrix(letters[1:6], 2),
    list = matrix(as.list(1:6), 3),
    vector = fuzz_values(sample(fuzz_accepted_types, 1), sample(0:10, 1)),
    array1 = array(fuzz_values("double", 4), 4),
    array3 = array(fuzz_values(sample(fuzz_accepted_types, 1), 8), c(2, 2, 2)),
    data.frame = data.frame(a = 1:3, b = c(0.5, 1, 2)),
    factor = structure(factor(c("a", "b", "a", "c")), dim = c(2L, 2L)),
    date = structure(as.Date("2020-01-01") + 0:5, dim = c(3L, 2L)),
    posixlt = as.POSIXlt("2020-01-01 10:00:00", tz = "UTC"),
    formula = y ~ x + z,
    table2 = table(c(1, 1, 2), c("a", "b", "b")),
    ts = ts(matrix(1:6, 3)))
  x <- made
  base <- if (typeof(x) %in% fuzz_accepted_types) fuzz_plain(x)
  len <- fuzz_length(x)
  if (!typeof(x) %in% c("NULL", "symbol", "special", "builtin", "weakref") && runif(1) < 0.5) {
    x <- if (runif(1) < 0.5) fuzz_set_unchecked_dim(x, len) else fuzz_add_attributes(x)
  }
  list(x = x, length = len, base = base)
}

# A weak reference, which no R function returns: read from a serialization
# whose only item is one.
fuzz_weakref <- function() {
  header <- serialize(NULL, NULL, xdr = TRUE, version = 3)
  unserialize(c(header[seq_len(length(header) - 4)], writeBin(23L, raw(), endian = "big")))
}

# The values of an accepted-type object without its attributes, as R's C code
# sees them (no method dispatch).
fuzz_plain <- function(x) {
  if (isS4(x)) x <- methods::S3Part(x, strictS3 = TRUE)
  attributes(x) <- NULL
  x
}

# The length R's C code gives the object (Rf_xlength): length() without
# dispatch on a class.
fuzz_length <- function(x) {
  if (is.environment(x)) return(length(x))
  if (is.object(x) && typeof(x) %in% c(fuzz_accepted_types, "character", "list")) return(length(fuzz_plain(x)))
  length(x)
}

fuzz_recipes <- list(
  proper_matrix = recipe_proper_matrix,
  altrep_matrix = recipe_altrep_matrix,
  huge_altrep = recipe_huge_altrep,
  unchecked_dim = recipe_unchecked_dim,
  any_object = recipe_any_object)
fuzz_recipe_weights <- c(30, 10, 3, 30, 27)

fuzz_case <- function(seed) {
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  recipe <- sample(names(fuzz_recipes), 1, prob = fuzz_recipe_weights)
  case <- fuzz_recipes[[recipe]]()
  case$seed <- seed
  case$recipe <- recipe
  # How the caller treats R's coercion warning (complex values with
  # imaginary parts): muffled, made an error by warn = 2, or answered by a
  # calling handler that stops.
  case$mode <- sample(c("quiet", "warn2", "handler"), 1)
  case
}

# ---------------------------------------------------------------------------
# The outcome owed, and the check of what the routines did

under_mode <- function(mode, expr) {
  switch(mode,
    quiet = withCallingHandlers(expr, warning = function(w) invokeRestart("muffleWarning")),
    warn2 = {
      old <- options(warn = 2)
      on.exit(options(old))
      expr
    },
    handler = withCallingHandlers(expr, warning = function(w) {
      stop("refused by the caller: ", conditionMessage(w), call. = FALSE)
    }))
}

# `message` is a pattern for the refusal's message, or with `exact` the
# message itself.
refusal <- function(reason, message, exact = FALSE) {
  list(accept = FALSE, reason = reason, message = message, exact = exact)
}

# The checks of the conversion, in the order it makes them.
fuzz_expected <- function(case) {
  x <- case$x
  dim <- attr(x, "dim", exact = TRUE)
  if (is.null(dim) || length(dim) != 2) return(refusal("not a matrix", "^Not a matrix\\.$"))
  proper <- typeof(dim) == "integer" && !anyNA(dim) && all(dim >= 0) &&
    prod(as.double(dim)) == case$length
  if (!proper) return(refusal("malformed", "^malformed matrix: its \"dim\" attribute \\(.*\\) does not describe its [0-9]+ elements"))
  size <- prod(as.double(dim))
  if (size > 2^32 - 1) {
    return(refusal("too large", "^Mat::init\\(\\): requested size is too large; suggest to enable ARMA_64BIT_WORD$"))
  }
  if (size * 8 > fuzz_memory_bytes) return(refusal("no memory", "^std::bad_alloc$"))
  if (!typeof(x) %in% fuzz_accepted_types) {
    return(refusal("incompatible", paste0("^Not compatible with requested type: \\[type=",
                                          gsub(".", "\\.", typeof(x), fixed = TRUE),
                                          "; target=double\\]\\.$")))
  }
  values <- tryCatch(list(under_mode(case$mode, as.double(case$base))), error = function(e) e)
  if (inherits(values, "error")) {
    return(refusal("coercion error", conditionMessage(values), exact = TRUE))
  }
  list(accept = TRUE, reason = "accepted", values = values[[1]], dim = dim)
}

message_fits <- function(message, expected) {
  if (expected$exact) identical(message, expected$message) else grepl(expected$message, message)
}

fuzz_call <- function(routine, x, mode) {
  tryCatch(list(value = under_mode(mode, .Call(routine, x))),
           error = function(e) list(error = conditionMessage(e)))
}

# Faults found by the fuzzer that cannot be mended at once, each a predicate
# on the expected outcome: the fuzzer steps around the cases that reach them,
# counts them in its summary, and keeps a seed of each in regressions.tsv.
# An entry goes with the fix of its fault.
fuzz_known_faults <- list()

# "pass" or what went wrong, for one case and both routines.
fuzz_check <- function(case) {
  expected <- fuzz_expected(case)
  for (fault in names(fuzz_known_faults)) {
    if (fuzz_known_faults[[fault]](expected)) {
      return(list(outcome = expected$reason, type = typeof(case$x), status = "known fault", detail = fault))
    }
  }
  problems <- character(0)
  for (kernel in names(fuzz_routines)) {
    routine <- getNativeSymbolInfo(fuzz_routines[[kernel]], "Bexil")
    got <- fuzz_call(routine, case$x, case$mode)
    problem <- if (expected$accept) {
      if (!is.null(got$error)) {
        paste("refused a proper matrix:", got$error)
      } else {
        reference <- .Call(routine, matrix(expected$values, expected$dim[1], expected$dim[2]))
        if (!is.list(got$value) || !identical(names(got$value), "W") ||
            !is.double(got$value$W) || length(got$value$W) != 1 || !is.null(attributes(got$value$W))) {
          "returned something other than list(W = <double>)"
        } else if (!identical(got$value$W, reference$W)) {
          sprintf("W %s differs from %s for the same values as a double matrix",
                  format(got$value$W, digits = 17), format(reference$W, digits = 17))
        }
      }
    } else if (is.null(got$error)) {
      paste("returned a value instead of refusing:", expected$reason)
    } else if (!nzchar(got$error)) {
      paste("refused with an empty message:", expected$reason)
    } else if (!message_fits(got$error, expected)) {
      sprintf("refused with \"%s\", not the %s refusal", got$error, expected$reason)
    }
    if (length(problem) > 0) problems <- c(problems, paste0(kernel, ": ", problem))
  }
  list(outcome = expected$reason, type = typeof(case$x),
       status = if (length(problems) == 0) "pass" else "fail",
       detail = paste(problems, collapse = "; "))
}
