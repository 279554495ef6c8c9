# Writes exact bytes (a character string or a raw vector) to a temporary file
# that is removed when the calling test ends, and returns its path.
local_bytes <- function(bytes, env = parent.frame()) {
  path <- tempfile(fileext = ".csv")
  if (is.character(bytes)) bytes <- charToRaw(bytes)
  writeBin(bytes, path)
  withr::defer(unlink(path), envir = env)
  path
}

# The module's entry, called exactly as R packages call it.
read_entry <- function(file, spec = "", max_line_length = 1024L, header = TRUE,
                       threads = 1L) {
  .Call("RFerrolund", file, spec, max_line_length, header, threads,
        PACKAGE = "ferrolund")
}

# Reads the bytes through the entry, keeping the console quiet.
read_bytes <- function(bytes, spec = "", ...) {
  path <- local_bytes(bytes)
  result <- NULL
  utils::capture.output(result <- read_entry(path, spec, ...))
  result
}

# The condition raised by expr, or NULL when it returned.
condition_of <- function(expr) {
  tryCatch({
    utils::capture.output(expr, type = "output")
    NULL
  }, error = function(e) e)
}

# expr fails with exactly this message and this class vector.
expect_module_error <- function(expr, message, class = "Rcpp::exception") {
  err <- condition_of(expr)
  expect_false(is.null(err), info = message)
  if (is.null(err)) return(invisible())
  expect_identical(conditionMessage(err), message)
  expect_identical(class(err), c(class, "C++Error", "error", "condition"))
}

open_descriptors <- function() length(list.files("/proc/self/fd"))

# The bit pattern of doubles, so that NA, NaN payloads and -0 are compared too.
double_bits <- function(x) writeBin(as.double(x), raw(), endian = "big")

# The message read_columns() gives for settled types when no sampled block
# was dropped.
settled_types_message_text <- function(lines, spec) {
  sprintf("Column types settled from %d sampled lines: col_types = \"%s\"\n", lines, spec)
}

# read_columns()'s named list with the names as the file has them, for the
# tests about values.
read_list <- function(...) read_columns(..., as_data_frame = FALSE, name_repair = "minimal")
