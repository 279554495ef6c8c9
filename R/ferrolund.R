#' Read the columns of a comma-separated file
#'
#' Reads a comma-separated text file into a named list with one vector per
#' kept column: an integer vector for `"i"`, a double vector for `"r"` and a
#' character vector for `"s"`. Reading is strict: the first field that does
#' not fit its column ends the call with an error that names the field, the
#' line and the column.
#'
#' @section Quoted fields (`quote = "\""`, the default):
#' Records are cut as RFC 4180 writes them, the header included. A field
#' that starts with a double quote runs to the matching quote: commas, CR
#' and LF inside it are kept exactly, and `""` inside it stands for one `"`.
#' After the closing quote only a comma or a line end may follow. A quote
#' anywhere else in a field is an ordinary character (`5'10"`), and the
#' single quote `'` is always ordinary. A quoted number is read as a number:
#' `"12"` in an `"i"` column is `12L`.
#'
#' Lines end with LF, CRLF or a lone CR; a last line without a line end is
#' read as if it had one (`1,` at the end of the file is `1,` and an empty
#' field). A UTF-8 byte order mark at the start is dropped. In a file of two
#' or more columns empty lines are skipped wherever they stand; in a file of
#' one column an empty line is one empty field (missing, with the default
#' `na`). Every record must have as many fields as the first one.
#'
#' Missing values follow `na`. In `"i"` and `"r"` columns a field equal to an
#' element of `na` is `NA`, quoted or not, and when `na` contains `""` so is a
#' blank field (empty, or only spaces and tabs); the number rules' own `NA`
#' (and, for doubles, `NaN` and the like) hold whatever `na` says. In `"s"`
#' columns only an unquoted field equal to an element of `na` is
#' `NA_character_`: a quoted field is always its text, so `""` is the empty
#' string and `"NA"` the two letters. Files written by [utils::write.csv()]
#' therefore read back as they were written; `data.table::fwrite()` writes a
#' missing value as an empty field and the string `NA` unquoted, so read its
#' files with `na = ""`.
#'
#' @section Other delimiters, decimal commas and compressed files:
#' With `delim` set to `"\t"`, `";"` or `"|"` fields are cut at that byte
#' instead of the comma, by the same rules (a comma is then an ordinary
#' character). Semicolon-separated files usually write numbers with a decimal
#' comma: with `decimal_mark = ","` an `"r"` field `1,5` reads as exactly the
#' double that `1.5` gives, and a decimal point is then not accepted. When a
#' file is read as one column whose first line contains tabs, semicolons or
#' bars, a warning suggests `delim`.
#'
#' A file compressed with gzip, bzip2, xz or zstd (one or several
#' concatenated streams) or a zip archive is recognised by its first bytes,
#' whatever its name, and decompressed as it is read: no temporary file is
#' written, and values, errors and line numbers are those of the
#' decompressed file. A zip archive must hold one file (directories and
#' `__MACOSX/` entries aside), or `member` names the one to read; stored and
#' deflated members are read. A truncated file or a corrupt byte that the
#' format's checksum catches is an error, never a short result. Sampling
#' (`col_types = NULL`) decompresses the file to sample it, then again to
#' read it, and settles the same types as for the decompressed file.
#'
#' @section Long reads:
#' Ctrl-C (Esc in the R GUIs) stops a read within a block of about a
#' megabyte: the file is closed and everything is freed. With
#' `progress = TRUE` (the default in an interactive session) a read that is
#' estimated to take more than about two seconds shows a progress bar on
#' the console's error output, counting the file's bytes (compressed ones
#' for a compressed file).
#'
#' @section The plain rules (`quote = ""`):
#' Data lines are cut at every comma and LF; quotes have no meaning there,
#' fields beyond the last column are ignored and only the text `NA` is
#' missing (an empty field in a number column is an error; a string column
#' keeps `NA` as two letters). Only the first line may protect commas, with
#' double or single quotes, and the quotes themselves are dropped: there is
#' no escape inside them, so the header `"a""b"` names a column `ab`, where
#' the quoted-field rules name it `a"b`. `na` cannot be set in this mode.
#'
#' @section Column types:
#' Each column has one letter: `"i"` reads 32-bit integers
#' (-2147483647 to 2147483647, and `NA`), `"r"` reads doubles (decimal and
#' hexadecimal forms, `Inf`, `NaN`, `NA`, and `1.#INF` / `1.#IND`), `"s"`
#' keeps the text, and `"."` skips the column. Spaces and tabs around a
#' number are allowed.
#'
#' When `col_types` is `NULL`, about `sample_lines` data lines are sampled:
#' the first ones and blocks from evenly spaced points through the file, the
#' last block reaching its end. The letters are settled by reading the sample
#' with the package's own rules: each column starts with the letter that the
#' first data line gives, and becomes `"r"`, then `"s"`, when a sampled value
#' does not fit it. One message reports the result, for example
#' `Column types settled from 1000 sampled lines: col_types = "irs"`; pass
#' that string as `col_types` to pin the types and skip the sampling, or
#' silence the message with [suppressMessages()]. A block sampled from the
#' middle of the file may start inside a quoted field; a block whose records
#' do not have the first line's number of fields is dropped from the sample,
#' and the message says how many were. The whole file is then read once with
#' the settled letters, so a value outside the sample that does not fit still
#' ends the read with an error naming its line. A file with a header and no
#' data lines gives empty `"s"` columns. Anything doubtful found in the sample
#' is reported as a warning.
#'
#' With `quote = ""`, `col_types = ""` detects the letters from the first
#' data line alone and prints `Detected column specification is '...'` on the
#' console. With quoted fields `""` is refused: sample with `NULL` instead.
#'
#' @section Errors:
#' Every failure is an R error whose message names the problem exactly, for
#' example `Unable to interpret '22.8' (line 4, col 1) as type 'i'`: the text
#' of the field (unquoted), the line of the file on which the field starts
#' (counted from 1, a header line included, and each line end inside a
#' quoted field counted too), the column (counted from 1, skipped columns
#' included), and the letter it was read as. Change that column's letter in
#' `col_types` and read again. Other messages name a record with too few
#' fields (`Not enough columns on line 7`) or too many
#' (`Too many columns on line 7 (4 fields; the first line has 3)`), a quoted
#' field that never ends (`Unterminated quoted field starting on line 5,
#' col 2`), a character after a closing quote, a NUL byte, a record longer
#' than the line buffer, a file that cannot be opened or is empty, or a
#' `col_types` whose length differs from the number of columns of the first
#' line. The errors carry the classes `"Rcpp::exception"` (or
#' `"Rcpp::not_compatible"` for an argument of the wrong type or length),
#' `"C++Error"`, `"error"` and `"condition"`; the checks of `quote`, `na`,
#' `sample_lines` and `as_data_frame` are plain R errors naming the argument.
#'
#' @param file Path of the file. A leading `~` is expanded.
#' @param col_types Column specification: one string with one letter per
#'   column of the file, `"i"` (32-bit integer), `"r"` (double), `"s"`
#'   (string) or `"."` (skip the column), for example `"isr."`. `NULL` (the
#'   default) samples lines to settle the letters; `""`, with `quote = ""`
#'   only, detects them from the first data line.
#' @param header Whether the first line holds the column names. Without a
#'   header the first record is data and the columns are named `col_001`,
#'   `col_002`, and so on.
#' @param quote `"\""` (the default) reads quoted fields as described under
#'   *Quoted fields*; `""` reads with the plain rules, no quoting in data
#'   lines. No other value is accepted.
#' @param na Character vector of the texts that are missing values, as
#'   described under *Quoted fields*; `""` in it makes blank number fields
#'   missing. No element may be `NA`. Only the default is accepted with
#'   `quote = ""`.
#' @param max_line_length Size in bytes of the line buffer. A record that,
#'   with its line end and every line end inside its quoted fields, is longer
#'   than `max_line_length - 1` bytes ends the read with an error. The header
#'   line has no such limit.
#' @param num_threads Number of threads of a read with quoted fields: one
#'   reads on R's thread alone; more read the records on that many threads,
#'   to the very same result or error. The default is the option
#'   `ferrolund.num_threads`, else the environment variable
#'   `FERROLUND_NUM_THREADS`, else about half the cores the R process may run
#'   on, and at most 2 under `R CMD check`. With `quote = ""` reading runs on
#'   one thread, and a value other than 1 prints a notice.
#' @param sample_lines About how many data lines to sample when `col_types`
#'   is `NULL`: a whole number, at least 1.
#' @param as_data_frame If `TRUE`, return a data frame instead of a list. The
#'   column names are kept exactly, empty and duplicated ones included.
#' @param delim The field delimiter: `","` (the default), `"\t"`, `";"` or
#'   `"|"`. Only `","` with `quote = ""`.
#' @param decimal_mark `"."` (the default) or `","`, the latter only with a
#'   `delim` other than `","`.
#' @param member The name of the file to read inside a zip archive, as the
#'   archive lists it; `NULL` (the default) when it holds only one.
#' @param progress Whether a long read shows a progress bar.
#' @return A named list of vectors, one per kept column, in file order, all
#'   of the same length (one element per data record). With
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
#' # A file written by write.csv(): quoted strings and row names, a nameless
#' # first column; the quoted row names read as integers.
#' quoted <- system.file("extdata", "quoted.csv", package = "ferrolund")
#' read_columns(quoted, col_types = "isrs", as_data_frame = TRUE)
#' @export
read_columns <- function(file, col_types = NULL, header = TRUE, quote = "\"",
                         na = c("", "NA"), max_line_length = 1048576L,
                         num_threads = default_num_threads(), sample_lines = 1000L,
                         as_data_frame = FALSE, delim = ",", decimal_mark = ".",
                         member = NULL, progress = interactive()) {
  quoted <- quote_mode(quote)
  check_na(na, quoted)
  check_count(sample_lines, "sample_lines")
  check_flag(as_data_frame, "as_data_frame")
  check_flag(progress, "progress")
  check_delim(delim, decimal_mark, quoted)
  check_member(member, quoted)
  if (quoted && identical(col_types, "")) {
    stop(paste("`col_types = \"\"` (detection from the first data line) needs",
               "`quote = \"\"`; with quoted fields use `col_types = NULL` to",
               "settle the types from a sample, or give one letter per column"),
         call. = FALSE)
  }
  if (is.character(file)) file <- path.expand(file)
  if (!quoted) check_uncompressed(file)
  if (is.null(col_types)) {
    spec <- settle_column_types(file = file, header = header, quote = quote,
                                na = na, max_line_length = max_line_length,
                                sample_lines = sample_lines, delim = delim,
                                decimal_mark = decimal_mark, member = member)
    if (!is.null(spec)) {
      message(settled_types_message(spec))
      col_types <- as.vector(spec)
    } else if (quoted) {
      # No first record: any one letter lets the read raise the file's own
      # error (cannot open, empty, malformed first record).
      col_types <- "s"
    } else {
      col_types <- ""
    }
  }
  columns <- if (quoted) {
    # A file of another delimiter often fails on its second line: the hint
    # comes with the error then.
    withCallingHandlers(
      .Call("RFerrolundCsv", file, col_types, header, na, max_line_length,
            num_threads, delim, decimal_mark, if (is.null(member)) "" else member,
            progress, getOption("ferrolund.test_hooks"), PACKAGE = "ferrolund"),
      error = function(e) if (delim == ",") suggest_delim(first_line_of(file))
    )
  } else {
    .Call("RFerrolund", file, col_types, max_line_length, header,
          if (missing(num_threads)) 1L else num_threads, PACKAGE = "ferrolund")
  }
  if (quoted && delim == "," && length(columns) == 1L) {
    suggest_delim(if (isTRUE(header_flag(header))) names(columns) else columns[[1]][1])
  }
  if (as_data_frame) columns <- columns_as_data_frame(columns)
  columns
}

