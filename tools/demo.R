# W on real data: the three measurements of R's `trees` data set (girth,
# height and volume of 31 black cherry trees), which depend on one another,
# against the same columns with their rows shuffled apart.
library(Bexil)

w <- function(x, routine) .Call(routine, x)$W
standardized <- scale(as.matrix(datasets::trees))

set.seed(1)
shuffled <- apply(standardized, 2, sample)

rows <- rbind(
  "trees (girth, height, volume)" = c(
    gaussian = w(standardized, Bexil:::TmW_Gauss_cpp),
    laplace = w(standardized, Bexil:::TmW_Lap_cpp)),
  "same columns, rows shuffled apart" = c(
    gaussian = w(shuffled, Bexil:::TmW_Gauss_cpp),
    laplace = w(shuffled, Bexil:::TmW_Lap_cpp)))

cat("W, the kernel statistic of mutual independence of the columns\n\n")
print(round(rows, 4))
cat("\nW is near 0 when the columns are independent and grows with their",
    "dependence:\nthe measured trees give a W well above that of the",
    "shuffled columns.\n")
