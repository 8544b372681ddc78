library(testthat)
library(subsample)

test_check("subsample")
