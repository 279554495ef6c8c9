# Times a compressed file's read at 1 and 8 threads, and its sampling
# (what col_types = NULL costs before the read), beside the format's own
# tool decompressing it to /dev/null: the tasks alternate within each round,
# in an order that rotates, and the medians are printed over the tool's.
#   Rscript bench/compressed-threads.R <rounds> <file.zst|file.gz> ...
# Make the files with the tools, e.g. `zstd -3 -k bench/data/mixed-200.csv`
# and `gzip -6 -k bench/data/mixed-200.csv` after `Rscript bench/generate.R 200`.
args <- commandArgs(trailingOnly = TRUE)
rounds <- as.integer(args[[1]])
files <- args[-1]
suppressPackageStartupMessages(library(ferrolund))
elapsed <- function(expr) unname(system.time(expr, gcFirst = FALSE)[["elapsed"]])
# read_columns()'s read plan with its defaults, for the sampler alone.
plan_for <- function(path) {
  list(file = path, text = NULL, col_types = NULL, header = TRUE, na = c("", "NA"),
       max_line_length = 1048576L, num_threads = 1L, delim = ",", decimal_mark = ".",
       member = "", progress = FALSE, test_hooks = NULL, col_select = NULL, pinned = NULL,
       n_max = Inf, skip = 0, comment = "", data_frame = TRUE, csv = TRUE,
       sample_lines = 1000L, encoding = "UTF-8", integer64 = FALSE, time_zone = NULL)
}
for (path in files) {
  tool <- if (grepl("\\.zst$", path)) "zstd" else "gzip"
  spec <- as.vector(ferrolund:::settle_column_types(plan_for(path)))
  tasks <- list(
    decompress = function() system(sprintf("%s -dc %s > /dev/null", tool, shQuote(path))),
    sample = function() ferrolund:::settle_column_types(plan_for(path)),
    read_1 = function() read_columns(path, col_types = spec, num_threads = 1),
    read_8 = function() read_columns(path, col_types = spec, num_threads = 8))
  times <- lapply(tasks, function(task) numeric())
  for (round in seq_len(rounds)) {
    for (name in names(tasks)[(seq_along(tasks) + round - 2) %% length(tasks) + 1]) {
      invisible(gc())
      times[[name]] <- c(times[[name]], elapsed(tasks[[name]]()))
    }
  }
  medians <- vapply(times, median, numeric(1))
  cat(sprintf("%s (col_types = \"%s\"), over `%s -dc`: %s\n", basename(path), spec, tool,
              paste(sprintf("%s %.2f", names(medians), medians / medians[["decompress"]]),
                    collapse = ", ")))
}
