# Writes the eight benchmark shapes, seeded, to bench/data/<shape>-<MB>.csv:
# five without a quote character, two with quoted fields as write.csv writes
# them (quoted, text), unique, whose text columns hold no value twice, and
# dates: dates, date-times, logicals and 64-bit integers.
#   Rscript bench/generate.R <megabytes>
# A file that already exists with at least the requested size is kept.
args <- commandArgs(trailingOnly = TRUE)
megabytes <- if (length(args) >= 1) as.numeric(args[[1]]) else 20
dir.create("bench/data", showWarnings = FALSE, recursive = TRUE)

with_na <- function(x, share) {
  x[runif(length(x)) < share] <- "NA"
  x
}

# 1-10 digits within +/-2147483647, 25% negative, 1% NA.
int_texts <- function(n) {
  digits <- sample.int(10, n, replace = TRUE)
  low <- 10^(digits - 1) - (digits == 1)
  high <- pmin(10^digits, 2147483648)
  value <- floor(low + runif(n) * (high - low))
  sign <- ifelse(runif(n) < 0.25, "-", "")
  with_na(paste0(sign, sprintf("%.0f", value)), 0.01)
}

# 15-17 significant digits, a fifth in exponent form, 1% NA.
real_texts <- function(n) {
  value <- runif(n) * 10^sample(-6:9, n, replace = TRUE)
  value <- ifelse(runif(n) < 0.3, -value, value)
  precision <- sample(15:17, n, replace = TRUE)
  exponent <- runif(n) < 0.2
  format <- ifelse(exponent, paste0("%.", precision - 1, "e"), paste0("%.", precision, "g"))
  with_na(sprintf(format, value), 0.01)
}

# 3-20 letters and digits, drawn from a pool of 10,000 distinct values.
string_pool <- function() {
  symbols <- c(letters, LETTERS, 0:9)
  pool <- character(0)
  while (length(pool) < 10000) {
    length <- sample(3:20, 12000, replace = TRUE)
    drawn <- vapply(length, function(k) paste(sample(symbols, k, TRUE), collapse = ""), "")
    pool <- unique(c(pool, drawn))
  }
  pool[1:10000]
}

# 1-4 digits, a tenth negative: lines of about 4.4 KB.
small_int_texts <- function(n) {
  digits <- sample.int(4, n, replace = TRUE, prob = c(0.1, 0.1, 0.2, 0.6))
  low <- 10^(digits - 1) - (digits == 1)
  value <- floor(low + runif(n) * (10^digits - low))
  paste0(ifelse(runif(n) < 0.1, "-", ""), sprintf("%.0f", value))
}

# 1-4 pool words joined by spaces; 10% begin with a word and a comma, 5%
# end with a word in double quotes, 1% with a line feed and a word; 1% NA.
text_texts <- function(n, pool) {
  words <- function(k) sample(pool, k, replace = TRUE)
  add <- function(value, chosen, before, after) {
    value[chosen] <- paste0(before(sum(chosen)), value[chosen], after(sum(chosen)))
    value
  }
  nothing <- function(k) ""
  value <- words(n)
  count <- sample.int(4, n, replace = TRUE)
  for (k in 2:4) value <- add(value, count >= k, nothing, function(k) paste0(" ", words(k)))
  value <- add(value, runif(n) < 0.10, function(k) paste0(words(k), ", "), nothing)
  value <- add(value, runif(n) < 0.05, nothing, function(k) paste0(" \"", words(k), "\""))
  value <- add(value, runif(n) < 0.01, nothing, function(k) paste0("\n", words(k)))
  value[runif(n) < 0.01] <- NA
  value
}

# Days from 1900 to 2100.
date_texts <- function(n) {
  days <- sample(-25567:47481, n, replace = TRUE)
  with_na(format(.Date(days), "%Y-%m-%d"), 0.01)
}

# Date-times from 1970 to 2038 in four forms: "plain" 2024-01-02 03:04:05,
# "fraction" with milliseconds, "utc" 2024-01-02T03:04:05Z, and "offset" with
# microseconds and a zone offset.
date_time_texts <- function(n, form) {
  seconds <- .POSIXct(floor(runif(n) * 2^31), tz = "UTC")
  text <- switch(form,
    plain = format(seconds, "%Y-%m-%d %H:%M:%S"),
    fraction = paste0(format(seconds, "%Y-%m-%d %H:%M:%S"), ".",
                      sprintf("%03d", sample.int(1000, n, replace = TRUE) - 1L)),
    utc = format(seconds, "%Y-%m-%dT%H:%M:%SZ"),
    offset = paste0(format(seconds, "%Y-%m-%dT%H:%M:%S"), ".",
                    sprintf("%06d", sample.int(1000000, n, replace = TRUE) - 1L),
                    sample(c("+00:00", "+01:00", "-05:00", "+05:30", "+09:00"), n, replace = TRUE)))
  with_na(text, 0.01)
}

logical_texts <- function(n) with_na(ifelse(runif(n) < 0.5, "TRUE", "FALSE"), 0.01)

# 64-bit whole numbers: 1 to 19 digits, a quarter negative.
int64_texts <- function(n) {
  high <- floor(runif(n) * 9223372036)
  low <- sample.int(1e9, n, replace = TRUE) - 1L
  text <- ifelse(high > 0, paste0(sprintf("%.0f", high), sprintf("%09d", low)), sprintf("%d", low))
  cut <- runif(n) < 0.3
  text[cut] <- substr(text[cut], 1, sample.int(9, sum(cut), replace = TRUE))
  with_na(paste0(ifelse(runif(n) < 0.25, "-", ""), text), 0.01)
}

