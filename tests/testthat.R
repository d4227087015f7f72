library(testthat)
library(Bexil)

test_check("Bexil")