# A first line that is one field holding tabs, semicolons or bars is most
# likely separated by one of them.
suggest_delim <- function(first) {
  if (!is.character(first) || length(first) != 1L || is.na(first) ||
      grepl(",", first, fixed = TRUE)) {
    return(invisible())
  }
  candidates <- c("\t", ";", "|")
  counts <- vapply(candidates, function(d) lengths(regmatches(first, gregexpr(d, first, fixed = TRUE))),
                   integer(1))
  if (max(counts) == 0L) return(invisible())
  best <- candidates[which.max(counts)]
  shown <- if (best == "\t") "\\t" else best
  warning(sprintf(paste("The first line is one field that contains \"%s\": if the file is",
                        "separated by it, read it with `delim = \"%s\"`"), shown, shown),
          call. = FALSE)
}

# The file's first line as R's own connections read it (plain, gzip, bzip2
# and xz files), or NULL: never from a pipe, whose bytes would be gone.
first_line_of <- function(file) {
  if (!is.character(file) || length(file) != 1L || is.na(file)) return(NULL)
  compression <- .Call("RFerrolundCompression", file, PACKAGE = "ferrolund")
  if (!compression %in% c("", "gzip", "bzip2", "xz")) return(NULL)
  tryCatch({
    connection <- file(file, "r")
    on.exit(close(connection))
    readLines(connection, n = 1L, warn = FALSE)
  }, error = function(e) NULL, warning = function(w) NULL)
}

