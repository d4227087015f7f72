# Level and power simulations, and checks of moments against thousands of
# permutation replicates, take the same compiled paths thousands of times.
# Under valgrind or the sanitizers, which slow those paths twentyfold, the
# small tests of each path already show what the checkers look for; the
# simulations run in the plain suite.
skip_simulation_under_memory_checks <- function() {
  checked <- nzchar(Sys.getenv("BEXIL_VALGRIND")) || nzchar(Sys.getenv("BEXIL_SANITIZED"))
  skip_if(checked, "a simulation: it runs in the plain suite")
}

# Whether the suite runs under valgrind (tools/checks/valgrind.sh), where
# tests that need long passes take smaller ones that reach the same paths.
under_valgrind <- function() nzchar(Sys.getenv("BEXIL_VALGRIND"))

# gctorture's checks of the routines' protection run under the sanitized
# build (make gctorture); under valgrind they would take most of its time.
skip_gctorture_under_valgrind <- function() {
  skip_if(under_valgrind(), "run under the sanitized build instead")
}
