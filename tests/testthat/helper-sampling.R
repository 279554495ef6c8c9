# Calls read_columns and keeps what it said: the result (or the error), the
# console output, the messages and the warnings, each as text.
read_columns_said <- function(...) {
  messages <- character()
  warnings <- character()
  result <- NULL
  output <- utils::capture.output(
    result <- withCallingHandlers(
      tryCatch(read_list(...), error = identity),
      message = function(m) {
        messages <<- c(messages, conditionMessage(m))
        invokeRestart("muffleMessage")
      },
      warning = function(w) {
        warnings <<- c(warnings, conditionMessage(w))
        invokeRestart("muffleWarning")
      }))
  list(result = result, output = output, messages = messages, warnings = warnings)
}

settled_message <- function(lines, spec) {
  sprintf("Column types settled from %d sampled lines: col_types = \"%s\"\n", lines, spec)
}

# Data lines "k,k" for k in `rows`, one line per row, after a header "a,b".
counting_lines <- function(rows) paste0(rows, ",", rows, "\n", collapse = "")

# Settles the letters of a file holding these bytes (CSV mode with
# quote = "\"") and keeps the warnings; path is the file, removed when the
# calling test ends.
settle_said <- function(bytes, header = TRUE, quote = "", na = c("", "NA"),
                        max_line_length = 1048576L, sample_lines = 1000L, ...) {
  path <- local_bytes(bytes, env = parent.frame())
  warnings <- character()
  types <- withCallingHandlers(
    settle_types(path, header, quote, na, max_line_length, sample_lines, ...),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(types = types, warnings = warnings, path = path)
}

# The read plan that read_list() hands to the native routines, with
# these fields changed.
read_plan <- function(path, ...) {
  plan <- list(file = path, text = NULL, col_types = NULL, header = TRUE, na = c("", "NA"),
               max_line_length = 1048576L, num_threads = 1L, delim = ",", decimal_mark = ".",
               member = "", progress = FALSE, test_hooks = NULL, col_select = NULL,
               pinned = NULL, n_max = Inf, skip = 0, comment = "", data_frame = FALSE,
               csv = TRUE, sample_lines = 1000L, encoding = "UTF-8", integer64 = TRUE,
               time_zone = NULL, lazy_strings = FALSE)
  utils::modifyList(plan, list(...), keep.null = TRUE)
}

# settle_column_types() on the read plan of these arguments.
settle_types <- function(path, header = TRUE, quote = "", na = c("", "NA"),
                         max_line_length = 1048576L, sample_lines = 1000L, delim = ",",
                         decimal_mark = ".", member = NULL) {
  csv <- identical(quote, "\"")
  settle_column_types(read_plan(path, header = header, csv = csv,
                                na = if (csv) na else character(),
                                max_line_length = max_line_length, sample_lines = sample_lines,
                                delim = delim, decimal_mark = decimal_mark,
                                member = if (is.null(member)) "" else member))
}

# The native sampler's whole answer for a file.
sample_entry <- function(path, header = TRUE, csv = FALSE, na = c("", "NA"),
                         sample_lines = 1000L, max_line_length = 1048576L,
                         delim = ",", decimal_mark = ".", member = "", encoding = "UTF-8",
                         integer64 = TRUE) {
  plan <- read_plan(path, header = header, csv = csv, na = if (csv) na else character(),
                    sample_lines = sample_lines, max_line_length = max_line_length,
                    delim = delim, decimal_mark = decimal_mark, member = member,
                    encoding = encoding, integer64 = integer64)
  .Call("RFerrolundSample", plan, PACKAGE = "ferrolund")
}

# The CSV-mode read, as read_list(quote = "\"") calls it.
read_csv_entry <- function(path, spec, header = TRUE, na = c("", "NA"),
                           max_line_length = 1048576L) {
  plan <- read_plan(path, col_types = spec, header = header, na = na,
                    max_line_length = max_line_length)
  .Call("RFerrolundCsv", plan, PACKAGE = "ferrolund")
}

widened_warning <- function(name, column, value) {
  sprintf("Column '%s' (%d) is read as strings: the sampled value '%s' is not a number",
          name, column, value)
}

# A gzip file holding these bytes, removed when the calling test ends.
local_gzip <- function(bytes, env = parent.frame()) {
  path <- tempfile(fileext = ".csv.gz")
  con <- gzfile(path, "wb")
  writeBin(charToRaw(bytes), con)
  close(con)
  withr::defer(unlink(path), envir = env)
  path
}

# The settled-types message for a specification, as read_list() gives it.
settled_text <- function(types) conditionMessage(settled_types_message(types))
