# A/B of two builds of this package, each installed into a library of its
# own: every shape is read in CSV mode (and the quote-free ones with the
# plain rules) with explicit types, by a fresh R process per build and
# round, the two builds alternating and their order swapping every round,
# on the same files. A process reads the file once to warm up and then
# reports the fastest of five reads (on a shared machine the other readers'
# load only ever adds time); a build's figure is the median over the rounds,
# and B's divided by A's is the ratio (above 1: B is slower). Run it under
# taskset to keep both builds on the same cores.
#   Rscript bench/ab.R <library A> <library B> <megabytes> <rounds> [shapes] [threads]
# shapes: comma-separated, such as ints,mixed (default: all seven, or "all");
# threads: num_threads of every read (default 1, so that the threaded read's
# scheduling does not hide a change to the one-thread read).
args <- commandArgs(trailingOnly = TRUE)
libraries <- c(A = args[[1]], B = args[[2]])
megabytes <- as.numeric(args[[3]])
rounds <- as.integer(args[[4]])
source("bench/readers.R")
shapes <- c("ints", "reals", "mixed", "strings", "wide", "quoted", "text")
if (length(args) >= 5 && args[[5]] != "all") shapes <- strsplit(args[[5]], ",")[[1]]
threads <- if (length(args) >= 6) as.integer(args[[6]]) else 1L

# The fastest of five reads in a fresh process using that library, in seconds.
time_in_process <- function(library, path, types, quote) {
  code <- sprintf(paste(
    "suppressPackageStartupMessages(library(ferrolund))",
    "read <- function() read_columns(%s, col_types = %s, quote = %s, num_threads = %d, progress = FALSE)",
    "invisible(read())",
    "cat(min(replicate(5, system.time(read(), gcFirst = TRUE)[['elapsed']])))",
    sep = "; "), deparse(path), deparse(paste(types, collapse = "")), deparse(quote), threads)
  out <- system2("Rscript", c("-e", shQuote(code)), stdout = TRUE,
                 env = paste0("R_LIBS=", library))
  as.numeric(out[length(out)])
}

rows <- list()
for (shape in shapes) {
  path <- file.path("bench/data", sprintf("%s-%g.csv", shape, megabytes))
  for (quote in if (shape %in% quoted_shapes) "\"" else c("\"", "")) {
    times <- list(A = numeric(), B = numeric())
    for (round in seq_len(rounds)) {
      for (build in if (round %% 2 == 1) c("A", "B") else c("B", "A")) {
        times[[build]] <- c(times[[build]],
                            time_in_process(libraries[[build]], path, shape_types(shape), quote))
      }
    }
    a <- stats::median(times$A)
    b <- stats::median(times$B)
    rows[[length(rows) + 1]] <- data.frame(shape = shape, mode = if (nzchar(quote)) "csv" else "plain",
                                           A_ms = 1000 * a, B_ms = 1000 * b, B_over_A = b / a)
    print(rows[[length(rows)]], row.names = FALSE)
  }
}
table <- do.call(rbind, rows)
print(format(table, digits = 3), row.names = FALSE)
cat(sprintf("bench/ab.R: %g MB per shape, %d rounds, %d thread(s); B over A from %.3f to %.3f, geometric mean %.3f\n",
            megabytes, rounds, threads, min(table$B_over_A), max(table$B_over_A),
            exp(mean(log(table$B_over_A)))))
