#' Read the columns of a plain comma-separated file
#'
#' Reads a comma-separated text file into a named list with one vector per
#' kept column: an integer vector for `"i"`, a double vector for `"r"` and a
#' character vector for `"s"`. Reading is strict: the first field that does
#' not fit its column ends the call with an error that names the field, the
#' line and the column.
#'
#' Data lines are cut at every comma; quotes have no meaning there, and fields
#' beyond the last column are ignored. Only the first line (the header) may
#' protect commas with double or single quotes.
#'
#' @section Column types:
#' Each column has one letter: `"i"` reads 32-bit integers
#' (-2147483647 to 2147483647, and `NA`), `"r"` reads doubles (decimal and
#' hexadecimal forms, `Inf`, `NaN`, `NA`, and `1.#INF` / `1.#IND`), `"s"`
#' keeps the text unchanged (`NA` stays the two letters), and `"."` skips
#' the column. Spaces and tabs around a number are allowed.
#'
#' When `col_types` is `NULL`, about `sample_lines` data lines are sampled:
#' the first ones and blocks from evenly spaced points through the file, the
#' last block reaching its end. The letters are settled by reading the sample
#' with the package's own rules: each column starts with the letter that the
#' first data line gives, and becomes `"r"`, then `"s"`, when a sampled value
#' does not fit it. One message reports the result, for example
#' `Column types settled from 1000 sampled lines: col_types = "irs"`; pass
#' that string as `col_types` to pin the types and skip the sampling, or
#' silence the message with [suppressMessages()]. The whole file is then read
#' once with those letters, so a value outside the sample that does not fit
#' still ends the read with an error naming its line. A warning tells when
#' sampled data lines contain quote characters or more fields than the first
#' line.
#'
#' `col_types = ""` detects the letters from the first data line alone and
#' prints `Detected column specification is '...'` on the console.
#'
#' @section Errors:
#' Every failure is an R error whose message names the problem exactly, for
#' example `Unable to interpret '22.8' (line 4, col 1) as type 'i'`: the text
#' of the field, the line of the file (counted from 1, a header line
#' included) and the column
#' (counted from 1, skipped columns included), and the letter it was read as.
#' Change that column's letter in `col_types` and read again. Other messages
#' name a line with too few fields (`Not enough columns on line 7`), a line
#' longer than the line buffer, a file that cannot be opened, or a
#' `col_types` whose length differs from the number of columns of the first
#' line. The errors carry the classes `"Rcpp::exception"` (or
#' `"Rcpp::not_compatible"` for an argument of the wrong type or length),
#' `"C++Error"`, `"error"` and `"condition"`.
#'
#' @param file Path of the file. A leading `~` is expanded.
#' @param col_types Column specification: one letter per column of the file,
#'   `"i"` (32-bit integer), `"r"` (double), `"s"` (string) or `"."` (skip the
#'   column), for example `"isr."`. `NULL` (the default) samples lines to
#'   settle the letters; `""` detects them from the first data line only.
#' @param header Whether the first line holds the column names. Without a
#'   header the columns are named `col_001`, `col_002`, and so on.
#' @param max_line_length Size in bytes of the line buffer. A data line that,
#'   with its line feed, is longer than `max_line_length - 1` bytes ends the
#'   read with an error. The header line has no such limit.
#' @param num_threads Requested number of threads. Reading always runs on one
#'   thread; any value other than 1 prints a notice.
#' @param sample_lines About how many data lines to sample when `col_types`
#'   is `NULL`: a whole number, at least 1.
#' @param strip_quotes If `TRUE`, a string value that starts and ends with a
#'   double quote loses that pair, and each doubled quote inside it becomes
#'   one, as in files written by [utils::write.csv()]. This is not a CSV quote
#'   parser: a quoted field holding a comma is still cut at that comma.
#' @param as_data_frame If `TRUE`, return a data frame instead of a list. The
#'   column names are kept exactly, empty and duplicated ones included.
#' @return A named list of vectors, one per kept column, in file order, all
#'   of the same length (one element per data line). With
#'   `as_data_frame = TRUE`, a data frame of the same columns.
#' @examples
#' path <- system.file("extdata", "example.csv", package = "ferrolund")
#' cols <- read_columns(path)
#' str(cols)
#'
#' # Pin the types: no sampling, no message.
#' read_columns(path, col_types = "irs")
#'
#' # Skip the second column and get a data frame.
#' read_columns(path, col_types = "i.s", as_data_frame = TRUE)
#'
#' # A value that does not fit its column ends the read.
#' try(read_columns(path, col_types = "iis"))
#'
#' # A file written by write.csv(): strings in double quotes, a nameless
#' # first column of row names.
#' quoted <- system.file("extdata", "quoted.csv", package = "ferrolund")
#' read_columns(quoted, strip_quotes = TRUE, as_data_frame = TRUE)
#' @export
read_columns <- function(file, col_types = NULL, header = TRUE,
                         max_line_length = 1048576L, num_threads = 1L,
                         sample_lines = 1000L, strip_quotes = FALSE,
                         as_data_frame = FALSE) {
  check_count(sample_lines, "sample_lines")
  check_flag(strip_quotes, "strip_quotes")
  check_flag(as_data_frame, "as_data_frame")
  if (is.character(file)) file <- path.expand(file)
  if (is.null(col_types)) {
    col_types <- settle_column_types(file, header, quote = "", na = character(),
                                     max_line_length = max_line_length,
                                     sample_lines = sample_lines)
    if (is.null(col_types)) {
      col_types <- ""
    } else {
      message(settled_types_message(col_types))
      col_types <- as.vector(col_types)
    }
  }
  columns <- .Call("RFerrolund", file, col_types, max_line_length, header,
                   num_threads, PACKAGE = "ferrolund")
  if (strip_quotes) columns <- strip_surrounding_quotes(columns)
  if (as_data_frame) columns <- columns_as_data_frame(columns)
  columns
}

settled_types_message <- function(spec) {
  text <- sprintf("Column types settled from %d sampled lines: col_types = \"%s\"\n",
                  attr(spec, "sampled_lines"), spec)
  structure(class = c("ferrolund_types_message", "message", "condition"),
            list(message = text, call = NULL))
}

# structure() rather than as.data.frame(), which would repair empty and
# duplicated names.
columns_as_data_frame <- function(columns) {
  rows <- length(columns[[1]])
  structure(columns, class = "data.frame", row.names = .set_row_names(rows))
}

strip_surrounding_quotes <- function(columns) {
  for (i in which(vapply(columns, is.character, TRUE))) {
    values <- columns[[i]]
    quoted <- which(nchar(values, type = "bytes") >= 2L &
                      startsWith(values, "\"") & endsWith(values, "\""))
    if (length(quoted) == 0L) next
    inner <- sub("\"$", "", sub("^\"", "", values[quoted], useBytes = TRUE),
                 useBytes = TRUE)
    values[quoted] <- gsub("\"\"", "\"", inner, fixed = TRUE, useBytes = TRUE)
    columns[[i]] <- values
  }
  columns
}

check_flag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    stop(sprintf("`%s` must be TRUE or FALSE", name), call. = FALSE)
  }
}

check_count <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value) ||
      value < 1 || value != trunc(value) || value > .Machine$integer.max) {
    stop(sprintf("`%s` must be a whole number of at least 1", name), call. = FALSE)
  }
}
