# Times every reader on every shape, side by side in one R process: each round
# runs all readers once, in an order that rotates from round to round, and a
# reader's figure is its median over the rounds. One uncounted round first
# warms the page cache and each reader's code, which made the first counted
# round of a shape an outlier. Memory comes from fresh processes
# (bench/memory.R).
#   Rscript bench/timing.R <megabytes> <rounds> <read.csv rounds> <out dir> [name]
# writes <out dir>/<name>.tsv, <name>-goals.tsv and <name>.png (name: bench).
args <- commandArgs(trailingOnly = TRUE)
options(width = 200)
megabytes <- as.numeric(args[[1]])
rounds <- as.integer(args[[2]])
base_rounds <- as.integer(args[[3]])
out_dir <- args[[4]]
output_name <- if (length(args) >= 5) args[[5]] else "bench"
source("bench/readers.R")
for (r in readers) if (!is.null(r$package)) suppressPackageStartupMessages(loadNamespace(r$package))
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

shapes <- c("ints", "reals", "mixed", "strings", "wide")
goals <- list(ints = c("fread_1", 0.8), reals = c("fread_1", 1.0), mixed = c("fread_1", 0.8),
              strings = c("vroom_1", 1.0), wide = c("fread_1", 0.8))
memory_goal <- c(ints = 1.5, reals = 1.5, mixed = 1.5, strings = 2.5, wide = 1.5)

elapsed <- function(expr) {
  start <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - start
}

# Doubles that differ in any bit between two results (NA and NaN included).
differing_bits <- function(a, b) {
  sum(mapply(function(x, y) {
    if (!is.double(x)) return(0)
    sum(!mapply(identical, x, y))
  }, a, b))
}

memory_ratio <- function(reader, shape, path) {
  probe <- function(...) {
    line <- system2("Rscript", c("bench/memory.R", reader, shape, path, ...), stdout = TRUE)
    as.numeric(strsplit(line[length(line)], "\t")[[1]])
  }
  loaded <- probe("load-only")
  read <- probe()
  c(extra = read[[1]] - loaded[[1]], size = read[[2]])
}

rows <- list()
for (shape in shapes) {
  path <- file.path("bench/data", sprintf("%s-%g.csv", shape, megabytes))
  types <- shape_types(shape)
  mb <- file.size(path) / 1e6
  times <- setNames(vector("list", length(readers)), names(readers))
  for (name in names(readers)) invisible(readers[[name]]$read(path, types))
  for (round in seq_len(rounds)) {
    order <- names(readers)[(seq_along(readers) + round - 2) %% length(readers) + 1]
    for (name in order) {
      if (name == "read.csv" && round > base_rounds) next
      invisible(gc())
      seconds <- elapsed(result <- readers[[name]]$read(path, types))
      times[[name]] <- c(times[[name]], seconds)
      if (round == 1 && name == "ferrolund") ours <- result
      if (round == 1 && name == "fread_1") theirs <- result
      rm(result)
    }
  }
  same <- isTRUE(all.equal(unname(unclass(ours)), unname(as.list(theirs)), tolerance = 0))
  cat(sprintf("%s: %.0f MB; ferrolund and fread agree exactly: %s (%d doubles differ in bits)\n",
              shape, mb, same, differing_bits(unname(ours), unname(as.list(theirs)))))
  rm(ours, theirs)
  ours_median <- median(times[["ferrolund"]])
  for (name in names(readers)) {
    seconds <- median(times[[name]])
    memory <- memory_ratio(name, shape, path)
    rows[[length(rows) + 1]] <- data.frame(
      shape = shape, reader = name, rounds = length(times[[name]]),
      median_s = round(seconds, 3), MB_per_s = round(mb / seconds, 1),
      ours_over_this = round(ours_median / seconds, 3),
      extra_rss_MB = round(memory[["extra"]] / 1e6, 1),
      object_MB = round(memory[["size"]] / 1e6, 1),
      memory_ratio = round(memory[["extra"]] / memory[["size"]], 2))
    cat(sprintf("  %-9s %2d rounds  %7.3f s  %7.1f MB/s  ours/this %.3f  memory %.2f\n", name,
                length(times[[name]]), seconds, mb / seconds, ours_median / seconds,
                memory[["extra"]] / memory[["size"]]))
  }
}
table <- do.call(rbind, rows)

goal_rows <- lapply(shapes, function(shape) {
  peer <- goals[[shape]][[1]]
  line <- table[table$shape == shape & table$reader == peer, ]
  ours <- table[table$shape == shape & table$reader == "ferrolund", ]
  data.frame(shape = shape, peer = peer, time_ratio = line$ours_over_this,
             time_goal = as.numeric(goals[[shape]][[2]]), memory_ratio = ours$memory_ratio,
             memory_goal = memory_goal[[shape]])
})
goal_table <- do.call(rbind, goal_rows)
goal_table$met <- goal_table$time_ratio <= goal_table$time_goal &
  goal_table$memory_ratio <= goal_table$memory_goal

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
barplot(speeds, beside = TRUE, legend.text = TRUE, ylab = "MB/s (higher is faster)",
        col = c("#d95f02", "#1b9e77", "#66c2a5", "#7570b3", "#e7298a", "#999999"),
        main = sprintf("Reading %g MB files, median of %d rounds", megabytes, rounds),
        args.legend = list(x = "topright", bty = "n", cex = 0.9))
invisible(dev.off())

cat("\n")
print(table, row.names = FALSE)
cat("\nGoals (time ratio ferrolund / peer, memory ratio):\n")
print(goal_table, row.names = FALSE)
if (base_rounds < rounds) cat(sprintf("\nread.csv ran %d round(s) only: it is slow on these sizes.\n", base_rounds))
