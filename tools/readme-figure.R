# Draws man/figures/w-test-trees.png, the plot shown in README.md: the
# permutation test of the trees data, W against its replicates.
library(Bexil)

set.seed(1)
test <- w_test(trees)
grDevices::png("man/figures/w-test-trees.png", width = 720, height = 480,
               res = 110)
plot(test)
invisible(grDevices::dev.off())
