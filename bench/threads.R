# The thread axis: each shape read by ours, fread and vroom with 1, 2, 4 and
# 8 threads, side by side in one R process. Each round reads with every
# reader at every count once, in an order that rotates from round to round
# and runs backwards every other round; a figure is the median over the
# rounds. One uncounted warm-up round first checks that ours reads at every
# count exactly what it reads on one thread, and compares each peer's values
# with those, as bench/timing.R does. Our memory comes from fresh processes
# (bench/memory.R) at every count; the peers' is left to bench/timing.R, since
# only ours has a goal and each probe is a fresh process.
#   Rscript bench/threads.R <megabytes> <rounds> <out dir> [name] [shapes]
# writes <out dir>/<name>.tsv (every reader and count), <name>-goals.tsv
# (ours against the goal's peer at each count), <name>-scaling.tsv (8 threads
# against 1) and <name>.png (MB/s against threads); name: threads. shapes,
# separated by commas, times only those.
args <- commandArgs(trailingOnly = TRUE)
options(width = 200)
megabytes <- as.numeric(args[[1]])
rounds <- as.integer(args[[2]])
out_dir <- args[[3]]
output_name <- if (length(args) >= 4) args[[4]] else "threads"
source("bench/readers.R")
source("bench/compare.R")
for (r in thread_readers) suppressPackageStartupMessages(loadNamespace(r$package))
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

shapes <- c("ints", "reals", "mixed", "wide", "quoted", "strings", "text")
if (length(args) >= 5) shapes <- intersect(shapes, strsplit(args[[5]], ",")[[1]])
counts <- c(1L, 2L, 4L, 8L)
reader_names <- names(thread_readers)

# Ours over the faster of these peers at the same count, among those whose
# values match ours (all of them when none does), at most time_goal.
goal_peers <- function(shape) if (shape %in% c("strings", "text")) c("fread", "vroom") else "fread"
time_goal <- 0.8
# Ours on 8 threads at least this many times faster than on 1, on these shapes.
scaling_goal <- 4
scaling_shapes <- c("ints", "mixed", "quoted")

# One (reader, count) pair per run: "<reader>@<count>", as bench/memory.R names them.
runs <- expand.grid(reader = reader_names, threads = counts, stringsAsFactors = FALSE)
runs$name <- sprintf("%s@%d", runs$reader, runs$threads)
read_run <- function(i, path, types) {
  thread_readers[[runs$reader[[i]]]]$read(path, types, runs$threads[[i]])
}

# Ours at every count against ours on one thread (identical() or not), each
# peer against ours on one thread (value_differences()).
check_values <- function(path, types) {
  one <- read_run(which(runs$name == "ferrolund@1"), path, types)
  found <- lapply(seq_len(nrow(runs)), function(i) {
    result <- read_run(i, path, types)
    if (runs$reader[[i]] == "ferrolund") {
      if (identical(result, one)) list(summary = "", example = "")
      else list(summary = "not identical to one thread", example = "")
    } else {
      value_differences(one, result)
    }
  })
  data.frame(summary = vapply(found, `[[`, "", "summary"),
             example = vapply(found, `[[`, "", "example"))
}

# Each run's median time over the rounds, in the order the header describes.
time_rounds <- function(path, types) {
  times <- matrix(NA_real_, rounds, nrow(runs))
  for (round in seq_len(rounds)) {
    order <- (seq_len(nrow(runs)) + round - 2) %% nrow(runs) + 1
    if (round %% 2 == 0) order <- rev(order)
    for (i in order) {
      invisible(gc())
      times[round, i] <- elapsed(result <- read_run(i, path, types))
      rm(result)
    }
  }
  apply(times, 2, median)
}

rows <- list()
for (shape in shapes) {
  path <- file.path("bench/data", sprintf("%s-%g.csv", shape, megabytes))
  types <- shape_types(shape)
  mb <- file.size(path) / 1e6
  values <- check_values(path, types)
  seconds <- time_rounds(path, types)
  cat(sprintf("%s: %.0f MB\n", shape, mb))
  for (i in which(values$summary != ""))
    cat(sprintf("  %s differs from ours on one thread: %s%s\n", runs$name[[i]], values$summary[[i]],
                if (values$example[[i]] == "") "" else paste("; first at", values$example[[i]])))
  for (i in seq_len(nrow(runs))) {
    memory <- if (runs$reader[[i]] == "ferrolund") memory_ratio(runs$name[[i]], shape, path)
              else c(extra = NA, size = NA)
    rows[[length(rows) + 1]] <- data.frame(
      shape = shape, reader = runs$reader[[i]], threads = runs$threads[[i]], rounds = rounds,
      median_s = round(seconds[[i]], 3), MB_per_s = round(mb / seconds[[i]], 1),
      extra_rss_MB = round(memory[["extra"]] / 1e6, 1),
      object_MB = round(memory[["size"]] / 1e6, 1),
      memory_ratio = round(memory[["extra"]] / memory[["size"]], 2),
      values_match = values$summary[[i]] == "",
      differing = if (values$summary[[i]] == "") "none" else values$summary[[i]])
    cat(sprintf("  %-13s %7.3f s  %7.1f MB/s  memory %.2f\n", runs$name[[i]], seconds[[i]],
                mb / seconds[[i]], memory[["extra"]] / memory[["size"]]))
  }
}
table <- do.call(rbind, rows)