# write.table(sep = ",", qmethod = "double") of a string column: its quotes
# doubled, the value in quotes, NA bare. quote = "needed" quotes only the
# values that hold a comma, a quote or a line end, as RFC 4180 allows.
csv_strings <- function(x, quote) {
  quoted <- !is.na(x)
  if (quote == "needed") quoted <- quoted & grepl("[,\"\r\n]", x)
  x[quoted] <- paste0("\"", gsub("\"", "\"\"", x[quoted], fixed = TRUE), "\"")
  x[is.na(x)] <- "NA"
  x
}

# Distinct texts for rows first + 1 to first + n: an ID with a hash-like
# tail, and a quoted "name, given name" pair, which holds a comma.
unique_id_texts <- function(first, n) {
  row <- first + seq_len(n)
  sprintf("u%08d_%06x", row, (row * 2654435761) %% 16777216)
}
unique_name_texts <- function(first, n) {
  row <- first + seq_len(n)
  syllables <- c("ka", "lo", "mi", "ne", "ru", "sa", "to", "vi")
  surname <- paste0(toupper(substr(syllables[row %% 8 + 1], 1, 1)),
                    substr(syllables[row %% 8 + 1], 2, 2), syllables[(row %/% 8) %% 8 + 1])
  sprintf("\"%s%07d, %s %x\"", surname, row, syllables[(row %/% 64) %% 8 + 1], row * 7L)
}

# seed: the shape whose values a shape writes (quoted holds mixed's values
# as write.csv writes them, header included). quote: how its string columns
# are written.
shapes <- list(
  ints = list(types = rep("i", 10), rows_per_chunk = 50000),
  reals = list(types = rep("r", 10), rows_per_chunk = 50000),
  mixed = list(types = rep(c("i", "r", "s"), 4), rows_per_chunk = 50000),
  strings = list(types = rep("s", 10), rows_per_chunk = 50000),
  wide = list(types = rep("w", 1000), rows_per_chunk = 500),
  quoted = list(types = rep(c("i", "r", "s"), 4), rows_per_chunk = 50000, seed = "mixed",
                quote = "all"),
  text = list(types = rep("t", 8), rows_per_chunk = 50000, quote = "needed"),
  unique = list(types = c("i", "u", "n"), rows_per_chunk = 200000),
  dates = list(types = c("D", "D", "Tplain", "Tfraction", "Tutc", "Toffset", "l", "l", "I", "I"),
               rows_per_chunk = 50000)
)

write_shape <- function(name, shape, target_bytes) {
  path <- file.path("bench/data", sprintf("%s-%g.csv", name, megabytes))
  if (file.exists(path) && file.size(path) >= target_bytes) return(invisible(path))
  set.seed(20261222 + match(if (is.null(shape$seed)) name else shape$seed, names(shapes)))
  # Each string column draws from a pool of its own; the text columns share one.
  pools <- lapply(shape$types, function(t) if (t == "s") string_pool())
  if (any(shape$types == "t")) pools[shape$types == "t"] <- list(string_pool())
  connection <- file(path, "wb")
  on.exit(close(connection))
  names <- sprintf("V%d", seq_along(shape$types))
  if (identical(shape$quote, "all")) names <- csv_strings(names, "all")
  writeLines(paste(names, collapse = ","), connection)
  written <- 0
  rows <- 0
  while (written < target_bytes) {
    n <- shape$rows_per_chunk
    columns <- lapply(seq_along(shape$types), function(j) {
      switch(shape$types[[j]],
             i = int_texts(n), r = real_texts(n), w = small_int_texts(n),
             s = sample(pools[[j]], n, replace = TRUE), t = text_texts(n, pools[[j]]),
             u = unique_id_texts(rows, n), n = unique_name_texts(rows, n),
             D = date_texts(n), l = logical_texts(n), I = int64_texts(n),
             date_time_texts(n, sub("^T", "", shape$types[[j]])))
    })
    rows <- rows + n
    if (!is.null(shape$quote)) {
      strings <- shape$types %in% c("s", "t")
      columns[strings] <- lapply(columns[strings], csv_strings, shape$quote)
    }
    lines <- do.call(paste, c(columns, sep = ","))
    size <- cumsum(nchar(lines, type = "bytes") + 1)
    lines <- lines[size <= target_bytes - written | seq_along(lines) == 1]
    writeLines(lines, connection, useBytes = TRUE)
    written <- written + sum(nchar(lines, type = "bytes") + 1)
  }
  cat(sprintf("generated %s (%.0f MB)\n", path, written / 1e6))
  invisible(path)
}

for (name in names(shapes)) write_shape(name, shapes[[name]], megabytes * 1e6)

# The compressed files, made from the uncompressed ones and kept while newer
# than them; written under a temporary name so that a run stopped midway
# leaves no truncated file to be kept.
source("bench/readers.R")
for (name in compressed_shapes) {
  source_path <- file.path("bench/data", sprintf("%s-%g.csv", name, megabytes))
  for (extension in names(compressions)) {
    path <- paste0(source_path, ".", extension)
    if (file.exists(path) && file.mtime(path) >= file.mtime(source_path)) next
    compression <- compressions[[extension]]
    partial <- paste0(path, ".partial")
    status <- system2(compression$tool, c(compression$level, "-c", shQuote(source_path)),
                      stdout = partial)
    if (status != 0) stop(compression$tool, " failed on ", source_path, call. = FALSE)
    file.rename(partial, path)
    cat(sprintf("generated %s (%.0f MB)\n", path, file.size(path) / 1e6))
  }
}
