# The package has two shared libraries: Bexil registers the two exact
# routines and nothing else, BexilEngine every other routine that the R code
# calls, in its one table (src/engine/registration.cpp), from which the
# namespace's bindings are made when the package loads. Dynamic lookup is off
# in both, so a name resolves only in its own library's table.
registered_arities <- function(library) {
  calls <- getDLLRegisteredRoutines(library)$.Call
  vapply(calls, function(r) r$numParameters, integer(1))
}
tables <- list(Bexil = registered_arities("Bexil"),
               BexilEngine = registered_arities("BexilEngine"))

test_that("Bexil registers exactly the two exact routines, and neither library anything but .Call routines", {
  exact <- tables$Bexil
  expect_identical(exact[order(names(exact))], c(TmW_Gauss_cpp = 1L, TmW_Lap_cpp = 1L))
  expect_gt(length(tables$BexilEngine), 0)
  expect_length(intersect(names(tables$Bexil), names(tables$BexilEngine)), 0)
  for (library in names(tables)) {
    registered <- getDLLRegisteredRoutines(library)
    expect_length(registered$.C, 0)
    expect_length(registered$.Fortran, 0)
    expect_length(registered$.External, 0)
  }
})

test_that("every routine BexilEngine registers is bound in the namespace to its symbol, and nothing else is", {
  namespace <- asNamespace("Bexil")
  for (name in names(tables$BexilEngine)) {
    expect_identical(get(name, envir = namespace, inherits = FALSE),
                     getNativeSymbolInfo(name, "BexilEngine")$address, info = name)
  }
  bound <- Filter(function(name) inherits(get(name, envir = namespace), "NativeSymbol"),
                  ls(namespace, all.names = TRUE))
  expect_setequal(bound, names(tables$BexilEngine))
})

# The .Call(routine, ...) calls in the bodies of the namespace's functions,
# quoted ones too, as list(name, number of arguments).
call_sites <- function(namespace) {
  found <- list()
  walk <- function(e) {
    if (is.call(e)) {
      if (identical(e[[1]], as.name(".Call")) && length(e) >= 2 && is.name(e[[2]])) {
        arguments <- as.list(e)[-(1:2)]
        given <- if (is.null(names(arguments))) arguments else
          arguments[names(arguments) != "PACKAGE"]
        found[[length(found) + 1]] <<- list(name = as.character(e[[2]]),
                                            count = length(given))
      }
      for (part in as.list(e)) if (!missing(part)) walk(part)
    }
  }
  for (name in ls(namespace, all.names = TRUE)) {
    f <- get(name, envir = namespace)
    if (is.function(f) && !is.primitive(f)) walk(body(f))
  }
  found
}

test_that("every .Call of the R code names a registered routine with its number of arguments", {
  sites <- call_sites(asNamespace("Bexil"))
  arities <- c(tables$Bexil, tables$BexilEngine)
  expect_gt(length(sites), 10)
  for (site in sites) {
    expect_true(site$name %in% names(arities), info = site$name)
    if (site$name %in% names(arities)) {
      expect_identical(site$count, arities[[site$name]], info = site$name)
    }
  }
  called <- unique(vapply(sites, function(site) site$name, character(1)))
  expect_true(all(c("w_engine_cpp", "w_map_replicates_cpp", "TmW_Gauss_cpp") %in% called))
})

test_that("R refuses calls with the wrong number of arguments", {
  x <- diag(2)
  for (library in names(tables)) {
    arities <- tables[[library]]
    for (name in names(arities)) {
      if (arities[[name]] > 0) {
        expect_error(.Call(name, PACKAGE = library), "Incorrect number of arguments \\(0\\)")
      }
      too_many <- rep(list(x), arities[[name]] + 1)
      expect_error(do.call(.Call, c(list(name), too_many, PACKAGE = library)),
                   sprintf("Incorrect number of arguments \\(%d\\)", arities[[name]] + 1))
    }
  }
})

test_that("names outside a library's table do not resolve in it, even exported ones", {
  not_in <- list(
    Bexil = c("R_init_Bexil", "TmW_compute", "engine_w", "exp_array",
              names(tables$BexilEngine)),
    BexilEngine = c("R_init_BexilEngine", "engine_w", "exp_array",
                    names(tables$Bexil)))
  for (library in names(not_in)) {
    for (name in not_in[[library]]) {
      expect_error(.Call(name, diag(2), PACKAGE = library), "not available",
                   info = paste(library, name))
    }
  }
})

test_that("a routine's name and its registered symbol reach the same routine", {
  x <- matrix(c(0.3, -1, 2, 0.5, 0.25, 4), 3)
  expect_identical(.Call("TmW_Gauss_cpp", x, PACKAGE = "Bexil"), .Call(TmW_Gauss_cpp, x))
  expect_identical(.Call("TmW_Lap_cpp", x, PACKAGE = "Bexil"), .Call(TmW_Lap_cpp, x))
  expect_false(identical(.Call(TmW_Gauss_cpp, x), .Call(TmW_Lap_cpp, x)))
  expect_identical(.Call("median_sq_distance_cpp", x, TRUE, PACKAGE = "BexilEngine"),
                   .Call(median_sq_distance_cpp, x, TRUE))
})
