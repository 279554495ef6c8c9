# What sampled type detection costs next to the read it prepares.
#
#   Rscript bench/sampling.R [directory-with-csv-files] [iterations]
#
# Reads the CSV files of the directory (by default bench/data, which
# `bash bench/run` fills); when there are none, writes three files of about
# 200 MB (integers, reals, mixed with strings) to a temporary directory.
# For each file it times, alternating in one process, the sampling that
# read_columns() does when col_types is NULL and the full read with the
# letters it settled on, and prints the ratio of the medians.
suppressPackageStartupMessages(library(ferrolund))

args <- commandArgs(trailingOnly = TRUE)
directory <- if (length(args) >= 1) args[1] else "bench/data"
iterations <- if (length(args) >= 2) as.integer(args[2]) else 5L

write_benchmark_files <- function(directory, megabytes = 200) {
  dir.create(directory, showWarnings = FALSE, recursive = TRUE)
  set.seed(1)
  make <- list(
    integers = function(n) as.data.frame(replicate(6, sample.int(1e6, n, TRUE), simplify = FALSE),
                                         col.names = paste0("i", 1:6)),
    reals = function(n) as.data.frame(replicate(6, round(rnorm(n), 6), simplify = FALSE),
                                      col.names = paste0("r", 1:6)),
    mixed = function(n) data.frame(id = seq_len(n), value = runif(n),
                                   name = sample(c("alpha", "beta", "gamma", "delta"), n, TRUE),
                                   count = sample.int(1000, n, TRUE))
  )
  for (name in names(make)) {
    path <- file.path(directory, paste0(name, ".csv"))
    probe <- make[[name]](10000)
    data.table::fwrite(probe, path)
    rows <- ceiling(megabytes * 1e6 / file.size(path) * 10000)
    data.table::fwrite(make[[name]](rows), path)
  }
}

files <- list.files(directory, pattern = "\\.csv$", full.names = TRUE)
if (length(files) == 0) {
  directory <- file.path(tempdir(), "sampling-bench")
  write_benchmark_files(directory)
  files <- list.files(directory, pattern = "\\.csv$", full.names = TRUE)
}

elapsed <- function(expr) unname(system.time(expr, gcFirst = TRUE)["elapsed"])
settle <- function(path) {
  ferrolund:::settle_column_types(path, header = TRUE, quote = "\"", na = c("", "NA"),
                                  max_line_length = 1048576L, sample_lines = 1000L)
}

cat(sprintf("%-16s %8s %12s %12s %8s\n", "file", "MB", "sample (s)", "read (s)", "ratio"))
for (path in files) {
  spec <- as.vector(settle(path))
  sample_times <- read_times <- numeric(iterations)
  for (i in seq_len(iterations)) {
    sample_times[i] <- elapsed(settle(path))
    read_times[i] <- elapsed(read_columns(path, col_types = spec))
  }
  cat(sprintf("%-16s %8.0f %12.4f %12.4f %7.2f%%  col_types = \"%s\"\n", basename(path),
              file.size(path) / 1e6, median(sample_times), median(read_times),
              100 * median(sample_times) / median(read_times), spec))
}
