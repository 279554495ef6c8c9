# A/B of two builds' one-thread reads inside one R process: the installed
# package (A) and another build's shared object (B), loaded beside it, are
# called in turns on the same read plan, so that what drifts on a shared
# machine (the other processes' load, the processor's clock) falls on both
# alike: where bench/ab.R's separate processes put unchanged reads at 0.72 to
# 1.14 of themselves, a build paired with itself here came out at 0.98 to
# 1.02. A shape's figure is the median of its pairs' ratios (above 1: B is
# slower); both builds' results must be identical.
#   R_LIBS=<library A> Rscript bench/floor-ab.R <B's libs/ferrolund.so> <megabytes> <pairs> [shapes]
# shapes: comma-separated, of the files of bench/generate.R (default: ints,reals,wide,mixed).
args <- commandArgs(trailingOnly = TRUE)
object_b <- args[[1]]
megabytes <- as.numeric(args[[2]])
pairs <- as.integer(args[[3]])
shapes <- c("ints", "reals", "wide", "mixed")
if (length(args) >= 4) shapes <- strsplit(args[[4]], ",")[[1]]
source("bench/readers.R")
suppressPackageStartupMessages(library(ferrolund))

# The plan that read_columns() hands to the native read, kept as it passes.
namespace <- asNamespace("ferrolund")
read_plan <- namespace$read_csv_plan
last_plan <- NULL
utils::assignInNamespace("read_csv_plan", function(plan, input) {
  last_plan <<- plan
  read_plan(plan, input)
}, "ferrolund")

# Under the package's own file name, so that R runs B's initialisation too.
directory <- tempfile("floor-ab")
dir.create(directory)
file.copy(object_b, file.path(directory, "ferrolund.so"))
read_a <- getNativeSymbolInfo("RFerrolundCsv", "ferrolund")
read_b <- getNativeSymbolInfo("RFerrolundCsv", dyn.load(file.path(directory, "ferrolund.so")))
seconds <- function(routine, plan) {
  gc()
  system.time(.Call(routine, plan))[["elapsed"]]
}

rows <- list()
for (shape in shapes) {
  path <- file.path("bench/data", sprintf("%s-%g.csv", shape, megabytes))
  invisible(read_columns(path, col_types = paste(shape_types(shape), collapse = ""),
                         num_threads = 1, progress = FALSE))
  plan <- last_plan
  if (!identical(.Call(read_a, plan), .Call(read_b, plan)))
    stop("the two builds read ", path, " to different results")
  a <- b <- numeric(pairs)
  for (i in seq_len(pairs)) {
    a[[i]] <- seconds(read_a, plan)
    b[[i]] <- seconds(read_b, plan)
  }
  rows[[length(rows) + 1]] <- data.frame(shape = shape, A_ms = 1000 * min(a), B_ms = 1000 * min(b),
                                         B_over_A = round(stats::median(b / a), 3))
  print(rows[[length(rows)]], row.names = FALSE)
}
cat(sprintf("\nbench/floor-ab.R: %g MB per shape, %d pairs, one thread; B over A, the median of the pairs\n",
            megabytes, pairs))
print(do.call(rbind, rows), row.names = FALSE)
