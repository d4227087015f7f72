# The power of the gamma test at one multiple of the median-heuristic
# bandwidths, from 1/8 to 16, on three kinds of dependence, at the 5% level:
# the curve the vignette "Choosing a test" draws, saved to
# inst/extdata/power_by_scale.csv.
#
#   Rscript bench/power_by_scale.R [sets] [output]
#
# sets: data sets a point (1000, as saved). Each data set is tested at every multiple,
# so the points of a curve are paired.
suppressPackageStartupMessages(library(Bexil))

args <- commandArgs(trailingOnly = TRUE)
sets <- if (length(args) >= 1) as.integer(args[1]) else 1000L
output <- if (length(args) >= 2) args[2] else "inst/extdata/power_by_scale.csv"
multiples <- 2^seq(-3, 4)

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "dependence_kinds.R"))
kinds <- list(
  "sine, 200 rows" = function() dependence_kinds$sine(200),
  "U-shape, 50 rows" = function() dependence_kinds$ushape(50),
  "local, 100 rows" = function() dependence_kinds$local(100))

rows <- list()
for (kind in names(kinds)) {
  set.seed(match(kind, names(kinds)))
  rejected <- matrix(FALSE, sets, length(multiples))
  for (s in seq_len(sets)) {
    data <- kinds[[kind]]()
    median <- w_test(data, method = "gamma")$bandwidth
    for (m in seq_along(multiples)) {
      p <- w_test(data, method = "gamma", bandwidth = multiples[m] * median)$p.value
      rejected[s, m] <- p <= 0.05
    }
  }
  power <- colMeans(rejected)
  rows[[kind]] <- data.frame(dependence = kind, multiple = multiples,
                             power = round(100 * power, 1),
                             se = round(100 * sqrt(power * (1 - power) / sets), 1))
}
table <- do.call(rbind, rows)
rownames(table) <- NULL
utils::write.csv(table, output, row.names = FALSE)
print(table)
