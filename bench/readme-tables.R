# Writes the README's benchmark tables from the last run's results, between
# the markers <!-- bench tables --> and <!-- end of bench tables -->, so that
# no figure is copied by hand.
#   Rscript bench/readme-tables.R [results dir] [README]
args <- commandArgs(trailingOnly = TRUE)
results <- if (length(args) >= 1) args[[1]] else "bench/results"
readme <- if (length(args) >= 2) args[[2]] else "README.md"

# A run's readers and its goals. Runs from before CSV mode have no
# ferrolund_plain: their ferrolund was the plain mode, their goals its goals.
read_run <- function(name) {
  path <- file.path(results, paste0(name, ".tsv"))
  if (!file.exists(path)) return(NULL)
  table <- utils::read.delim(path, comment.char = "#", stringsAsFactors = FALSE)
  goals <- utils::read.delim(file.path(results, paste0(name, "-goals.tsv")), stringsAsFactors = FALSE)
  if (is.null(goals$mode)) goals$mode <- "plain"
  if (is.null(table$values_match)) table$values_match <- NA
  list(table = table, goals = goals, heading = sub("^# ", "", readLines(path, n = 1)))
}

shapes <- c(ints = "ints: 10 integer columns", reals = "reals: 10 double columns",
            mixed = "mixed: integer, double, string", strings = "strings: 10 string columns",
            wide = "wide: 1000 small integer columns",
            quoted = "quoted: mixed as write.csv writes it",
            text = "text: 8 string columns with commas, quotes, line ends",
            dates = "dates: Date, date-time, logical and 64-bit integer columns")
plain_shapes <- c("ints", "reals", "mixed", "strings", "wide")
peers <- c(fread_1 = "fread 1 thread", fread_2 = "fread 2 threads", vroom_1 = "vroom",
           readr_1 = "readr", read.csv = "read.csv")
goal_text <- c(ints = "0.8 of fread 1 thread", reals = "1.0 of fread 1 thread",
               mixed = "0.8 of fread 1 thread", strings = "1.0 of vroom",
               wide = "0.8 of fread 1 thread", quoted = "0.8 of fread 1 thread",
               text = "1.0 of the faster of fread 1 thread and vroom",
               dates = "0.8 of fread 1 thread")

# Two significant digits, as the eye compares them.
figure <- function(x) {
  if (x >= 10) sprintf("%.0f", x) else formatC(signif(x, 2), format = "fg", digits = 2, flag = "#")
}

markdown <- function(header, rows) {
  c(paste0("| ", paste(header, collapse = " | "), " |"),
    paste0("|", paste(rep("---", length(header)), collapse = "|"), "|"),
    vapply(rows, function(r) paste0("| ", paste(r, collapse = " | "), " |"), ""))
}

# A mark for a ratio taken against values that are not ours.
differs <- function(match) if (isFALSE(match)) "\\*" else ""

# Each reader's time over CSV mode's: above 1, ferrolund is faster.
peer_table <- function(run) {
  t <- run$table
  readers <- c(ferrolund_plain = "ferrolund, plain mode", peers)
  present <- shapes[names(shapes) %in% t$shape]
  rows <- lapply(names(present), function(shape) {
    here <- t[t$shape == shape, ]
    ours <- here$median_s[here$reader == "ferrolund"]
    c(present[[shape]], vapply(names(readers), function(reader) {
      line <- here[here$reader == reader, ]
      if (nrow(line) == 0) return("-")
      paste0(figure(line$median_s / ours), differs(line$values_match))
    }, ""))
  })
  markdown(c("shape", unname(readers)), rows)
}

# Per shape, the peers whose values differ from ours and how.
value_lines <- function(run) {
  t <- run$table
  if (is.null(t$differing)) return(character(0))
  lines <- vapply(names(shapes)[names(shapes) %in% t$shape], function(shape) {
    here <- t[t$shape == shape & t$reader %in% names(peers), ]
    other <- here[!here$values_match, ]
    if (nrow(other) == 0) return(sprintf("- %s: every peer's values are ours.", shape))
    sprintf("- %s: %s.", shape, paste(sprintf("%s differs in %s", peers[other$reader], other$differing),
                                      collapse = "; "))
  }, "")
  c("Every peer's values are compared with CSV mode's (doubles exactly); a \\* marks a ratio",
    "taken against values that differ:", "", lines)
}

# Ours over the goal's peer, per build and size: at most the goal.
goal_table <- function(runs, mode, rows_shapes, cell) {
  present <- Filter(function(run) !is.null(run) && any(run$goals$mode == mode), runs)
  rows <- lapply(rows_shapes, function(shape) {
    c(shape, goal_text[[shape]], vapply(present, function(run) {
      g <- run$goals[run$goals$mode == mode & run$goals$shape == shape, ]
      if (nrow(g) == 0) "-" else cell(g)
    }, ""))
  })
  markdown(c("shape", "goal", names(present)), rows)
}

