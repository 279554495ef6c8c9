# Runs the testthat suite against the installed package and writes
# "passed failed" (counted per test) to the file named by the first argument.
args <- commandArgs(trailingOnly = TRUE)
library(testthat)
results <- as.data.frame(test_dir("tests/testthat", package = "ferrolund",
                                  load_package = "installed",
                                  reporter = "summary", stop_on_failure = FALSE))
bad <- results$failed > 0 | results$error
writeLines(paste(sum(!bad), sum(bad)), args[1])
