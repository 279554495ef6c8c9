# Times every reader on every shape, side by side in one R process: each round
# runs all readers once, in an order that rotates from round to round, and a
# reader's figure is its median over the rounds. One uncounted round first
# warms the page cache and each reader's code, which made the first counted
# round of a shape an outlier; it also compares every reader's values with
# CSV mode's, and a goal's peer is one whose values match where one does.
# Memory comes from fresh processes (bench/memory.R).
#   Rscript bench/timing.R <megabytes> <rounds> <read.csv rounds> <out dir> [name] [shapes]
# writes <out dir>/<name>.tsv, <name>-goals.tsv and <name>.png (name: bench);
# shapes, separated by commas, times only those.
args <- commandArgs(trailingOnly = TRUE)
options(width = 200)
megabytes <- as.numeric(args[[1]])
rounds <- as.integer(args[[2]])
base_rounds <- as.integer(args[[3]])
out_dir <- args[[4]]
output_name <- if (length(args) >= 5) args[[5]] else "bench"
source("bench/readers.R")
source("bench/compare.R")
for (r in readers) if (!is.null(r$package)) suppressPackageStartupMessages(loadNamespace(r$package))
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

shapes <- c("ints", "reals", "mixed", "strings", "wide", "quoted", "text", "dates")
if (length(args) >= 6) shapes <- intersect(shapes, strsplit(args[[6]], ",")[[1]])
# CSV mode's time over its goal's peer: the faster of the listed peers whose
# values match ours (all of them when none does). On the quote-free shapes it
# also keeps within plain_goal of the plain mode, which has the old goals.
goals <- list(ints = list("fread_1", 0.8), reals = list("fread_1", 1.0),
              mixed = list("fread_1", 0.8), strings = list("vroom_1", 1.0),
              wide = list("fread_1", 0.8), quoted = list("fread_1", 0.8),
              text = list(c("fread_1", "vroom_1"), 1.0), dates = list("fread_1", 0.8))
plain_goal <- 1.05

rows <- list()
for (shape in shapes) {
  path <- file.path("bench/data", sprintf("%s-%g.csv", shape, megabytes))
  types <- shape_types(shape)
  mb <- file.size(path) / 1e6
  names_here <- shape_readers(shape)
  times <- setNames(vector("list", length(names_here)), names_here)
  # The warm-up round also compares each reader's values with ours (ferrolund runs first).
  differences <- setNames(character(length(names_here)), names_here)
  examples <- differences
  for (name in names_here) {
    result <- readers[[name]]$read(path, types)
    if (name != "ferrolund") {
      found <- value_differences(ours, result)
      differences[[name]] <- found$summary
      examples[[name]] <- found$example
    } else {
      ours <- result
    }
    rm(result)
  }
  rm(ours)
  for (round in seq_len(rounds)) {
    order <- names_here[(seq_along(names_here) + round - 2) %% length(names_here) + 1]
    for (name in order) {
      if (name == "read.csv" && round > base_rounds) next
      invisible(gc())
      seconds <- elapsed(result <- readers[[name]]$read(path, types))
      times[[name]] <- c(times[[name]], seconds)
      rm(result)
    }
  }
  matching <- names_here[differences == ""]
  cat(sprintf("%s: %.0f MB; values match ours: %s\n", shape, mb,
              if (length(matching) > 1) paste(setdiff(matching, "ferrolund"), collapse = ", ") else "none"))
  for (name in names_here[differences != ""])
    cat(sprintf("  %s differs: %s%s\n", name, differences[[name]],
                if (examples[[name]] == "") "" else paste("; first at", examples[[name]])))
  skipped <- setdiff(names(readers), names_here)
  if (length(skipped)) cat(sprintf("  not run (cannot read this shape): %s\n", paste(skipped, collapse = ", ")))
  ours_median <- median(times[["ferrolund"]])
  for (name in names_here) {
    seconds <- median(times[[name]])
    memory <- memory_ratio(name, shape, path)
    rows[[length(rows) + 1]] <- data.frame(
      shape = shape, reader = name, rounds = length(times[[name]]),
      median_s = round(seconds, 3), MB_per_s = round(mb / seconds, 1),
      ours_over_this = round(ours_median / seconds, 3),
      extra_rss_MB = round(memory[["extra"]] / 1e6, 1),
      object_MB = round(memory[["size"]] / 1e6, 1),
      memory_ratio = round(memory[["extra"]] / memory[["size"]], 2),
      values_match = differences[[name]] == "",
      differing = if (differences[[name]] == "") "none" else differences[[name]])
    cat(sprintf("  %-15s %2d rounds  %7.3f s  %7.1f MB/s  ours/this %.3f  memory %.2f\n", name,
                length(times[[name]]), seconds, mb / seconds, ours_median / seconds,
                memory[["extra"]] / memory[["size"]]))
  }
}
table <- do.call(rbind, rows)