# TRUE for quoted fields, FALSE for the plain rules.
quote_mode <- function(quote) {
  if (!is.character(quote) || length(quote) != 1L || is.na(quote) ||
      !quote %in% c("\"", "")) {
    stop("`quote` must be \"\\\"\" (quoted fields, the default) or \"\" (no quoting in data lines)",
         call. = FALSE)
  }
  nzchar(quote)
}

check_delim <- function(delim, decimal_mark, quoted) {
  if (!is.character(delim) || length(delim) != 1L || is.na(delim) ||
      !delim %in% c(",", "\t", ";", "|")) {
    stop("`delim` must be one of \",\", \"\\t\", \";\" or \"|\"", call. = FALSE)
  }
  if (!quoted && delim != ",") {
    stop(paste("`delim` must be \",\" with `quote = \"\"`: the plain rules read",
               "comma-separated files only"), call. = FALSE)
  }
  if (!is.character(decimal_mark) || length(decimal_mark) != 1L || is.na(decimal_mark) ||
      !decimal_mark %in% c(".", ",")) {
    stop("`decimal_mark` must be \".\" or \",\"", call. = FALSE)
  }
  if (decimal_mark == "," && delim == ",") {
    stop("`decimal_mark = \",\"` needs a `delim` other than \",\"", call. = FALSE)
  }
}

