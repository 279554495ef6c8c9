# One read for bench/interrupts: reads the file with its bar drawn from the
# start (on the error output, where the driver watches the phase), and
# reports how long after the driver's SIGINT the read ended, and what the
# interrupted read left behind.
#   Rscript bench/interrupt-read.R <file> <col_types or NULL> <num_threads> <started> <sent>
# started: created when the read starts; sent: written by the driver with
# the time of the signal, in seconds.
args <- commandArgs(trailingOnly = TRUE)
file <- args[[1]]
col_types <- if (args[[2]] == "NULL") NULL else args[[2]]
threads <- as.integer(args[[3]])
started <- args[[4]]
sent <- args[[5]]
suppressPackageStartupMessages(library(ferrolund))

rss_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmRSS", status, value = TRUE))) / 1024
}
heap_mb <- function() {
  invisible(gc())
  sum(gc()[, 2])
}
# A first read of the same kind, interrupted at its first poll, loads and
# compiles what the package's R code needs, which stays.
options(ferrolund.test_hooks = list(interrupt_at_sample_read = 1, interrupt_at_block = 1))
invisible(tryCatch(read_columns(file, col_types = col_types, num_threads = threads),
         interrupt = function(e) NULL, error = function(e) NULL))
options(ferrolund.test_hooks = list(progress_after = 0))
heap_before <- heap_mb()
rss_before <- rss_mb()
invisible(file.create(started))
ended <- tryCatch({
  invisible(suppressMessages(read_columns(file, col_types = col_types, num_threads = threads,
                                          progress = TRUE)))
  NA
}, interrupt = function(e) as.numeric(Sys.time()))
if (is.na(ended)) {
  cat("not-interrupted\n")
} else {
  while (!file.exists(sent) || length(readLines(sent, warn = FALSE)) == 0) Sys.sleep(0.01)
  signal <- as.numeric(readLines(sent, warn = FALSE)[1])
  cat(sprintf("%.0f %.1f %.1f\n", 1000 * (ended - signal), heap_mb() - heap_before,
              rss_mb() - rss_before))
}
