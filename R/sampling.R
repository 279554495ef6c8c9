# Sampled type detection. The module detects types from the first data line
# only; here we gather lines from the whole file, let the module itself read
# them, and widen a column ('i' to 'r' to 's') each time it rejects a value.
# The number rules therefore exist once, in the module.

# Lines per sampled block, and the most bytes one block may read: a block
# that has not found its lines within the budget keeps what it has.
sample_block_lines <- 100L
sample_block_budget <- 4194304

# The settled specification, or NULL when the module should read the user's
# file with its own one-line detection (and raise its own errors).
settle_column_types <- function(file, header, max_line_length, sample_lines,
                                strip_quotes) {
  has_header <- header_flag(header)
  if (!is.character(file) || length(file) != 1L || is.na(file) ||
      is.na(has_header)) {
    return(NULL)
  }
  sample <- tryCatch(sample_file_lines(file, has_header, sample_lines),
                     error = function(e) NULL, warning = function(w) NULL)
  if (is.null(sample) || length(sample$line_ends) == 0L) return(NULL)
  # The module's errors are handled inside; this only catches R's own, such
  # as an unwritable temporary directory, whose messages would name it.
  spec <- tryCatch(spec_from_sample(sample, header, max_line_length),
                   error = function(e) NULL)
  if (is.null(spec)) return(NULL)
  warn_about_format(sample, nchar(spec), strip_quotes)
  structure(spec, sampled_lines = length(sample$line_ends))
}

# The entry's own reading of the header argument (NA and any non-zero value
# are true), or NA when the entry would refuse the value.
header_flag <- function(header) {
  if (length(header) != 1L ||
      !typeof(header) %in% c("logical", "integer", "double", "complex", "raw")) {
    return(NA)
  }
  value <- as.logical(header)
  is.na(value) || value
}

# Writes the sample to a temporary file and lets the module settle the
# letters; the file is removed however this ends. After a rejection the
# next attempt starts at the rejected line, since the lines before it have
# been read already: without that, a wide file whose columns widen late in
# the sample would re-read the whole sample once per column. Once a partial
# attempt reads to the end, the whole sample is read once more with the
# final letters, so the letters are always those of a clean read.
spec_from_sample <- function(sample, header, max_line_length) {
  path <- tempfile("ferrolund-sample-", fileext = ".csv")
  on.exit(unlink(path), add = TRUE)
  starts <- c(1L, sample$line_ends[-length(sample$line_ends)] + 1L)
  read_sample <- function(spec, from) {
    writeBin(sample_from_line(sample, starts, from), path)
    read <- function() {
      tryCatch(.Call("RFerrolund", path, spec, max_line_length, header, 1L,
                     PACKAGE = "ferrolund"),
               error = identity)
    }
    # Only detection prints, and capturing the console costs more than the
    # read of a small sample, so given letters are read directly.
    if (nzchar(spec)) return(list(result = read(), console = character()))
    result <- NULL
    console <- utils::capture.output(result <- read())
    list(result = result, console = console)
  }
  from <- 1L
  attempt <- read_sample("", from)
  spec <- detected_spec(attempt$console)
  if (is.null(spec)) return(NULL)
  repeat {
    if (!inherits(attempt$result, "error")) {
      if (from == 1L) return(spec)
      from <- 1L
    } else {
      rejected <- rejected_field(conditionMessage(attempt$result), spec, sample, from)
      if (is.null(rejected)) return(NULL)
      column <- rejected$column
      substr(spec, column, column) <- widened_letter(substr(spec, column, column))
      from <- rejected$index
    }
    attempt <- read_sample(spec, from)
  }
}

# The sample from its data line `from` on, after the line that fixes the
# columns: the header, or without one the first data line.
sample_from_line <- function(sample, starts, from) {
  data <- sample$data
  rest <- data[starts[from]:length(data)]
  if (sample$has_header) return(c(sample$header, rest))
  if (from == 1L) return(data)
  c(data[seq_len(sample$line_ends[1])], rest)
}

# Which sampled data line a line number of a sample_from_line() file is.
sample_line_index <- function(line, from, has_header) {
  if (has_header) return(from + line - 2L)
  if (from == 1L || line == 1L) return(line)
  from + line - 2L
}

