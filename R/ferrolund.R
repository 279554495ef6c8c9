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
#' @param file Path of the file. A leading `~` is expanded.
#' @param col_types Column specification: one letter per column of the file,
#'   `"i"` (32-bit integer), `"r"` (double), `"s"` (string) or `"."` (skip the
#'   column), for example `"isr."`. `NULL` or `""` detects the letters from the
#'   first data line and reports the result on the console.
#' @param header Whether the first line holds the column names. Without a
#'   header the columns are named `col_001`, `col_002`, and so on.
#' @param max_line_length Size in bytes of the line buffer. A data line that,
#'   with its line feed, is longer than `max_line_length - 1` bytes ends the
#'   read with an error. The header line has no such limit.
#' @param num_threads Requested number of threads. Reading always runs on one
#'   thread; any value other than 1 prints a notice.
#' @return A named list of vectors, one per kept column, in file order.
#' @export
read_columns <- function(file, col_types = NULL, header = TRUE,
                         max_line_length = 1048576L, num_threads = 1L) {
  if (is.character(file)) file <- path.expand(file)
  if (is.null(col_types)) col_types <- ""
  .Call("RFerrolund", file, col_types, max_line_length, header, num_threads,
        PACKAGE = "ferrolund")
}
