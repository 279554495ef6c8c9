# One timed read in a fresh R process, for bench/unique.R:
#   Rscript bench/unique-read.R <reader> <shape> <path>
# Prints "<seconds>\t<gc seconds>" for the read alone, the packages loaded
# before the clock starts. Besides bench/readers.R's readers: ferrolund_lazy,
# whose strings R makes on first use, timed for the read alone, and
# ferrolund_lazy_touch, the same read and then every value reached once; and
# "<reader>@<threads>" for a threaded one.
args <- commandArgs(trailingOnly = TRUE)
source("bench/readers.R")
source("bench/compare.R")
read_lazy <- function(path, types) {
  ferrolund::read_columns(path, col_types = paste(types, collapse = ""), num_threads = 1L,
                          lazy_strings = TRUE)
}
lazy_readers <- list(
  ferrolund_lazy = list(package = "ferrolund", read = read_lazy),
  ferrolund_lazy_touch = list(package = "ferrolund", read = function(path, types) {
    columns <- read_lazy(path, types)
    for (column in columns) if (is.character(column)) anyNA(column)
    columns
  })
)
reader <- if (args[[1]] %in% names(lazy_readers)) lazy_readers[[args[[1]]]] else reader_named(args[[1]])
if (!is.null(reader$package)) invisible(suppressPackageStartupMessages(loadNamespace(reader$package)))
types <- shape_types(args[[2]])
invisible(gc())
before <- gc.time()[[1]]
seconds <- elapsed(result <- reader$read(args[[3]], types))
cat(sprintf("%.3f\t%.3f\n", seconds, gc.time()[[1]] - before))
