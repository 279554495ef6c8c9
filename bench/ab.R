# An A/B of two builds of this package on the benchmark shapes: each read in
# a fresh R process, the two builds alternating, their medians compared.
#   Rscript bench/ab.R <megabytes> <rounds> <library A> <library B> [shape ...]
# Prints, per shape and mode, the median and the fastest seconds of each and
# B over A for both: on a shared machine the fastest round is the steadier.
args <- commandArgs(trailingOnly = TRUE)
megabytes <- as.numeric(args[[1]])
rounds <- as.integer(args[[2]])
libraries <- c(A = args[[3]], B = args[[4]])
source("bench/readers.R")
shapes <- if (length(args) > 4) args[-(1:4)] else
  c("ints", "reals", "mixed", "strings", "wide", "quoted", "text")

one_read <- function(library, reader, shape, path) {
  line <- system2("Rscript", c("bench/unique-read.R", reader, shape, path), stdout = TRUE,
                  env = paste0("R_LIBS=", library))
  as.numeric(strsplit(line[length(line)], "\t")[[1]])[[1]]
}

for (shape in shapes) {
  path <- file.path("bench/data", sprintf("%s-%g.csv", shape, megabytes))
  for (reader in c("ferrolund", "ferrolund_plain")) {
    if (shape %in% readers[[reader]]$skip) next
    times <- list(A = numeric(), B = numeric())
    for (round in seq_len(rounds)) {
      order <- if (round %% 2 == 1) c("A", "B") else c("B", "A")
      for (build in order) {
        times[[build]] <- c(times[[build]], one_read(libraries[[build]], reader, shape, path))
      }
    }
    a <- median(times$A)
    b <- median(times$B)
    cat(sprintf("%-8s %-16s median A %6.3f s B %6.3f s B/A %.3f   fastest A %6.3f s B %6.3f s B/A %.3f\n",
                shape, reader, a, b, b / a, min(times$A), min(times$B),
                min(times$B) / min(times$A)))
  }
}