detected_spec <- function(console) {
  pattern <- "^Detected column specification is '([irs]*)'$"
  line <- grep(pattern, console, value = TRUE)
  if (length(line) != 1L) return(NULL)
  sub(pattern, "\\1", line)
}

# The sampled data line (its index) and the column of a rejected value, when
# widening the column can help. The quoted field may hold anything, a line
# feed or bytes that are not valid in the session's encoding included, so the
# message is matched as bytes and only its end is read.
rejected_field <- function(message, spec, sample, from) {
  pattern <- "(?s)^Unable to interpret '.*' \\(line ([0-9]+), col ([0-9]+)\\) as type '([ir])'$"
  parts <- regmatches(message, regexec(pattern, message, perl = TRUE, useBytes = TRUE))[[1]]
  if (length(parts) != 4L) return(cut_message_field(message, spec, sample, from))
  line <- as.integer(parts[2])
  column <- as.integer(parts[3])
  if (is.na(line) || is.na(column) || column > nchar(spec) ||
      substr(spec, column, column) != parts[4]) {
    return(NULL)
  }
  list(index = sample_line_index(line, from, sample$has_header), column = column)
}

# A message cut at the module's length limit has lost its line and column.
# The rejected field is then the first sampled field from line `from` on, in
# a column read as 'i' or 'r', that the message quotes (the fields before it
# were accepted).
cut_message_field <- function(message, spec, sample, from) {
  opening <- "Unable to interpret '"
  if (nchar(message, type = "bytes") < 16383L ||
      !startsWith(message, opening)) {
    return(NULL)
  }
  quoted <- charToRaw(message)[-seq_len(nchar(opening))]
  numeric_columns <- which(strsplit(spec, "")[[1]] %in% c("i", "r"))
  starts <- c(1L, sample$line_ends[-length(sample$line_ends)] + 1L)
  for (index in seq.int(from, length(starts))) {
    line <- sample$data[starts[index]:sample$line_ends[index]]
    bounds <- c(0L, which(line == as.raw(44L)), length(line) + 1L)
    for (column in numeric_columns[numeric_columns < length(bounds)]) {
      field <- line[seq.int(bounds[column] + 1L, length.out = bounds[column + 1L] - bounds[column] - 1L)]
      if (quotes_field(quoted, field)) {
        return(list(index = index, column = column))
      }
    }
  }
  NULL
}

# Whether the cut quoted text is this field: the field whole and the closing
# quote, or the field's start when the cut fell inside it.
quotes_field <- function(quoted, field) {
  if (length(field) >= length(quoted)) return(identical(field[seq_along(quoted)], quoted))
  identical(quoted[seq_along(field)], field) && quoted[length(field) + 1L] == as.raw(39L)
}

widened_letter <- function(letter) if (letter == "i") "r" else "s"

# Reads the header line (when there is one) and about sample_lines data lines:
# the first ones and blocks from evenly spaced points, the last block running
# to the end of the file. Lines keep their exact bytes, line ends included.
sample_file_lines <- function(file, has_header, sample_lines) {
  size <- file.size(file)
  if (is.na(size) || size == 0) return(NULL)
  con <- file(file, "rb", raw = TRUE)
  on.exit(close(con), add = TRUE)
  header <- raw(0)
  if (has_header) {
    header <- read_line_block(con, 0, size, at_line_start = TRUE, lines = 1L,
                              budget = Inf)$bytes
  }
  start <- length(header)
  blocks <- max(1L, as.integer(ceiling(sample_lines / sample_block_lines)))
  block_lines <- as.integer(ceiling(sample_lines / blocks))
  first <- read_line_block(con, start, size, TRUE, block_lines, sample_block_budget)
  parts <- list(first)
  end <- first$end
  if (end < size && length(first$line_ends) > 0L) {
    line_bytes <- (end - start) / length(first$line_ends)
    # A file of not many more lines than asked for is read whole.
    if ((size - start) / line_bytes <= 1.5 * sample_lines) {
      parts[[2]] <- read_line_block(con, end, size, TRUE, .Machine$integer.max, Inf)
    } else {
      parts <- c(parts, spread_blocks(con, end, size, blocks - 1L, block_lines,
                                      line_bytes))
    }
  }
  data <- unlist(lapply(parts, `[[`, "bytes"))
  if (is.null(data)) data <- raw(0)
  offsets <- cumsum(c(0, vapply(parts, function(p) length(p$bytes), 0)))
  line_ends <- unlist(Map(`+`, lapply(parts, `[[`, "line_ends"), offsets[-length(offsets)]))
  list(header = header, data = data, line_ends = line_ends, has_header = has_header)
}

