# Data on which W is computed but can't show dependence, which a user would
# otherwise learn only from a W near 0 or a p-value of 1: a category with a
# level per row, as names and identifiers have, and variables that never
# vary.

# A number for each row of a matrix of category codes, the same for two rows
# exactly when they hold the same codes: the columns' codes are combined one
# column at a time and numbered again in their order of appearance, so that
# they stay below the rows' count squared. duplicated() and anyDuplicated()
# of these numbers are those of the matrix's rows, which R's methods for a
# matrix find by splitting it into rows: a tenth of a second for 3000 rows,
# more than a map's pass, and a map asks for each of its rows.
row_codes <- function(codes) {
  key <- rep(1, nrow(codes))
  for (j in seq_len(ncol(codes))) {
    column <- match(codes[, j], unique(codes[, j]))
    combined <- (key - 1) * max(column, 1) + column
    key <- match(combined, unique(combined))
  }
  key
}

# The variables of prepare_variables() whose categories (their columns with
# the discrete kernel, together) leave most rows alone in their category.
# Such a variable's kernel is 0 between rows of different categories, so
# every variable depends on it perfectly in the sample. With a category per
# row its kernel is the identity matrix: the product of the kernels vanishes
# off the diagonal, W can't see how the other variables go together (with
# one other, every order of the rows gives the same W), and the call is
# refused. With more than half of the rows alone in their category, most
# rows tell nothing about dependence on it and W rests on the few others (a
# test has the power of those rows alone: measured, 0.50 with 15 grouped
# rows among 60, 0.46 on the 15 alone), and a warning says so. `what` says
# what the refused result would have been.
check_categories <- function(prepared, by_column, what, call) {
  columns_kernel <- column_kernels(prepared)
  if (!any(columns_kernel == "discrete")) return(invisible())
  n <- nrow(prepared$data)
  for (v in seq_along(prepared$sizes)) {
    columns <- variable_columns(prepared$sizes, v)
    columns <- columns[columns_kernel[columns] == "discrete"]
    if (length(columns) == 0) next
    codes <- row_codes(prepared$data[, columns, drop = FALSE])
    alone <- sum(!(duplicated(codes) | duplicated(codes, fromLast = TRUE)))
    if (alone <= n / 2) next
    label <- variable_label(prepared$names[v], v, by_column)
    categories <- sum(!duplicated(codes))
    if (alone == n) {
      abort(sprintf(paste(
        "%s has a different category in every one of the %d rows, as names",
        "and identifiers do: its kernel is 0 between any two rows, so every",
        "variable depends on it perfectly in the sample and W can't see how",
        "the others go together; %s. Leave it out (%s), or, if some of its",
        "categories are alike, give how alike they are as a kernel matrix",
        "between the rows with gram()."),
        label, n, what, leave_out(prepared$names[v], v, by_column)), call)
    }
    warning(simpleWarning(sprintf(paste(
      "%d of the %d rows of %s are alone in their category (%d categories",
      "in all): any variable depends perfectly on a category of one row, so",
      "those rows tell nothing about dependence on it, and W rests on the",
      "other %d rows. Merge categories that are alike, or leave it out (%s)."),
      alone, n, label, categories, n - alone,
      leave_out(prepared$names[v], v, by_column)), call))
  }
  invisible()
}

# Categories that tell every row apart only together, spread over several
# variables (a design with one row per cell, such as expand.grid() of
# factors): the product of their kernels is 0 between any two rows, so the
# joint term of W is its least, the diagonal's alone, whatever the other
# variables hold, while a permutation, which pairs the categories anew, can
# only raise it. A test then can't tell dependence from chance: its p-value
# is near 1 whatever the data, and the call is refused. Categories that some
# rows share leave the joint term to the data, and a single variable that
# tells the rows apart is check_categories()'s.
check_category_combinations <- function(prepared, by_column, call) {
  columns_kernel <- column_kernels(prepared)
  discrete <- columns_kernel == "discrete"
  owner <- rep(seq_along(prepared$sizes), prepared$sizes)
  holders <- unique(owner[discrete])
  if (length(holders) < 2 ||
      anyDuplicated(row_codes(prepared$data[, discrete, drop = FALSE]))) {
    return(invisible())
  }
  labels <- vapply(holders, function(v) {
    variable_label(prepared$names[v], v, by_column)
  }, character(1))
  listed <- paste(paste(labels[-length(labels)], collapse = ", "), "and",
                  labels[length(labels)])
  advice <- if (length(prepared$sizes) > 2) {
    paste("Test the pairs with w_map(), which sees each variable's",
          "dependence on each other one, or merge categories so that rows",
          "share their combinations.")
  } else {
    paste("Merge categories so that several rows share each combination.")
  }
  abort(sprintf(paste(
    "every one of the %d rows is alone in its combination of the categories",
    "of %s, as in a design with one row per cell: the product of their",
    "kernels is 0 between any two rows, so the joint term of W is the same",
    "whatever the other variables hold, and permutations, which pair the",
    "categories anew, only raise it; the test can't tell dependence from",
    "chance (its p-value is near 1 whatever the data). %s"),
    nrow(prepared$data), listed, advice), call)
}

