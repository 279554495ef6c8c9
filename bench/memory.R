# One memory probe in a fresh R process:
#   Rscript bench/memory.R <reader> <shape> <path> [load-only]
# <reader> names one of bench/readers.R's readers, or is "<name>@<threads>"
# for one of its thread readers. Prints "<peak RSS in bytes>\t<object.size of
# the result in bytes>"; with load-only it loads the reader's package, reads
# nothing and prints 0 as size.
args <- commandArgs(trailingOnly = TRUE)
source("bench/readers.R")
reader <- reader_named(args[[1]])
if (!is.null(reader$package)) suppressPackageStartupMessages(loadNamespace(reader$package))

peak_rss <- function() {
  status <- readLines("/proc/self/status")
  kb <- as.numeric(sub("^VmHWM:\\s*(\\d+) kB$", "\\1", grep("^VmHWM:", status, value = TRUE)))
  kb * 1024
}

size <- 0
if (length(args) < 4) {
  result <- reader$read(args[[3]], shape_types(args[[2]]))
  # object.size() of character vectors allocates some 15 MB of its own for
  # 50 MB of strings: the peak is taken before it runs.
  peak <- peak_rss()
  size <- as.numeric(utils::object.size(result))
} else {
  peak <- peak_rss()
}
cat(sprintf("%.0f\t%.0f\n", peak, size))