# Blocks from evenly spaced points between `from` and the end; the last one
# starts about one block before the end and reads to the end.
spread_blocks <- function(con, from, size, count, block_lines, line_bytes) {
  if (count < 1L) return(list())
  tail_bytes <- block_lines * line_bytes
  span <- max(0, size - from - tail_bytes)
  points <- floor(from + span * seq_len(count) / count)
  from_line_start <- TRUE
  blocks <- vector("list", count)
  for (i in seq_len(count)) {
    at_start <- points[i] <= from && from_line_start
    last <- i == count
    blocks[[i]] <- read_line_block(con, max(points[i], from), size, at_start,
                                   lines = if (last) .Machine$integer.max else block_lines,
                                   budget = if (last) Inf else sample_block_budget)
    from <- blocks[[i]]$end
    from_line_start <- blocks[[i]]$at_line_start
  }
  blocks
}

# Up to `lines` whole lines from byte `offset`. Unless the offset is known to
# be a line start, the partial line there is skipped. The file's last line
# counts as whole even without a line feed.
read_line_block <- function(con, offset, size, at_line_start, lines, budget) {
  skip_partial <- !at_line_start && offset > 0
  position <- if (skip_partial) offset - 1 else offset
  seek(con, position)
  chunk_size <- 65536
  bytes <- raw(0)
  repeat {
    chunk <- readBin(con, "raw", chunk_size)
    bytes <- c(bytes, chunk)
    newlines <- which(bytes == as.raw(10L))
    complete <- length(newlines) - skip_partial
    at_end <- position + length(bytes) >= size || length(chunk) == 0L
    if (complete >= lines || at_end || length(bytes) >= budget) break
    chunk_size <- min(chunk_size * 2, 67108864)
  }
  first <- if (skip_partial) {
    if (length(newlines) == 0L) {
      return(list(bytes = raw(0), line_ends = integer(0),
                  end = position + length(bytes), at_line_start = at_end))
    }
    newlines[1] + 1L
  } else {
    1L
  }
  ends <- newlines[newlines >= first]
  if (length(ends) > lines) ends <- ends[seq_len(lines)]
  if (at_end && length(ends) < lines && length(bytes) >= first &&
      (length(ends) == 0L || ends[length(ends)] < length(bytes))) {
    ends <- c(ends, length(bytes))
  }
  last <- if (length(ends)) ends[length(ends)] else first - 1L
  kept <- if (last >= first) bytes[first:last] else raw(0)
  list(bytes = kept, line_ends = ends - first + 1L, end = position + last,
       at_line_start = TRUE)
}

# One warning when sampled data lines use quotes or carry more fields than
# the header: neither is interpreted, so values may be cut or ignored. Once
# the user strips quotes, quotes alone are expected; a quoted comma still
# shows as an extra field.
warn_about_format <- function(sample, columns, strip_quotes) {
  data <- sample$data
  starts <- c(1L, sample$line_ends[-length(sample$line_ends)] + 1L)
  quote_bytes <- which(data == as.raw(34L) | data == as.raw(39L))
  quoted <- if (strip_quotes) 0L else length(unique(findInterval(quote_bytes, starts)))
  commas <- tabulate(findInterval(which(data == as.raw(44L)), starts),
                     nbins = length(starts))
  wide <- sum(commas + 1L > columns)
  if (quoted == 0L && wide == 0L) return(invisible())
  problems <- c(
    if (quoted)
      sprintf(paste("%d of %d sampled data lines contain quote characters, which",
                    "are not interpreted in data lines: a quoted comma still splits",
                    "a field. strip_quotes = TRUE removes one pair of surrounding",
                    "double quotes from string values."),
              quoted, length(starts)),
    if (wide)
      sprintf(paste("%d of %d sampled data lines have more fields than the %d",
                    "columns of the first line; the extra fields are ignored."),
              wide, length(starts), columns)
  )
  warning(paste(problems, collapse = " "), call. = FALSE)
}