# One row per mode and shape: CSV mode (ferrolund) on every shape, the plain
# mode on the quote-free ones, each against its goal's peer.
goal_row <- function(mode, shape) {
  here <- table[table$shape == shape, ]
  ours <- here[here$reader == if (mode == "csv") "ferrolund" else "ferrolund_plain", ]
  candidates <- here[here$reader %in% goals[[shape]][[1]], ]
  if (any(candidates$values_match)) candidates <- candidates[candidates$values_match, ]
  peer <- candidates[which.min(candidates$median_s), ]
  plain <- here[here$reader == "ferrolund_plain", ]
  plain_ratio <- if (mode == "csv" && nrow(plain) == 1) round(ours$median_s / plain$median_s, 3) else NA
  data.frame(mode = mode, shape = shape, peer = peer$reader, peer_values_match = peer$values_match,
             time_ratio = round(ours$median_s / peer$median_s, 3),
             time_goal = goals[[shape]][[2]], plain_ratio = plain_ratio,
             plain_goal = if (is.na(plain_ratio)) NA else plain_goal,
             memory_ratio = ours$memory_ratio, memory_goal = memory_goal[[shape]])
}
plain_shapes <- shapes[!shapes %in% csv_only_shapes]
goal_table <- do.call(rbind, c(lapply(shapes, goal_row, mode = "csv"),
                               lapply(plain_shapes, goal_row, mode = "plain")))
goal_table$met <- goal_table$time_ratio <= goal_table$time_goal &
  goal_table$memory_ratio <= goal_table$memory_goal &
  (is.na(goal_table$plain_ratio) | goal_table$plain_ratio <= goal_table$plain_goal)

tsv <- file.path(out_dir, paste0(output_name, ".tsv"))
writeLines(sprintf("# %g MB per shape, %d rounds (read.csv %d) after one warm-up, %d cores, %s",
                   megabytes, rounds, min(rounds, base_rounds), parallel::detectCores(), date()),
           tsv)
suppressWarnings(write.table(table, tsv, sep = "\t", quote = FALSE, row.names = FALSE,
                             append = TRUE))
write.table(goal_table, file.path(out_dir, paste0(output_name, "-goals.tsv")), sep = "\t", quote = FALSE,
            row.names = FALSE)

png(file.path(out_dir, paste0(output_name, ".png")), width = 1100, height = 600, res = 110)
speeds <- tapply(table$MB_per_s, list(factor(table$reader, names(readers)),
                                      factor(table$shape, shapes)), identity)
speeds[is.na(speeds)] <- 0  # a reader that does not run on a shape
barplot(speeds, beside = TRUE, legend.text = TRUE, ylab = "MB/s (higher is faster)",
        col = c("#d95f02", "#fdae61", "#1b9e77", "#66c2a5", "#7570b3", "#e7298a", "#999999"),
        main = sprintf("Reading %g MB files, median of %d rounds", megabytes, rounds),
        args.legend = list(x = "topright", bty = "n", cex = 0.9))
invisible(dev.off())

cat("\n")
print(table, row.names = FALSE)
cat(paste("\nGoals (time ratio ferrolund / peer; plain ratio CSV mode / plain mode; memory ratio),",
          "CSV mode and plain mode:\n"))
print(goal_table, row.names = FALSE)
if (base_rounds < rounds) cat(sprintf("\nread.csv ran %d round(s) only: it is slow on these sizes.\n", base_rounds))
