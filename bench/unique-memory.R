# Memory of the unique shape read with and without lazy_strings, each probe
# in a fresh R process:
#   Rscript bench/unique-memory.R <megabytes>
# Prints, per way of reading, the extra peak memory (over loading the package)
# as a multiple of the eager result's object.size(), and for the lazy read the
# texts and index its string columns hold before and after every value is
# reached once (their Inspect line).
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 2) {
  peak_rss <- function() {
    status <- readLines("/proc/self/status")
    1024 * as.numeric(sub("^VmHWM:\\s*(\\d+) kB$", "\\1", grep("^VmHWM:", status, value = TRUE)))
  }
  held <- function(columns) {
    lines <- unlist(lapply(Filter(is.character, columns), function(column) {
      utils::capture.output(.Internal(inspect(column, 0L)))[1]
    }))
    sum(as.numeric(sub(".*texts and index (\\d+) bytes.*", "\\1",
                       grep("texts and index", lines, value = TRUE))))
  }
  suppressPackageStartupMessages(loadNamespace("ferrolund"))
  if (args[[1]] == "load-only") {
    cat(sprintf("%.0f\t0\t0\t0\n", peak_rss()))
    quit()
  }
  lazy <- args[[1]] != "eager"
  result <- ferrolund::read_columns(args[[2]], col_types = "iss", num_threads = 1L,
                                    lazy_strings = lazy)
  before <- held(result)
  if (args[[1]] == "lazy_touch") for (column in result) if (is.character(column)) anyNA(column)
  peak <- peak_rss()
  after <- held(result)
  cat(sprintf("%.0f\t%.0f\t%.0f\t%.0f\n", peak, as.numeric(utils::object.size(result)), before,
              after))
  quit()
}
path <- file.path("bench/data", sprintf("unique-%g.csv", as.numeric(args[[1]])))
probe <- function(mode) {
  line <- system2("Rscript", c("bench/unique-memory.R", mode, path), stdout = TRUE)
  as.numeric(strsplit(line[length(line)], "\t")[[1]])
}
loaded <- probe("load-only")[[1]]
eager <- probe("eager")
rows <- do.call(rbind, lapply(c("eager", "lazy", "lazy_touch"), function(mode) {
  measured <- if (mode == "eager") eager else probe(mode)
  data.frame(mode = mode, extra_peak_over_result = round((measured[[1]] - loaded) / eager[[2]], 2),
             held_before_MB = round(measured[[3]] / 1e6, 1),
             held_after_MB = round(measured[[4]] / 1e6, 1))
}))
cat(sprintf("# unique shape, %.0f MB; the eager result is %.0f MB\n", file.size(path) / 1e6,
            eager[[2]] / 1e6))
print(rows, row.names = FALSE)
