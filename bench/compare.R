# How the timing scripts time a read, measure its memory and compare a
# reader's values with ours.

elapsed <- function(expr) {
  start <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - start
}

# The extra peak memory of one read (a name that bench/memory.R takes) and
# the size of its result, each from a fresh R process, the memory of merely
# loading the reader's package taken off. That is measured once per package.
loaded_memory <- new.env()
memory_ratio <- function(reader, shape, path) {
  probe <- function(...) {
    line <- system2("Rscript", c("bench/memory.R", reader, shape, path, ...), stdout = TRUE)
    as.numeric(strsplit(line[length(line)], "\t")[[1]])
  }
  package <- paste0("package:", reader_named(reader)$package)
  if (is.null(loaded_memory[[package]])) loaded_memory[[package]] <- probe("load-only")[[1]]
  read <- probe()
  c(extra = read[[1]] - loaded_memory[[package]], size = read[[2]])
}

# A result as bare vectors: a list, a data.table and a tibble compare alike,
# and fread's integer days as our double ones.
bare_columns <- function(x) {
  lapply(unname(as.list(x)), function(v) {
    if (inherits(v, "Date")) v <- as.double(unclass(v))
    attributes(v) <- NULL
    v
  })
}

# How a peer's values differ from ours: summary "" when every value is the
# same (doubles by value, NA and NaN told apart), else the counts by kind, and
# the first differing value of each side as an example.
value_differences <- function(ours, theirs) {
  ours <- bare_columns(ours)
  theirs <- bare_columns(theirs)
  if (length(ours) != length(theirs))
    return(list(summary = sprintf("%d columns, ours %d", length(theirs), length(ours)), example = ""))
  rows <- c(length(ours[[1]]), length(theirs[[1]]))
  if (rows[[1]] != rows[[2]])
    return(list(summary = sprintf("%d rows, ours %d", rows[[2]], rows[[1]]), example = ""))
  counts <- integer(0)
  example <- ""
  for (j in seq_along(ours)) {
    a <- ours[[j]]
    b <- theirs[[j]]
    kind <- typeof(a)
    same <- if (typeof(b) != kind) rep(FALSE, length(a)) else {
      equal <- a == b
      nan <- if (is.double(a)) is.nan(a) == is.nan(b) else TRUE
      (!is.na(equal) & equal) | (is.na(a) & is.na(b) & nan)
    }
    if (all(same)) next
    kind <- c(integer = "integers", double = "doubles", character = "strings",
              logical = "logicals")[[kind]]
    counts[kind] <- sum(counts[kind], !same, na.rm = TRUE)
    if (example == "") {
      i <- which(!same)[[1]]
      show <- function(x) if (is.double(x)) sprintf("%.17g", x) else encodeString(as.character(x), quote = "\"")
      example <- sprintf("row %d col %d: ours %s, theirs %s", i, j, show(a[[i]]), show(b[[i]]))
    }
  }
  list(summary = paste(sprintf("%d %s", counts, names(counts)), collapse = ", "), example = example)
}
