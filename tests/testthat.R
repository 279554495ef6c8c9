library(testthat)
library(ferrolund)

test_check("ferrolund")