# The rows of a map with a side whose categories tell every row apart: a
# variable of names or identifiers, or the others' categories together. The
# product of the kernels is then 0 off the diagonal under every permutation
# of the rows (the others keep their rows together in their row's
# permutations), so W of the row is the same under all, and its p-value 1.
identifier_rows <- function(prepared, rows) {
  columns_kernel <- column_kernels(prepared)
  discrete <- columns_kernel == "discrete"
  R <- nrow(rows$index)
  if (!any(discrete)) return(logical(R))
  owner <- rep(seq_along(prepared$sizes), prepared$sizes)
  apart <- function(variables) {
    columns <- discrete & owner %in% variables
    any(columns) && !anyDuplicated(row_codes(prepared$data[, columns, drop = FALSE]))
  }
  vapply(seq_len(R), function(r) {
    i <- rows$index[r, ]
    others <- if (i[2] > 0) i[2] else setdiff(seq_along(prepared$sizes), i[1])
    apart(i[1]) || apart(others)
  }, logical(1))
}

# One warning for the rows of a map that identifier_rows() finds, whose
# p-value is 1 whatever the data, as w_test() refuses such data.
warn_identifiers <- function(prepared, rows, call) {
  alone <- identifier_rows(prepared, rows)
  if (!any(alone)) return(invisible())
  warning(simpleWarning(sprintf(paste(
    "%d row%s of the map (%s) ha%s a side whose categories tell every row",
    "apart, as names and identifiers do: W of such a row is",
    "the same under every order of the rows, so its p-value is 1 whatever",
    "the data. Leave such variables out, or give how alike their categories",
    "are as a kernel matrix between the rows with gram()."), sum(alone),
    if (sum(alone) > 1) "s" else "", row_labels(prepared, rows, alone),
    if (sum(alone) > 1) "ve" else "s"), call))
  invisible()
}

# With few rows there are few orders of them: a permutation p-value can't
# fall below one over the number of distinct arrangements of the varying
# variables' rows against one another (the rows a variable ties are alike in
# either order, and the variable with the most orders may stay put, since W
# is the same when all move together). Where that bound is above `level`
# the test can't reject there whatever the data, and a warning says what
# the smallest reachable p-value is.
warn_few_orders <- function(prepared, call, level = 0.05) {
  varying <- which(prepared$varying)
  if (length(varying) < 2) return(invisible())
  n <- nrow(prepared$data)
  log_orders <- vapply(varying, function(v) {
    rows <- prepared$data[, variable_columns(prepared$sizes, v), drop = FALSE]
    sorted <- rows[do.call(order, unname(as.data.frame(rows))), , drop = FALSE]
    starts <- which(c(TRUE, rowSums(sorted[-1, , drop = FALSE] !=
                                      sorted[-n, , drop = FALSE]) > 0))
    lfactorial(n) - sum(lfactorial(diff(c(starts, n + 1))))
  }, numeric(1))
  orders <- exp(sum(log_orders) - max(log_orders))
  if (1 / orders <= level) return(invisible())
  warning(simpleWarning(sprintf(paste(
    "with %d rows the variables' rows have only %s distinct orders against",
    "one another, so no permutation p-value can fall below 1/%s = %.3g: the",
    "test can't reject independence at the %s level whatever the data.",
    "More rows are needed."), n, format(round(orders)), format(round(orders)),
    1 / orders, paste0(100 * level, "%")), call))
  invisible()
}

# Where fewer than two variables vary, W is 0 (to rounding) under every
# order of the rows: the call goes on, W being well defined, with a warning
# naming the variables that never vary. `what` says what follows for the
# result.
warn_constant <- function(prepared, by_column, what, call) {
  if (sum(prepared$varying) >= 2) return(invisible())
  constant <- which(!prepared$varying)
  if (length(constant) == 0) return(invisible())
  names <- prepared$names[constant]
  if (by_column) {
    named <- names != sprintf("column %d", constant)
    names[named] <- sprintf("\"%s\"", names[named])
    names[!named] <- constant[!named]
  }
  listed <- if (length(names) > 4) {
    sprintf("%s and %d more", paste(names[1:4], collapse = ", "),
            length(names) - 4)
  } else if (length(names) > 1) {
    paste(paste(names[-length(names)], collapse = ", "), "and",
          names[length(names)])
  } else names
  if (by_column) {
    listed <- paste(if (length(names) > 1) "columns" else "column", listed)
  }
  warning(simpleWarning(sprintf(paste(
    "%s never var%s, which leaves fewer than two variables that vary: W is 0",
    "to rounding under any order of the rows, and %s. Check the data, or",
    "give at least two variables that vary."), listed,
    if (length(names) > 1) "y" else "ies", what), call))
  invisible()
}

# A variable as messages name it: a column of x by its name (or number), an
# element of a list or a formula's term by its name.
variable_label <- function(name, v, by_column) {
  if (!by_column) return(name)
  if (name == sprintf("column %d", v)) name else sprintf("column \"%s\"", name)
}

leave_out <- function(name, v, by_column) {
  if (by_column) sprintf("e.g. x[, -%d]", v) else
    sprintf("drop %s from the variables", name)
}