plain_cell <- function(g) paste0(sprintf("%.2f", g$time_ratio), differs(g$peer_values_match))
csv_cell <- function(g) {
  text <- paste0(sprintf("%.2f", g$time_ratio), differs(g$peer_values_match))
  if (g$shape == "text") text <- sprintf("%s (%s)", text, peers[[g$peer]])
  if (!is.na(g$plain_ratio)) text <- sprintf("%s, plain %.2f", text, g$plain_ratio)
  text
}

memory_line <- function(run) {
  t <- run$table
  ours <- range(t$memory_ratio[t$reader == "ferrolund"])
  theirs <- range(t$memory_ratio[t$reader %in% names(peers)])
  sprintf(paste("Memory: the extra peak memory of a read is %.2f to %.2f times the size of",
                "the result for ferrolund's CSV mode, %.2f to %.2f times for the peers."),
          ours[1], ours[2], theirs[1], theirs[2])
}

unmet_line <- function(run) {
  g <- run$goals
  missed <- g[!g$met, ]
  if (nrow(missed) == 0) return("Every goal was met in the last run.")
  sprintf("Goals not met in the last run: %s.",
          paste(sprintf("%s %s", ifelse(missed$mode == "csv", "CSV mode", "plain mode"), missed$shape),
                collapse = ", "))
}

# The compressed files at each size: ours over the sum of decompressing the
# file and our read of it uncompressed, and over each peer that reads the
# format; n/a where a peer cannot, - where ours cannot.
compressed_block <- function() {
  runs <- list("200 MB" = "compressed", "50 MB" = "compressed-50")
  runs <- Filter(function(name) file.exists(file.path(results, paste0(name, "-goals.tsv"))), runs)
  if (length(runs) == 0) return(character(0))
  goals <- lapply(runs, function(name) {
    utils::read.delim(file.path(results, paste0(name, "-goals.tsv")), stringsAsFactors = FALSE)
  })
  heading <- sub("^# ", "", readLines(file.path(results, paste0(runs[[1]], ".tsv")), n = 1))
  ratio <- function(x, match = NA) if (is.na(x)) "-" else paste0(sprintf("%.2f", x), differs(match))
  rows <- list()
  for (size in names(goals)) {
    g <- goals[[size]]
    for (i in seq_len(nrow(g))) {
      peer_cell <- function(peer) {
        match <- g[[paste0(peer, "_values_match")]][[i]]
        if (is.na(match)) "n/a" else ratio(g[[paste0(peer, "_ratio")]][[i]], match)
      }
      rows[[length(rows) + 1]] <- c(sprintf("%s, %s", g$shape[[i]], g$compression[[i]]), size,
                                    sprintf("%.0f MB", g$compressed_MB[[i]]),
                                    ratio(g$baseline_ratio[[i]], g$ours_values_match[[i]]),
                                    peer_cell("fread_1"), peer_cell("vroom_1"))
    }
  }
  missed <- unlist(lapply(names(goals), function(size) {
    g <- goals[[size]]
    g <- g[is.na(g$met) | !g$met, ]
    if (nrow(g) == 0) character(0) else sprintf("%s %s %s", g$shape, g$compression, size)
  }))
  c("", "Compressed input (gzip `-6`, zstd `-3`): ferrolund's time on the compressed file divided",
    "by the sum of decompressing it to /dev/null with the same tool and reading the uncompressed",
    "file (at most 1.2), and by each peer that reads the format (below 1), the same rounds; a",
    "\\* by the first ratio marks ours differing from our read of the uncompressed file",
    sprintf("(%s):", heading), "",
    markdown(c("file", "uncompressed", "compressed", "ours / (decompression + uncompressed read)",
               "ours / fread 1 thread", "ours / vroom"), rows), "",
    if (length(missed)) sprintf("Compressed-input goals not met in the last run: %s.",
                                paste(missed, collapse = ", "))
    else "Every compressed-input goal was met in the last run.")
}

