# Draws the plots shown in README.md. man/figures/w-test-trees.png: the
# permutation test of the trees data, W against its replicates.
library(Bexil)

set.seed(1)
test <- w_test(trees)
grDevices::png("man/figures/w-test-trees.png", width = 720, height = 480,
               res = 110)
plot(test)
invisible(grDevices::dev.off())

# man/figures/w-map-mtcars.png: the dependence map of the mtcars data.
map <- w_map(mtcars)
grDevices::png("man/figures/w-map-mtcars.png", width = 760, height = 640,
               res = 110)
plot(map)
invisible(grDevices::dev.off())
