# Times the unique shape (an integer column and two text columns in which no
# value repeats, one quoted with commas), where making R's strings is nearly
# the whole read. Every read runs in a fresh R process: R's global string
# cache and its heap, once grown by one read, would speed up the next one,
# so reads in one process favour whichever reader comes later. Each round
# runs every reader once, in an order that rotates from round to round.
# ferrolund_lazy reads with lazy_strings = TRUE, and ferrolund_lazy_touch
# then reaches every value once (anyNA() of each text column).
#   Rscript bench/unique.R <megabytes> <rounds> <out dir> [name] [library] [threads]
# writes <out dir>/<name>.tsv (name: unique-<megabytes>). With a fifth
# argument other than "" the package installed in that library is timed too,
# as ferrolund_base, for an A/B of two builds. With threads above 1 every
# reader reads with that many (ferrolund@k, fread@k, vroom@k; the lazy
# reads stay on one thread, so they are left out).
args <- commandArgs(trailingOnly = TRUE)
megabytes <- as.numeric(args[[1]])
rounds <- as.integer(args[[2]])
out_dir <- args[[3]]
output_name <- if (length(args) >= 4) args[[4]] else sprintf("unique-%g", megabytes)
base_library <- if (length(args) >= 5) args[[5]] else ""
threads <- if (length(args) >= 6) as.integer(args[[6]]) else 1L
stopifnot(!is.na(threads), threads >= 1L)
source("bench/readers.R")
path <- file.path("bench/data", sprintf("unique-%g.csv", megabytes))
names_here <- if (threads == 1L) {
  c("ferrolund", "ferrolund_lazy", "ferrolund_lazy_touch", "fread_1", "vroom_1")
} else {
  sprintf("%s@%d", c("ferrolund", "fread", "vroom"), threads)
}
if (nzchar(base_library)) names_here <- c(names_here, "ferrolund_base")
ours <- names_here[[1]]

one_read <- function(name) {
  reader <- if (name == "ferrolund_base") ours else name
  env <- if (name == "ferrolund_base") paste0("R_LIBS=", base_library) else character()
  line <- system2("Rscript", c("bench/unique-read.R", reader, "unique", path), stdout = TRUE,
                  env = env)
  as.numeric(strsplit(line[length(line)], "\t")[[1]])
}

times <- setNames(vector("list", length(names_here)), names_here)
gcs <- times
for (round in seq_len(rounds)) {
  order <- names_here[(seq_along(names_here) + round - 2) %% length(names_here) + 1]
  for (name in order) {
    measured <- one_read(name)
    times[[name]] <- c(times[[name]], measured[[1]])
    gcs[[name]] <- c(gcs[[name]], measured[[2]])
  }
}
mb <- file.size(path) / 1e6
peers <- names_here[grepl("^(fread|vroom)", names_here)]
fastest_peer <- min(vapply(peers, function(n) median(times[[n]]), 0))
table <- do.call(rbind, lapply(names_here, function(name) {
  data.frame(shape = "unique", reader = name, rounds = length(times[[name]]),
             median_s = round(median(times[[name]]), 3),
             MB_per_s = round(mb / median(times[[name]]), 1),
             gc_s = round(median(gcs[[name]]), 3),
             over_fastest_peer = round(median(times[[name]]) / fastest_peer, 3))
}))
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
tsv <- file.path(out_dir, paste0(output_name, ".tsv"))
writeLines(sprintf("# unique shape, %.0f MB, %d thread(s), %d rounds, each read in a fresh process, %s",
                   mb, threads, rounds, date()), tsv)
suppressWarnings(write.table(table, tsv, sep = "\t", quote = FALSE, row.names = FALSE,
                             append = TRUE))
print(table, row.names = FALSE)
