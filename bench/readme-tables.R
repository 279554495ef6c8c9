# Writes the README's benchmark tables from the last run's results, between
# the markers <!-- bench tables --> and <!-- end of bench tables -->, so that
# no figure is copied by hand.
#   Rscript bench/readme-tables.R [results dir] [README]
args <- commandArgs(trailingOnly = TRUE)
results <- if (length(args) >= 1) args[[1]] else "bench/results"
readme <- if (length(args) >= 2) args[[2]] else "README.md"

read_run <- function(name) {
  path <- file.path(results, paste0(name, ".tsv"))
  if (!file.exists(path)) return(NULL)
  list(table = utils::read.delim(path, comment.char = "#"),
       heading = sub("^# ", "", readLines(path, n = 1)))
}

shapes <- c(ints = "ints: 10 integer columns", reals = "reals: 10 double columns",
            mixed = "mixed: integer, double, string", strings = "strings: 10 string columns",
            wide = "wide: 1000 small integer columns")
peers <- c(fread_1 = "fread 1 thread", fread_2 = "fread 2 threads", vroom_1 = "vroom",
           readr_1 = "readr", read.csv = "read.csv")
goals <- c(ints = "fread_1 0.8", reals = "fread_1 1.0", mixed = "fread_1 0.8",
           strings = "vroom_1 1.0", wide = "fread_1 0.8")

# Two significant digits, as the eye compares them.
figure <- function(x) {
  if (x >= 10) sprintf("%.0f", x) else formatC(signif(x, 2), format = "fg", digits = 2, flag = "#")
}

markdown <- function(header, rows) {
  c(paste0("| ", paste(header, collapse = " | "), " |"),
    paste0("|", paste(rep("---", length(header)), collapse = "|"), "|"),
    vapply(rows, function(r) paste0("| ", paste(r, collapse = " | "), " |"), ""))
}

# Each peer's time over ours: above 1, ferrolund is faster.
peer_table <- function(run) {
  t <- run$table
  rows <- lapply(names(shapes), function(shape) {
    ours <- t$median_s[t$shape == shape & t$reader == "ferrolund"]
    c(shapes[[shape]], vapply(names(peers), function(peer) {
      figure(t$median_s[t$shape == shape & t$reader == peer] / ours)
    }, ""))
  })
  markdown(c("shape", unname(peers)), rows)
}

# Ours over the goal's peer, per build and size: at most the goal.
goal_table <- function(runs) {
  present <- Filter(Negate(is.null), runs)
  rows <- lapply(names(shapes), function(shape) {
    peer <- strsplit(goals[[shape]], " ")[[1]]
    c(shape, paste(peer[[2]], "of", peers[[peer[[1]]]]), vapply(present, function(run) {
      t <- run$table
      sprintf("%.2f", t$ours_over_this[t$shape == shape & t$reader == peer[[1]]])
    }, ""))
  })
  markdown(c("shape", "goal", names(present)), rows)
}

memory_line <- function(run) {
  t <- run$table
  ours <- range(t$memory_ratio[t$reader == "ferrolund"])
  theirs <- range(t$memory_ratio[t$reader != "ferrolund"])
  sprintf(paste("Memory: the extra peak memory of a read is %.2f to %.2f times the size of",
                "the result for ferrolund, %.2f to %.2f times for the peers."),
          ours[1], ours[2], theirs[1], theirs[2])
}

main <- read_run("bench")
if (is.null(main)) stop("no ", file.path(results, "bench.tsv"), call. = FALSE)
runs <- list("SIMD, 200 MB" = main, "SIMD, 50 MB" = read_run("bench-50"),
             "portable, 200 MB" = read_run("portable"),
             "portable, 50 MB" = read_run("portable-50"))
block <- c("<!-- bench tables -->",
           "Each peer's time divided by ferrolund's (above 1: ferrolund is faster) in the",
           sprintf("last run (%s):", main$heading),
           "", peer_table(main), "", memory_line(main), "",
           "Ferrolund's time divided by the peer's of its goal (at most the goal), for the",
           "default build (SSE2 here) and the portable one (no SIMD, `make bench-portable`):",
           "", goal_table(runs), "<!-- end of bench tables -->")

text <- readLines(readme)
first <- grep("^<!-- bench tables -->$", text)
last <- grep("^<!-- end of bench tables -->$", text)
if (length(first) != 1 || length(last) != 1 || last < first)
  stop("README has no single pair of bench table markers", call. = FALSE)
writeLines(c(text[seq_len(first - 1)], block, text[-seq_len(last)]), readme)
cat("bench/readme-tables.R: wrote the tables into", readme, "\n")