check_member <- function(member, quoted) {
  if (is.null(member)) return(invisible())
  if (!is.character(member) || length(member) != 1L || is.na(member) || !nzchar(member)) {
    stop("`member` must be NULL or the name of one file inside a zip archive", call. = FALSE)
  }
  if (!quoted) {
    stop("`member` needs `quote = \"\\\"\"`: the plain rules read plain text files only",
         call. = FALSE)
  }
}

# The plain rules read the file's bytes as they are.
check_uncompressed <- function(file) {
  if (!is.character(file) || length(file) != 1L || is.na(file)) return(invisible())
  compression <- .Call("RFerrolundCompression", file, PACKAGE = "ferrolund")
  if (!is.na(compression) && nzchar(compression)) {
    stop(sprintf(paste("`quote = \"\"` reads plain text files only, and '%s' is",
                       "%s-compressed: read it with `quote = \"\\\"\"`"), file, compression),
         call. = FALSE)
  }
}

# The plain rules know only the text NA, so there na keeps its default.
check_na <- function(na, quoted) {
  if (!quoted) {
    if (!identical(na, c("", "NA"))) {
      stop("`na` cannot be set with `quote = \"\"`: the plain rules read only `NA` as missing",
           call. = FALSE)
    }
    return(invisible())
  }
  if (!is.character(na) || anyNA(na)) {
    stop("`na` must be a character vector without NA", call. = FALSE)
  }
}

# structure() rather than as.data.frame(), which would repair empty and
# duplicated names.
columns_as_data_frame <- function(columns) {
  rows <- length(columns[[1]])
  structure(columns, class = "data.frame", row.names = .set_row_names(rows))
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
