# Draws the plots shown in README.md and docs/power.md.
# man/figures/w-test-trees.png: the permutation test of the trees data, W
# against its replicates.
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

# man/figures/power-by-scale.png: the gamma test's power at each multiple of
# the median bandwidths, from the table that bench/power_by_scale.R makes.
power <- utils::read.csv("inst/extdata/power_by_scale.csv")
curves <- stats::reshape(power[c("dependence", "multiple", "power")],
                         idvar = "multiple", timevar = "dependence",
                         direction = "wide")
grDevices::png("man/figures/power-by-scale.png", width = 720, height = 440,
               res = 110)
graphics::par(mar = c(4.2, 4.2, 1, 1))
graphics::matplot(curves$multiple, curves[-1], type = "b", pch = 19, lty = 1,
                  col = c("firebrick", "steelblue", "darkgreen"), log = "x",
                  ylim = c(0, 100), xaxt = "n",
                  xlab = "multiple of the median-heuristic bandwidths",
                  ylab = "power at the 5% level (%)")
graphics::axis(1, at = curves$multiple,
               labels = c("1/8", "1/4", "1/2", "1", "2", "4", "8", "16"))
graphics::abline(v = 1, col = "grey70", lty = 2)
graphics::legend("topright", legend = unique(power$dependence),
                 col = c("firebrick", "steelblue", "darkgreen"), pch = 19,
                 lty = 1, bty = "n", cex = 0.85)
invisible(grDevices::dev.off())
