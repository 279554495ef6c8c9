# Our single-thread read of each quote-free shape against the floor: the
# time of only reading the file and counting its line feeds and commas
# (bench/floor.cpp). Each round times both on every shape, side by side, the
# file warm in the page cache; a figure is the fastest of five reads, and a
# shape's ratio the median of its rounds' ratios.
#   Rscript bench/floor.R <floor program> <megabytes> <rounds> [shapes]
args <- commandArgs(trailingOnly = TRUE)
floor_program <- args[[1]]
megabytes <- as.numeric(args[[2]])
rounds <- as.integer(args[[3]])
source("bench/readers.R")
shapes <- c("ints", "reals", "mixed", "wide", "strings")
if (length(args) >= 4) shapes <- strsplit(args[[4]], ",")[[1]]
suppressPackageStartupMessages(library(ferrolund))

floor_seconds <- function(path) {
  out <- system2(floor_program, c("5", shQuote(path)), stdout = TRUE)
  as.numeric(strsplit(out[[1]], "\t")[[1]][[1]])
}
ours_seconds <- function(path, types) {
  read <- function() read_columns(path, col_types = types, num_threads = 1, progress = FALSE)
  invisible(read())
  min(replicate(5, system.time(read(), gcFirst = TRUE)[["elapsed"]]))
}

rows <- list()
for (shape in shapes) {
  path <- file.path("bench/data", sprintf("%s-%g.csv", shape, megabytes))
  types <- paste(shape_types(shape), collapse = "")
  ratios <- numeric()
  for (round in seq_len(rounds)) {
    floor_s <- floor_seconds(path)
    ratios <- c(ratios, ours_seconds(path, types) / floor_s)
  }
  rows[[length(rows) + 1]] <- data.frame(shape = shape, rounds = rounds,
                                         ours_over_floor = round(stats::median(ratios), 2),
                                         lowest = round(min(ratios), 2),
                                         highest = round(max(ratios), 2))
  print(rows[[length(rows)]], row.names = FALSE)
}
cat(sprintf("\nbench/floor.R: %g MB per shape, %d rounds, ours (num_threads = 1) over the floor\n",
            megabytes, rounds))
print(do.call(rbind, rows), row.names = FALSE)