at <- function(shape, reader, threads) {
  table[table$shape == shape & table$reader == reader & table$threads == threads, ]
}

goal_row <- function(shape, threads) {
  ours <- at(shape, "ferrolund", threads)
  candidates <- do.call(rbind, lapply(goal_peers(shape), at, shape = shape, threads = threads))
  if (any(candidates$values_match)) candidates <- candidates[candidates$values_match, ]
  peer <- candidates[which.min(candidates$median_s), ]
  data.frame(shape = shape, threads = threads,
             ours_over_fread = round(ours$median_s / at(shape, "fread", threads)$median_s, 3),
             ours_over_vroom = round(ours$median_s / at(shape, "vroom", threads)$median_s, 3),
             peer = peer$reader, peer_values_match = peer$values_match,
             time_ratio = round(ours$median_s / peer$median_s, 3), time_goal = time_goal,
             ours_values_match = ours$values_match,
             memory_ratio = ours$memory_ratio, memory_goal = memory_goal[[shape]],
             met = ours$values_match && ours$median_s / peer$median_s <= time_goal &&
               ours$memory_ratio <= memory_goal[[shape]])
}
goal_table <- do.call(rbind, lapply(counts, function(k) {
  do.call(rbind, lapply(shapes, goal_row, threads = k))
}))

scaling_row <- function(shape, reader) {
  speedup <- at(shape, reader, 1L)$median_s / at(shape, reader, 8L)$median_s
  goal <- if (reader == "ferrolund" && shape %in% scaling_shapes) scaling_goal else NA
  data.frame(shape = shape, reader = reader, speedup_8_over_1 = round(speedup, 2), goal = goal,
             met = if (is.na(goal)) NA else speedup >= goal)
}
scaling_table <- do.call(rbind, lapply(shapes, function(shape) {
  do.call(rbind, lapply(reader_names, scaling_row, shape = shape))
}))

affinity <- sub(".*: *", "", system2("taskset", c("-cp", Sys.getpid()), stdout = TRUE))
heading <- sprintf("# %g MB per shape, %d rounds after one warm-up, %d cores, run on cores %s, %s",
                   megabytes, rounds, parallel::detectCores(), affinity, date())
write_tsv <- function(x, suffix, header = FALSE) {
  path <- file.path(out_dir, paste0(output_name, suffix, ".tsv"))
  writeLines(if (header) heading else character(0), path)
  suppressWarnings(write.table(x, path, sep = "\t", quote = FALSE, row.names = FALSE,
                               append = TRUE))
}
write_tsv(table, "", header = TRUE)
write_tsv(goal_table, "-goals")
write_tsv(scaling_table, "-scaling")

# One panel per shape, and one for the legend.
colours <- c(ferrolund = "#d95f02", fread = "#1b9e77", vroom = "#7570b3")
png(file.path(out_dir, paste0(output_name, ".png")), width = 1400, height = 700, res = 110)
par(mfrow = c(2, ceiling((length(shapes) + 1) / 2)), mar = c(4, 4, 2.5, 1), oma = c(0, 0, 2, 0))
for (shape in shapes) {
  here <- table[table$shape == shape, ]
  plot(NA, log = "x", xlim = range(counts), ylim = c(0, max(here$MB_per_s)), xaxt = "n",
       xlab = "threads", ylab = "MB/s", main = shape)
  axis(1, at = counts)
  for (reader in reader_names) {
    line <- here[here$reader == reader, ]
    lines(line$threads, line$MB_per_s, type = "b", pch = 19, lwd = 2, col = colours[[reader]])
  }
}
plot.new()
legend("center", legend = reader_names, col = colours, lwd = 2, pch = 19, bty = "n", cex = 1.3)
mtext(sprintf("Reading %g MB files, median of %d rounds", megabytes, rounds), outer = TRUE,
      cex = 1.1)
invisible(dev.off())

cat("\n")
print(table, row.names = FALSE)
for (k in counts) {
  cat(sprintf(paste("\n%d thread%s: ours over fread and vroom at the same count, and over the",
                    "goal's peer (at most %.1f):\n"), k, if (k == 1) "" else "s", time_goal))
  print(goal_table[goal_table$threads == k, ], row.names = FALSE)
}
cat(sprintf("\n8 threads against 1 (ours at least %g times faster on %s):\n", scaling_goal,
            paste(scaling_shapes, collapse = ", ")))
print(scaling_table, row.names = FALSE)
