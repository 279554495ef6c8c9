# Threads against fread's: each shape read by read_columns(num_threads = k)
# and fread(nThread = k) at k = 1, 2, 4, 8, side by side in one R process,
# the two alternating within each round, after one uncounted warm-up round.
# Prints one line per shape and count: the medians and their ratio, then
# how much faster 8 threads read than 1, for both readers.
#   Rscript bench/threads.R <megabytes> <rounds> [shape...]
# reads bench/data/<shape>-<megabytes>.csv (bench/generate.R writes them).
args <- commandArgs(trailingOnly = TRUE)
megabytes <- as.numeric(args[[1]])
rounds <- as.integer(args[[2]])
shapes <- if (length(args) >= 3) args[-(1:2)] else c("ints", "mixed", "quoted")
source("bench/readers.R")
suppressPackageStartupMessages({
  library(ferrolund)
  library(data.table)
})
counts <- c(1L, 2L, 4L, 8L)

elapsed <- function(expr) {
  gc()
  system.time(expr)[["elapsed"]]
}

cat(sprintf("%-8s %7s %10s %10s %7s\n", "shape", "threads", "ours (s)", "fread (s)", "ratio"))
for (shape in shapes) {
  path <- sprintf("bench/data/%s-%s.csv", shape, megabytes)
  types <- shape_types(shape)
  ours <- function(k) read_columns(path, col_types = paste(types, collapse = ""), num_threads = k,
                                   progress = FALSE)
  theirs <- function(k) fread(path, sep = ",", colClasses = fread_classes(types), nThread = k,
                              showProgress = FALSE)
  one <- ours(1L)
  medians <- list()
  for (k in counts) {
    stopifnot(identical(ours(k), one))  # the warm-up round, which also checks the values
    invisible(theirs(k))
    times <- matrix(NA_real_, rounds, 2)
    for (round in seq_len(rounds)) {
      if (round %% 2 == 1) {
        times[round, 1] <- elapsed(ours(k))
        times[round, 2] <- elapsed(theirs(k))
      } else {
        times[round, 2] <- elapsed(theirs(k))
        times[round, 1] <- elapsed(ours(k))
      }
    }
    medians[[as.character(k)]] <- apply(times, 2, median)
    m <- medians[[as.character(k)]]
    cat(sprintf("%-8s %7d %10.3f %10.3f %7.2f\n", shape, k, m[1], m[2], m[1] / m[2]))
  }
  cat(sprintf("%-8s 8 threads against 1: ours %.2f times faster, fread %.2f\n", shape,
              medians[["1"]][1] / medians[["8"]][1], medians[["1"]][2] / medians[["8"]][2]))
}
