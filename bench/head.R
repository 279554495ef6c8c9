# The head read: the first 1000 records of each shape, by ferrolund
# (n_max), fread (nrows) and vroom (n_max), each on one thread, with the
# shape's explicit types and with the types left to the reader (sampled or
# guessed). The readers alternate within each round, after one uncounted
# warm-up round that also checks that every reader got 1000 rows; the figure
# is the median over the rounds, and ferrolund's median divided by each
# peer's (below 1: ferrolund is faster; the goal).
#   Rscript bench/head.R <megabytes> <rounds> [out dir]
# writes <out dir>/head-<megabytes>.tsv (out dir: bench/out).
args <- commandArgs(trailingOnly = TRUE)
megabytes <- as.numeric(args[[1]])
rounds <- as.integer(args[[2]])
out_dir <- if (length(args) >= 3) args[[3]] else "bench/out"
source("bench/readers.R")
source("bench/compare.R")
for (package in c("ferrolund", "data.table", "vroom")) {
  suppressPackageStartupMessages(loadNamespace(package))
}
records <- 1000

head_readers <- list(
  ferrolund = function(path, types) {
    ferrolund::read_columns(path, col_types = if (!is.null(types)) paste(types, collapse = ""),
                            n_max = records, progress = FALSE)
  },
  fread = function(path, types) {
    data.table::fread(path, sep = ",", nrows = records, nThread = 1, showProgress = FALSE,
                      colClasses = if (!is.null(types)) fread_classes(types))
  },
  vroom = function(path, types) {
    vroom::vroom(path, delim = ",", n_max = records, num_threads = 1, altrep = FALSE,
                 progress = FALSE, show_col_types = FALSE,
                 col_types = if (!is.null(types)) readr_letters(types))
  }
)

shapes <- c("ints", "reals", "mixed", "strings", "wide", "quoted", "text")
rows <- list()
for (shape in shapes) {
  path <- file.path("bench/data", sprintf("%s-%g.csv", shape, megabytes))
  for (typed in c(TRUE, FALSE)) {
    types <- if (typed) shape_types(shape)
    for (name in names(head_readers)) {
      got <- suppressMessages(head_readers[[name]](path, types))
      if (nrow(got) != records) stop(sprintf("%s read %d rows of %s", name, nrow(got), shape))
    }
    times <- setNames(vector("list", length(head_readers)), names(head_readers))
    for (round in seq_len(rounds)) {
      order <- names(head_readers)[(seq_along(head_readers) + round - 2) %% length(head_readers) + 1]
      for (name in order) {
        # Ten reads per measurement: one takes about a millisecond, the
        # clock's step.
        seconds <- elapsed(for (k in 1:10) suppressMessages(head_readers[[name]](path, types))) / 10
        times[[name]] <- c(times[[name]], seconds)
      }
    }
    medians <- vapply(times, stats::median, numeric(1))
    rows[[length(rows) + 1]] <- data.frame(
      shape = shape, types = if (typed) "given" else "left to the reader",
      ferrolund_ms = 1000 * medians[["ferrolund"]], fread_ms = 1000 * medians[["fread"]],
      vroom_ms = 1000 * medians[["vroom"]],
      over_fread = medians[["ferrolund"]] / medians[["fread"]],
      over_vroom = medians[["ferrolund"]] / medians[["vroom"]])
  }
}
table <- do.call(rbind, rows)
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
out <- file.path(out_dir, sprintf("head-%g.tsv", megabytes))
utils::write.table(table, out, sep = "\t", quote = FALSE, row.names = FALSE)
print(format(table, digits = 2), row.names = FALSE)
cat(sprintf("bench/head.R: %d MB per shape, %d rounds; wrote %s\n", megabytes, rounds, out))
