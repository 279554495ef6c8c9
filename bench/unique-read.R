# One timed read in a fresh R process, for bench/unique.R:
#   Rscript bench/unique-read.R <reader> <shape> <path>
# Prints "<seconds>\t<gc seconds>" for the read alone, the packages loaded
# before the clock starts.
args <- commandArgs(trailingOnly = TRUE)
source("bench/readers.R")
source("bench/compare.R")
reader <- readers[[args[[1]]]]
if (!is.null(reader$package)) invisible(suppressPackageStartupMessages(loadNamespace(reader$package)))
types <- shape_types(args[[2]])
invisible(gc())
before <- gc.time()[[1]]
seconds <- elapsed(result <- reader$read(args[[3]], types))
cat(sprintf("%.3f\t%.3f\n", seconds, gc.time()[[1]] - before))
