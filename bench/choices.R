# The reads that choose lines, rows or columns, on 1 and on 8 threads: skip,
# comment, col_select and n_max, beside the read of the whole file (none),
# each read by read_columns(num_threads = k)
# at k = 1 and 8, side by side in one R process, alternating within each
# round, after one uncounted round that also checks that both counts give
# identical results. Prints the medians, how much faster 8 threads read by
# them, and by the fastest round of each (the machine may be shared).
#   Rscript bench/choices.R <megabytes> <rounds> [shape]
# reads bench/data/<shape>-<megabytes>.csv (bench/generate.R writes it; the
# default shape is mixed) and writes two variants of it beside it: one with
# a preamble of three lines, one with a comment line every 100 lines.
args <- commandArgs(trailingOnly = TRUE)
megabytes <- as.numeric(args[[1]])
rounds <- as.integer(args[[2]])
shape <- if (length(args) >= 3) args[[3]] else "mixed"
source("bench/readers.R")
suppressPackageStartupMessages(library(ferrolund))

path <- sprintf("bench/data/%s-%s.csv", shape, megabytes)
types <- paste(shape_types(shape), collapse = "")
variant <- function(suffix, make) {
  out <- sub("[.]csv$", paste0("-", suffix, ".csv"), path)
  if (!file.exists(out) || file.mtime(out) < file.mtime(path)) {
    lines <- readLines(path)
    writeLines(make(lines), out, useBytes = TRUE)
  }
  out
}
preamble <- variant("preamble", function(lines) {
  c("exported by a tool", "\"its settings: a, b\"", "", lines)
})
commented <- variant("commented", function(lines) {
  every <- seq(1, length(lines), by = 100)
  out <- character(length(lines) + length(every))
  at <- seq_along(lines) + findInterval(seq_along(lines), every)
  out[at] <- lines
  out[-at] <- "# a comment, with \"a quote"
  out
})
rows <- length(readLines(path)) - 1L

reads <- list(
  none = function(k) read_columns(path, col_types = types, num_threads = k, progress = FALSE),
  skip = function(k) read_columns(preamble, col_types = types, skip = 3, num_threads = k,
                                  progress = FALSE),
  comment = function(k) read_columns(commented, col_types = types, comment = "#", num_threads = k,
                                     progress = FALSE),
  col_select = function(k) read_columns(path, col_types = types, col_select = c(2, 3, 7),
                                        num_threads = k, progress = FALSE),
  n_max = function(k) read_columns(path, col_types = types, n_max = rows %/% 2, num_threads = k,
                                   progress = FALSE)
)

elapsed <- function(expr) {
  gc()
  system.time(expr)[["elapsed"]]
}

cat(sprintf("%s-%s: %d rows\n", shape, megabytes, rows))
cat(sprintf("%-10s %12s %12s %9s %9s\n", "read", "1 thread (s)", "8 threads (s)", "speed-up",
            "fastest"))
for (name in names(reads)) {
  read <- reads[[name]]
  stopifnot(identical(read(1L), read(8L)))
  times <- matrix(NA_real_, rounds, 2)
  for (round in seq_len(rounds)) {
    order <- if (round %% 2 == 1) 1:2 else 2:1
    for (i in order) times[round, i] <- elapsed(read(c(1L, 8L)[i]))
  }
  medians <- apply(times, 2, stats::median)
  fastest <- apply(times, 2, min)
  cat(sprintf("%-10s %12.3f %12.3f %9.2f %9.2f\n", name, medians[1], medians[2],
              medians[1] / medians[2], fastest[1] / fastest[2]))
}
