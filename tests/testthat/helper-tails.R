# A kernel's column of kernel_spectra()'s parts whose traces hold its
# leading eigenvalues and, beyond them, a gamma term of the given shape and
# scale: paired with law_kernel(1), which has the one eigenvalue 1, its law
# of W is the weighted sum of chi-squares sum(leading[k] Z_k^2) plus that
# gamma term. The cube trace gives the skewness of the null distribution
# alone.
law_kernel <- function(leading, shape = 0, scale = 0, tau3 = sum(leading^3)) {
  c(a = 1 - sum(leading) - shape * scale, mu2 = 0,
    tau2 = sum(leading^2) + shape * scale^2 / 2, tau3 = tau3, q = 0)
}

# Lugannani and Rice's formula gives the tail of a gamma law of shape alpha
# to within the relative error of Stirling's formula for gamma(alpha), its
# limit far out.
stirling_error <- function(alpha) {
  gamma(alpha) / (sqrt(2 * pi) * alpha^(alpha - 0.5) * exp(-alpha)) - 1
}