# The thread axis (bench/threads.R) of the largest run: at each count, ours
# over the goal's peer at that count and our memory over the result's size,
# and each reader's 8 threads against 1.
thread_block <- function() {
  name <- Filter(function(name) file.exists(file.path(results, paste0(name, "-goals.tsv"))),
                 c("threads", "threads-50"))
  if (length(name) == 0) return(character(0))
  read <- function(suffix) {
    utils::read.delim(file.path(results, paste0(name[[1]], suffix, ".tsv")), comment.char = "#",
                      stringsAsFactors = FALSE)
  }
  goals <- read("-goals")
  scaling <- read("-scaling")
  heading <- sub("^# ", "", readLines(file.path(results, paste0(name[[1]], ".tsv")), n = 1))
  counts <- sort(unique(goals$threads))
  thread_shapes <- unique(goals$shape)
  readers <- c(ferrolund = "ferrolund", fread = "fread", vroom = "vroom")
  goal <- function(shape) {
    if (shape %in% c("strings", "text")) "0.8 of the faster of fread and vroom" else "0.8 of fread"
  }
  cells <- function(column, format, mark) {
    lapply(thread_shapes, function(shape) {
      c(shape, vapply(counts, function(k) {
        g <- goals[goals$shape == shape & goals$threads == k, ]
        paste0(sprintf(format, g[[column]]), mark(g))
      }, ""))
    })
  }
  time_mark <- function(g) {
    named <- g$shape %in% c("strings", "text")
    paste0(differs(g$peer_values_match), if (named) sprintf(" (%s)", g$peer) else "")
  }
  time_rows <- Map(function(row, shape) {
    c(row[1], goal(shape), row[-1], vapply(names(readers), function(reader) {
      sprintf("%.1f", scaling$speedup_8_over_1[scaling$shape == shape & scaling$reader == reader])
    }, ""))
  }, cells("time_ratio", "%.2f", time_mark), thread_shapes)
  memory_rows <- Map(function(row, shape) {
    c(row[1], sprintf("%.1f", goals$memory_goal[goals$shape == shape][[1]]), row[-1])
  }, cells("memory_ratio", "%.2f", function(g) ""), thread_shapes)
  thread_heads <- sprintf("%d thread%s", counts, ifelse(counts == 1, "", "s"))
  c("", "Threads (`bench/threads.R`): ferrolund's time divided by that of the goal's peer at the",
    "same thread count (at most the goal; a \\* marks a peer whose values differ from ours), and",
    "how much faster each reader is on 8 threads than on 1 (ours at least 4 times on ints, mixed",
    sprintf("and quoted), in the last run (%s):", heading), "",
    markdown(c("shape", "goal", thread_heads, paste(readers, "8 / 1")), time_rows), "",
    "ferrolund's extra peak memory over the size of its result at each thread count:", "",
    markdown(c("shape", "goal", thread_heads), memory_rows), "", thread_unmet_line(goals, scaling))
}

# The shapes and thread counts whose goals the run missed, by kind of goal.
thread_unmet_line <- function(goals, scaling) {
  counts_missed <- function(missed) {
    if (!any(missed)) return(character(0))
    by_shape <- split(goals$threads[missed], factor(goals$shape[missed], unique(goals$shape)))
    by_shape <- by_shape[lengths(by_shape) > 0]
    paste(sprintf("%s (%s)", names(by_shape), vapply(by_shape, paste, "", collapse = ", ")),
          collapse = ", ")
  }
  slow <- scaling$shape[scaling$reader == "ferrolund" & !is.na(scaling$met) & !scaling$met]
  missed <- c(time = counts_missed(goals$time_ratio > goals$time_goal),
              memory = counts_missed(goals$memory_ratio > goals$memory_goal),
              scaling = if (length(slow)) paste(slow, collapse = ", ") else character(0),
              values = counts_missed(!goals$ours_values_match))
  if (length(missed) == 0) return("Every thread goal was met in the last run.")
  sprintf("Thread goals not met in the last run (shape, thread counts): %s.",
          paste(names(missed), "on", missed, collapse = "; "))
}

main <- read_run("bench")
if (is.null(main)) stop("no ", file.path(results, "bench.tsv"), call. = FALSE)
runs <- list("SIMD, 200 MB" = main, "SIMD, 50 MB" = read_run("bench-50"),
             "portable, 200 MB" = read_run("portable"),
             "portable, 50 MB" = read_run("portable-50"))
csv_block <- if (any(main$goals$mode == "csv")) c(
  "CSV mode (`quote = \"\\\"\"`, the default) divided by the peer of its goal (at most the goal)",
  "and, on the quote-free shapes, by the plain mode (`plain`, at most 1.05):",
  "", goal_table(runs, "csv", names(shapes), csv_cell), "")
block <- c("<!-- bench tables -->",
           "Each reader's time divided by that of ferrolund's CSV mode (above 1: ferrolund is faster)",
           sprintf("in the last run (%s):", main$heading),
           "", peer_table(main), "", value_lines(main), "", memory_line(main), "",
           csv_block,
           "The plain mode (`quote = \"\"`) divided by the peer of its goal, for the default",
           "build (SSE2 here) and the portable one (no SIMD, `make bench-portable`):",
           "", goal_table(runs, "plain", plain_shapes, plain_cell), "", unmet_line(main),
           thread_block(), compressed_block(), "<!-- end of bench tables -->")

text <- readLines(readme)
first <- grep("^<!-- bench tables -->$", text)
last <- grep("^<!-- end of bench tables -->$", text)
if (length(first) != 1 || length(last) != 1 || last < first)
  stop("README has no single pair of bench table markers", call. = FALSE)
writeLines(c(text[seq_len(first - 1)], block, text[-seq_len(last)]), readme)
cat("bench/readme-tables.R: wrote the tables into", readme, "\n")
