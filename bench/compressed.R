# Times the reads of the compressed files (bench/generate.R makes them) as
# bench/timing.R times the uncompressed ones: every reader once per round, in
# an order that rotates from round to round, the median over the rounds, one
# uncounted warm-up round that also compares each reader's values with those
# of ours on the uncompressed file. Beside the readers, each round times the
# decompression to /dev/null and our read of the uncompressed file, whose sum
# is the baseline our read of the compressed file is held to.
#   Rscript bench/compressed.R <megabytes> <rounds> <out dir> [name]
# writes <out dir>/<name>.tsv and <name>-goals.tsv (name: compressed).
args <- commandArgs(trailingOnly = TRUE)
options(width = 200)
megabytes <- as.numeric(args[[1]])
rounds <- as.integer(args[[2]])
out_dir <- args[[3]]
output_name <- if (length(args) >= 4) args[[4]] else "compressed"
source("bench/readers.R")
source("bench/compare.R")
for (p in c("ferrolund", "data.table", "vroom")) suppressPackageStartupMessages(loadNamespace(p))
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

# Ours over the sum of decompression and our uncompressed read, and ours
# below each peer that reads the format.
baseline_goal <- 1.2
peer_goal <- 1.0
peers <- c("fread_1", "vroom_1")

rows <- list()
for (shape in compressed_shapes) {
  for (extension in names(compressions)) {
    path <- file.path("bench/data", sprintf("%s-%g.csv.%s", shape, megabytes, extension))
    compression <- compressions[[extension]]$name
    types <- shape_types(shape)
    mb <- file.size(uncompressed_path(path)) / 1e6
    names_here <- Filter(function(name) extension %in% compressed_readers[[name]]$formats,
                         names(compressed_readers))
    names_here <- c("ferrolund_uncompressed", setdiff(names_here, "ferrolund_uncompressed"))
    differences <- setNames(rep("", length(names_here)), names_here)
    examples <- differences
    for (name in names_here) {
      result <- tryCatch(compressed_readers[[name]]$read(path, types), error = function(e) {
        # Ours until it reads compressed input; a peer's failure stops the run.
        if (name != "ferrolund") stop(e)
        cat(sprintf("%s %s: ferrolund cannot read it: %s\n", shape, compression, conditionMessage(e)))
        e
      })
      if (inherits(result, "error")) {
        names_here <- setdiff(names_here, name)
      } else if (name == "ferrolund_uncompressed") {
        ours <- result
      } else if (name != "decompress") {
        found <- value_differences(ours, result)
        differences[[name]] <- found$summary
        examples[[name]] <- found$example
      }
      rm(result)
    }
    rm(ours)
    times <- setNames(vector("list", length(names_here)), names_here)
    for (round in seq_len(rounds)) {
      order <- names_here[(seq_along(names_here) + round - 2) %% length(names_here) + 1]
      for (name in order) {
        invisible(gc())
        seconds <- elapsed(result <- compressed_readers[[name]]$read(path, types))
        times[[name]] <- c(times[[name]], seconds)
        rm(result)
      }
    }
    cat(sprintf("%s %s: %.0f MB, %.0f MB compressed\n", shape, compression, mb, file.size(path) / 1e6))
    for (name in names_here[differences[names_here] != ""])
      cat(sprintf("  %s differs from ours: %s%s\n", name, differences[[name]],
                  if (examples[[name]] == "") "" else paste("; first at", examples[[name]])))
    skipped <- setdiff(names(compressed_readers), names_here)
    if (length(skipped)) cat(sprintf("  not run (cannot read it): %s\n", paste(skipped, collapse = ", ")))
    ours_median <- if ("ferrolund" %in% names_here) median(times[["ferrolund"]]) else NA
    for (name in names_here) {
      seconds <- median(times[[name]])
      rows[[length(rows) + 1]] <- data.frame(
        shape = shape, compression = compression, reader = name, rounds = length(times[[name]]),
        median_s = round(seconds, 3), MB_per_s = round(mb / seconds, 1),
        ours_over_this = round(ours_median / seconds, 3),
        compressed_MB = round(file.size(path) / 1e6, 1),
        values_match = if (name == "decompress") NA else differences[[name]] == "",
        differing = if (name == "decompress") "-" else if (differences[[name]] == "") "none"
                    else differences[[name]])
      cat(sprintf("  %-22s %2d rounds  %7.3f s  %7.1f MB/s  ours/this %.3f\n", name,
                  length(times[[name]]), seconds, mb / seconds, ours_median / seconds))
    }
  }
}
table <- do.call(rbind, rows)

# One row per file: NA where ours or the peer does not read it.
goal_row <- function(shape, compression) {
  here <- table[table$shape == shape & table$compression == compression, ]
  time <- function(reader) if (reader %in% here$reader) here$median_s[here$reader == reader] else NA
  match <- function(reader) if (reader %in% here$reader) here$values_match[here$reader == reader] else NA
  ours <- time("ferrolund")
  row <- data.frame(shape = shape, compression = compression,
                    compressed_MB = here$compressed_MB[[1]],
                    ours_values_match = match("ferrolund"),
                    baseline_ratio = round(ours / (time("decompress") + time("ferrolund_uncompressed")), 3),
                    baseline_goal = baseline_goal)
  for (peer in peers) {
    row[[paste0(peer, "_ratio")]] <- round(ours / time(peer), 3)
    row[[paste0(peer, "_values_match")]] <- match(peer)
  }
  row$peer_goal <- peer_goal
  ratios <- unlist(row[paste0(peers, "_ratio")])
  row$met <- row$baseline_ratio <= baseline_goal && all(ratios[!is.na(ratios)] < peer_goal)
  row
}
files <- unique(table[c("shape", "compression")])
goal_table <- do.call(rbind, Map(goal_row, files$shape, files$compression))

tsv <- file.path(out_dir, paste0(output_name, ".tsv"))
writeLines(sprintf("# %g MB per file uncompressed, %d rounds after one warm-up, %d cores, %s",
                   megabytes, rounds, parallel::detectCores(), date()),
           tsv)
suppressWarnings(write.table(table, tsv, sep = "\t", quote = FALSE, row.names = FALSE,
                             append = TRUE))
write.table(goal_table, file.path(out_dir, paste0(output_name, "-goals.tsv")), sep = "\t",
            quote = FALSE, row.names = FALSE)

cat("\n")
print(table, row.names = FALSE)
cat(paste("\nGoals (ours over decompression plus our uncompressed read, at most 1.2;",
          "ours over each peer that reads the format, below 1):\n"))
print(goal_table, row.names = FALSE)
