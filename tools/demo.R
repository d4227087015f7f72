# W and the test of mutual independence on real data: the three measurements
# of R's `trees` data set (girth, height and volume of 31 black cherry trees),
# which depend on one another, against the same columns with their rows
# shuffled apart, which are independent by construction.
library(Bexil)

set.seed(1)
shuffled <- data.frame(lapply(datasets::trees, sample))

cat("W, the kernel statistic of mutual independence of the columns\n\n")
print(round(rbind(
  "trees (girth, height, volume)" = c(
    gaussian = w_stat(datasets::trees),
    laplace = w_stat(datasets::trees, kernel = "laplace")),
  "same columns, rows shuffled apart" = c(
    gaussian = w_stat(shuffled),
    laplace = w_stat(shuffled, kernel = "laplace"))), 4))
cat("\nUnder independence W stays of order 1; under dependence it grows with",
    "the number\nof rows. Whether a W is large enough to rule out independence",
    "is what w_test()\nsays:\n")

trees_test <- w_test(datasets::trees, B = 999)
shuffled_test <- w_test(shuffled, B = 999)
print(trees_test)
print(shuffled_test)
reading <- function(test, what) {
  sprintf("%s W is above %d of them, p-value %s:\n  %s.\n", what,
          sum(test$replicates < test$statistic), format(test$p.value),
          if (test$p.value < 0.05) {
            "independence is rejected at the 5% level"
          } else {
            "no evidence against independence at the 5% level"
          })
}
cat("Each test compares W with 999 replicates: W of the same columns with",
    "their rows\npermuted apart.\n")
cat(reading(trees_test, "The trees'"))
cat(reading(shuffled_test, "The shuffled columns'"))

gamma_test <- w_test(datasets::trees, method = "gamma")
print(gamma_test)
cat(sprintf(paste0(
  "The gamma approximation needs no permutations: it takes the gamma ",
  "distribution\nwith the exact mean and variance of W over the permutations, ",
  "and puts the trees'\nW at a p-value of %s.\n"),
  format(gamma_test$p.value, digits = 2)))

cat("\nA variable may have several columns. Does (girth, height) depend on",
    "volume?\n")
print(w_test(datasets::trees[, c("Girth", "Height")], datasets::trees$Volume,
             B = 999))
