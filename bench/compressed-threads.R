# Times a compressed file's read at 1, 2, 4 and 8 threads, and its sampling
# (what col_types = NULL costs before the read) at 1 and 8, beside the
# format's own tool decompressing it to /dev/null: the tasks alternate within
# each round, in an order that rotates, and the medians are printed over the
# tool's. Each read runs with the sampled types and with the number columns
# alone (the others skipped), which leaves out the strings made on R's thread.
#   Rscript bench/compressed-threads.R <rounds> <file.zst|file.gz> ...
# Make one-frame files with the tools, e.g. `zstd -3 -k bench/data/mixed-200.csv`
# and `gzip -6 -k bench/data/mixed-200.csv` after `Rscript bench/generate.R 200`;
# files of many frames with `pzstd -3 -p 8` and `bgzip -@8`.
args <- commandArgs(trailingOnly = TRUE)
rounds <- as.integer(args[[1]])
files <- args[-1]
suppressPackageStartupMessages(library(ferrolund))
elapsed <- function(expr) unname(system.time(expr, gcFirst = FALSE)[["elapsed"]])
# read_columns()'s read plan with its defaults, for the sampler alone.
plan_for <- function(path, threads) {
  list(file = path, text = NULL, col_types = NULL, header = TRUE, na = c("", "NA"),
       max_line_length = 1048576L, num_threads = threads, delim = ",", decimal_mark = ".",
       member = "", progress = FALSE, test_hooks = NULL, col_select = NULL, pinned = NULL,
       n_max = Inf, skip = 0, comment = "", data_frame = TRUE, csv = TRUE,
       sample_lines = 1000L, encoding = "UTF-8", integer64 = FALSE, time_zone = NULL)
}
# A gzip file of BGZF members says so in its first member's extra field.
is_bgzf <- function(path) {
  head <- readBin(path, "raw", 16)
  length(head) == 16 && head[4] == as.raw(4) && identical(rawToChar(head[13:14]), "BC")
}
tool_for <- function(path) {
  if (grepl("\\.zst$", path)) return("zstd -dc")
  if (is_bgzf(path)) "bgzip -dc -@8" else "gzip -dc"
}
for (path in files) {
  tool <- tool_for(path)
  spec <- as.vector(ferrolund:::settle_column_types(plan_for(path, 1L)))
  numbers <- gsub("[^ir]", ".", spec)
  read_task <- function(types, threads) {
    force(types)
    force(threads)
    function() read_columns(path, col_types = types, num_threads = threads)
  }
  tasks <- list(
    # From standard input: zstd leaves a file named by a symbolic link alone.
    decompress = function() system(sprintf("%s < %s > /dev/null", tool, shQuote(path))),
    sample_1 = function() ferrolund:::settle_column_types(plan_for(path, 1L)),
    sample_8 = function() ferrolund:::settle_column_types(plan_for(path, 8L)))
  for (threads in c(1L, 2L, 4L, 8L)) {
    tasks[[sprintf("read_%d", threads)]] <- read_task(spec, threads)
    tasks[[sprintf("numbers_%d", threads)]] <- read_task(numbers, threads)
  }
  times <- lapply(tasks, function(task) numeric())
  for (round in seq_len(rounds)) {
    for (name in names(tasks)[(seq_along(tasks) + round - 2) %% length(tasks) + 1]) {
      invisible(gc())
      times[[name]] <- c(times[[name]], elapsed(tasks[[name]]()))
    }
  }
  medians <- vapply(times, median, numeric(1))
  cat(sprintf("%s (col_types = \"%s\"), over `%s`: %s\n", basename(path), spec, tool,
              paste(sprintf("%s %.2f", names(medians)[-1], medians[-1] / medians[["decompress"]]),
                    collapse = ", ")))
}
