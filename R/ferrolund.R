#' Read the columns of a comma-separated file
#'
#' Reads a comma-separated text file into a data frame (or, on request, a
#' named list) with one vector per kept column: an integer vector for `"i"`,
#' a double vector for `"r"` and a character vector for `"s"`. Reading is
#' strict: the first field that does not fit its column ends the call with an
#' error that names the field, the line and the column.
#'
#' @section The result and its names:
#' A data frame with one row per data record read, also when no column is
#' kept (`col_types = ".."` counts the records). With
#' `as_data_frame = FALSE`, the same columns as a named list.
#'
#' Names are repaired as readr, vroom and tibble repair them
#' (`name_repair = "unique"`, their rule of that name): a suffix `...j` left
#' by an earlier repair is dropped, the names `...` and `..j` count as empty,
#' and each empty or repeated name then gets `...` and its position. The
#' nameless row-name column of a [utils::write.csv()] file is so `...1`, and
#' two columns `a` are `a...2` and `a...3`; other names are kept exactly.
#' `name_repair = "minimal"` keeps every name as the file has it.
#'
#' @section Choosing columns and rows:
#' `col_select` keeps the columns it names or numbers (from 1), in its order;
#' the others are not examined, as with the letter `"."`, so a value in them
#' never ends the read. Names are matched as the file has them, before any
#' repair; a name the file holds twice is refused as ambiguous, so such a
#' column (and the nameless one) is chosen by position. Without a header the
#' columns are named `col_001`, `col_002`, ...
#'
#' `n_max` reads at most that many data records (records, not lines: a quoted
#' field may hold line ends), and the read stops there, so the head of a
#' large file takes as long as its first records do; with `col_types = NULL`
#' only those records are sampled. `n_max = 0` reads the header alone.
#'
#' `skip` drops that many physical lines (each ended by LF, CRLF or a lone
#' CR, quotes and all) before the first record, the header or the first data
#' record. `comment`, one character, drops each line that starts with it
#' outside quotes, before and after the header; the character elsewhere, as
#' in `3,#4` or inside a quoted field, is data. Messages keep the file's own
#' line numbers, skipped and comment lines counted.
#'
#' `col_types` may also name the columns it pins, `c(zip = "s", when = "r")`:
#' those letters are used as given and the other columns are sampled. The
#' message of the sample gives the whole string, pinned letters included.
#'
#' @section Several files:
#' `read_columns(c(f1, f2, ...))` reads the files into one result, their
#' records in the order given, exactly as one file holding them all would be
#' read: the same values, classes, `tzone` attributes and string encodings.
#' Every argument applies to each file (`skip`, `comment` and `header` too);
#' `n_max` counts the records of all files together, so the files after the
#' one that reaches it are not read. The files must have the same number of
#' columns with the same names (as the files have them, before repair) in the
#' same order, or an error names the first file that differs and how; each
#' file's header is checked before any file is read (a pipe's, once it has
#' been read).
#'
#' With `col_types = NULL` every file is sampled and each column settles as
#' the first letter that takes the values sampled from all files, as if they
#' had been sampled from one: `"i"` in one file and `"r"` in another is
#' `"r"`, `"i"` and `"I"` is `"I"`, a column missing throughout one file
#' takes the letter of the others, and one that no letter but `"s"` holds
#' across the files is read as strings, with a warning that names the files.
#' One exception: date-times with a zone in one file and without in another
#' read as `"T"` (those without in `tz`). A value outside the samples that
#' does not fit still ends the read.
#'
#' With several files a message of the read, sampling or header check starts
#' with the file it is about, `In file 'b.csv' (2 of 3): `, and keeps its
#' condition class; a single file's messages are as above. The files are read
#' one after another, each on `num_threads` threads. `file_column` adds a
#' first column (of strings) that holds each record's file as given in
#' `file`. The plain rules (`quote = ""`) read one file.
#'
#' @section Text in memory:
#' Literal text in [I()], `read_columns(I("a,b\n1,2\n"))`, and a raw vector
#' are read as a file of those bytes would be, sampled and read from memory
#' without a temporary file; messages call them `<text>` and `<raw vector>`.
#' Compressed bytes are refused there: write them to a file and read that.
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
#' decompressed file. With `num_threads` above 1, a gzip file of BGZF blocks
#' (as `bgzip` writes it) and a zstd file of several frames (as `pzstd`
#' writes it) are decompressed on that many threads, to the same values and
#' errors. A zip archive must hold one file (directories and
#' `__MACOSX/` entries aside), or `member` names the one to read; stored and
#' deflated members are read. A truncated file or a corrupt byte that the
#' format's checksum catches is an error, never a short result. Sampling
#' (`col_types = NULL`) decompresses the file to sample it, then again to
#' read it, and settles the same types as for the decompressed file.
#'
#' @section Long reads:
#' Ctrl-C (Esc in the R GUIs) stops a read within a fraction of a second in
#' every phase of it: while the file is sampled (`col_types = NULL`), read
#' and parsed (on every thread), while R's strings are made, and while the
#' result is assembled. The file is closed, the threads are stopped and
#' everything is freed. With `progress = TRUE` (the default in an
#' interactive session) a phase that is estimated to take more than about
#' two seconds shows a progress bar on the console's error output, named
#' after its phase: `Sampling` and `Reading` count the file's bytes
#' (compressed ones for a compressed file), `Making strings` the strings,
#' `Assembling` the other values.
#'
#' @section Text encodings:
#' Strings and column names come back in UTF-8, marked as such, so that they
#' print and compare alike in every locale. With `encoding = "UTF-8"` (the
#' default) a field that is not valid UTF-8 ends the read with an error that
#' names its line and column and suggests `encoding = "latin1"`; sampling
#' (`col_types = NULL`) raises the same error when a sampled field has it,
#' before the long read starts. `"latin1"` (ISO 8859-1) and `"windows-1252"`
#' convert every byte exactly, `0x80` as the euro sign in the latter (its five
#' unassigned bytes become the control characters of the same number, as in
#' Latin-1). `"native"` keeps the file's bytes as they are, unmarked, as
#' earlier versions did. A file that starts with a UTF-16 or UTF-32 byte
#' order mark, or whose first bytes hold UTF-16's NUL beside every ASCII
#' character, is refused by name: recode it to UTF-8 first. The plain rules
#' (`quote = ""`) return the file's bytes as they are, unmarked, as they
#' always have; only the default and `"native"` are accepted there.
#'
#' @section The plain rules (`quote = ""`):
#' They read a named, uncompressed file to its end: `col_select`, `n_max`,
#' `skip`, `comment` and text in memory need `quote = "\""`; `col_types` by
#' name is sampled as in CSV mode.
#'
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
#' With quoted fields (the default) four more letters are read, each with
#' spaces and tabs allowed around the value:
#' - `"l"`: a logical vector from `TRUE`, `true`, `True`, `T` and `FALSE`,
#'   `false`, `False`, `F` (never `0` or `1`);
#' - `"D"`: a `Date` from `YYYY-MM-DD`, the proleptic Gregorian calendar
#'   checked (`2023-02-29` is refused);
#' - `"T"`: a `POSIXct` from `YYYY-MM-DD`, `T` or one space, `HH:MM`, an
#'   optional `:SS`, an optional fraction of 1 to 9 digits and an optional
#'   zone (`Z`, `+HH:MM`, `+HHMM` or `+HH`, or with `-`); hours 00 to 23,
#'   minutes and seconds 00 to 59 (no `24:00`, no leap second). A value with
#'   a zone is converted to UTC exactly; one without is read in `tz`, and a
#'   local time that `tz` skips or repeats is an error. The double is the
#'   one nearest to the exact number of seconds (a double resolves about
#'   0.2 microseconds at today's dates);
#' - `"I"`: a `bit64::integer64` from whole numbers within
#'   +/-9223372036854775807 (and `NA`); needs the bit64 package.
#'
#' Apart from `"I"`, which also takes the number rules' own `NA`, these
#' letters take as missing only the texts in `na`.
#'
#' When `col_types` is `NULL`, each column settles as the first of `"l"`,
#' `"i"`, `"I"`, `"r"`, `"D"`, `"T"` and `"s"` that holds every sampled
#' value without loss (`"I"` only with bit64 installed). Whole numbers with a
#' leading zero (`01234`) are codes and settle as `"s"`, as do a column whose
#' whole numbers no double holds exactly beside decimals, one that mixes
#' dates with date-times or date-times with and without a zone, and one of
#' only missing values (which the message names). With `quote = ""` only
#' `"i"`, `"r"` and `"s"` are settled, as before.
#'
#' About `sample_lines` data lines are sampled:
#' the first ones and blocks from evenly spaced points through the file, the
#' last block reaching its end. The letters are settled by reading the sample
#' with the package's own rules: each column starts with the letter that the
#' first data line gives, and becomes `"r"`, then `"s"`, when a sampled value
#' does not fit it. One message reports the result, for example
#' `Column types settled from 1000 sampled lines: col_types = "irs"`; pass
#' that string as `col_types` to pin the types and skip the sampling, or
#' silence the message with [suppressMessages()]. A block sampled from the
#' middle of the file starts at the first line end after its offset; when its
#' records do not have the first line's number of fields there, the offset
#' was inside a quoted field, and the block starts after the record that the
#' field's closing quote ends instead. A block that cuts cleanly neither way
#' is dropped from the sample, and the message says how many were. The whole file is then read once with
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
#' included), and the letter it was read as. With quoted fields it goes on
#' with the column's name and the next letter of `"i"`, `"r"`, `"s"` that
#' reads the text (`; column 'price' would read it as 'r'`): change that
#' column's letter in `col_types` and read again. Other messages name a
#' record with too few or too many fields
#' (`Not enough columns on line 7 (2 fields; the first line has 3)`), a quoted
#' field that never ends (`Unterminated quoted field starting on line 5,
#' col 2`), a character after a closing quote, a NUL byte, a record longer
#' than the line buffer, a file that cannot be opened (a relative path with
#' the working directory it was looked for in) or is empty, a directory, an
#' Excel or OpenDocument workbook (xlsx, xls, ods: save the sheet as CSV), a
#' letter of `col_types` that is none of the valid ones (which are listed), or
#' a `col_types` whose length differs from the number of columns of the first
#' line. The errors carry the classes `"Rcpp::exception"` (or
#' `"Rcpp::not_compatible"` for an argument of the wrong type or length),
#' `"C++Error"`, `"error"` and `"condition"`; the checks of the arguments'
#' own values (`file` as `NA`, `header`, `quote`, `na`, `max_line_length`,
#' `sample_lines`, `col_types` holding `NA`, `col_select`, `n_max`, `skip`,
#' `comment`, ...) are plain R errors naming the argument. When the file is
#' read as one column whose first line holds tabs, semicolons or bars, an
#' error of the read ends with a sentence suggesting `delim`.
#'
#' @param file Path of the file (a leading `~` is expanded), several paths
#'   (see *Several files*), literal text in [I()], or a raw vector of the
#'   file's bytes.
#' @param col_types Column specification: one string with one letter per
#'   column of the file, `"i"` (32-bit integer), `"r"` (double), `"s"`
#'   (string), `"."` (skip the column), and with quoted fields also `"l"`
#'   (logical), `"D"` (Date), `"T"` (date-time) and `"I"` (64-bit integer),
#'   for example `"isr."`. `NULL` (the
#'   default) samples lines to settle the letters; `""`, with `quote = ""`
#'   only, detects them from the first data line. A character vector named
#'   by column, such as `c(zip = "s")`, pins those columns' letters and
#'   samples the others.
#' @param header `TRUE` or `FALSE`: whether the first line holds the column
#'   names. Without a header the first record is data and the columns are
#'   named `col_001`, `col_002`, and so on.
#' @param quote `"\""` (the default) reads quoted fields as described under
#'   *Quoted fields*; `""` reads with the plain rules, no quoting in data
#'   lines. No other value is accepted.
#' @param na Character vector of the texts that are missing values, as
#'   described under *Quoted fields*; `""` in it makes blank number fields
#'   missing. No element may be `NA`. Only the default is accepted with
#'   `quote = ""`.
#' @param max_line_length Size in bytes of the line buffer, a whole number. A record that,
#'   with its line end and every line end inside its quoted fields, is longer
#'   than `max_line_length - 1` bytes ends the read with an error. The header
#'   line has no such limit.
#' @param num_threads Number of threads of a read with quoted fields: one
#'   reads on R's thread alone; more read the records on that many threads,
#'   to the very same result or error. The default is the option
#'   `ferrolund.num_threads`, else the environment variable
#'   `FERROLUND_NUM_THREADS`, else about half the cores the R process may run
#'   on, and at most 2 under `R CMD check`. A count above the cores the
#'   process may run on reads on that many. With `quote = ""` reading runs on
#'   one thread, and a value other than 1 prints a notice.
#' @param sample_lines About how many data lines to sample when `col_types`
#'   is `NULL`: a whole number, at least 1.
#' @param as_data_frame `TRUE` (the default) returns a data frame, `FALSE` the
#'   named list of its columns.
#' @param delim The field delimiter: `","` (the default), `"\t"`, `";"` or
#'   `"|"`. Only `","` with `quote = ""`.
#' @param decimal_mark `"."` (the default) or `","`, the latter only with a
#'   `delim` other than `","`.
#' @param member The name of the file to read inside a zip archive, as the
#'   archive lists it; `NULL` (the default) when it holds only one.
#' @param progress Whether a long read shows a progress bar.
#' @param col_select `NULL` (every column), or the columns to keep, in the
#'   order wanted: names as the file has them, or positions from 1.
#' @param n_max The most data records to read: a whole number, or `Inf` (the
#'   default) for all.
#' @param skip How many physical lines to drop before the first record.
#' @param comment `""` (the default) or one single-byte character: lines that
#'   start with it are dropped. Neither the delimiter, `"` nor a line end.
#' @param name_repair `"unique"` (the default) repairs empty and repeated
#'   names as described under *The result and its names*; `"minimal"` keeps
#'   them exactly.
#' @param encoding The encoding of the file's text, as described under
#'   *Text encodings*: `"UTF-8"` (the default), `"latin1"`, `"windows-1252"`
#'   or `"native"`.
#' @param tz The time zone, as [OlsonNames()] names it, in which `"T"`
#'   values without a zone of their own are read (`""`: the session's); also
#'   the `tzone` attribute of every `"T"` column.
#' @param file_column `NULL` (the default), or the name of a first column
#'   that holds, for each record, its file as given in `file` (a character
#'   vector); it must not name a column of the files.
#' @param lazy_strings `FALSE` (the default) makes every string of the
#'   result during the read. `TRUE` returns each string column as a
#'   character vector whose strings R makes when it first asks for them: the
#'   read itself is then much faster, and a value never looked at costs no R
#'   string. The vector holds the read's texts in memory (the file is closed
#'   when the read returns) and gives the very values, `NA` and encoding
#'   marks of the default; an operation that needs the whole vector (such as
#'   [sort()] or changing an element) makes all its strings once and frees
#'   the texts. Saved with [saveRDS()], it reads back as a plain character
#'   vector. Only with `quote = "\""`.
#' @return A data frame of the kept columns, in file order or in the order of
#'   `col_select`, with one row per data record read. With
#'   `as_data_frame = FALSE`, the named list of those columns.
#' @examples
#' path <- system.file("extdata", "example.csv", package = "ferrolund")
#' cols <- read_columns(path)
#' str(cols)
#'
#' # Pin the types: no sampling, no message.
#' read_columns(path, col_types = "irs")
#'
#' # Skip the second column, or choose columns by name; the first record only.
#' read_columns(path, col_types = "i.s")
#' read_columns(path, col_types = "irs", col_select = c("name", "id"), n_max = 1)
#'
#' # Literal text, with a comment line and one column pinned by name.
#' read_columns(I("# zip codes\nzip,n\n01234,1\n"), comment = "#",
#'              col_types = c(zip = "s"))
#'
#' # A value that does not fit its column ends the read.
#' try(read_columns(path, col_types = "iis"))
#'
#' # A file written by write.csv(): quoted strings and row names, a nameless
#' # first column (named ...1); the quoted row names read as integers.
#' quoted <- system.file("extdata", "quoted.csv", package = "ferrolund")
#' read_columns(quoted, col_types = "isrs")
#' @export
read_columns <- function(file, col_types = NULL, header = TRUE, quote = "\"",
                         na = c("", "NA"), max_line_length = 1048576L,
                         num_threads = default_num_threads(), sample_lines = 1000L,
                         as_data_frame = TRUE, delim = ",", decimal_mark = ".",
                         member = NULL, progress = interactive(), col_select = NULL,
                         n_max = Inf, skip = 0L, comment = "", name_repair = "unique",
                         encoding = "UTF-8", tz = "UTC", file_column = NULL,
                         lazy_strings = FALSE) {
  quoted <- quote_mode(quote)
  check_encoding(encoding, quoted)
  input <- input_of(file)
  check_flag(header, "header")
  check_na(na, quoted)
  check_count(sample_lines, "sample_lines")
  check_count(max_line_length, "max_line_length")
  check_flag(as_data_frame, "as_data_frame")
  check_flag(progress, "progress")
  check_flag(lazy_strings, "lazy_strings")
  check_delim(delim, decimal_mark, quoted)
  check_member(member, quoted)
  types <- column_types(col_types)
  check_col_select(col_select)
  check_rows(n_max, "n_max", infinite = TRUE)
  check_rows(skip, "skip", infinite = FALSE)
  check_comment(comment, delim)
  check_name_repair(name_repair)
  check_file_column(file_column)
  if (!quoted) check_plain_request(input, col_select, n_max, skip, comment, file_column)
  if (!quoted && lazy_strings) {
    stop("`lazy_strings = TRUE` needs `quote = \"\\\"\"`: the plain rules make every string",
         call. = FALSE)
  }
  check_tz(tz)
  if (quoted && identical(types$spec, "")) {
    stop(paste("`col_types = \"\"` (detection from the first data line) needs",
               "`quote = \"\"`; with quoted fields use `col_types = NULL` to",
               "settle the types from a sample, or give one letter per column"),
         call. = FALSE)
  }
  if (!quoted) check_uncompressed(input$file)
  plan <- list(file = input$file, text = input$text, col_types = types$spec,
               header = header, na = if (quoted) na else character(),
               max_line_length = max_line_length, num_threads = usable_threads(num_threads),
               delim = delim, decimal_mark = decimal_mark,
               member = if (is.null(member)) "" else member, progress = progress,
               test_hooks = getOption("ferrolund.test_hooks"),
               col_select = if (is.numeric(col_select)) as.integer(col_select) else col_select,
               pinned = types$pinned, n_max = as.double(n_max), skip = as.double(skip),
               comment = comment, data_frame = as_data_frame, csv = quoted,
               sample_lines = sample_lines, encoding = if (quoted) encoding else "native",
               integer64 = quoted && has_bit64(), time_zone = NULL,
               lazy_strings = lazy_strings)
  file_rows <- NULL
  several <- is.character(input$file) && length(input$file) > 1L
  if (quoted && (several || (!is.null(file_column) && length(input$file) == 1L))) {
    read <- read_csv_files(plan, input, named = !is.null(types$pinned), tz, file_column)
    columns <- read$columns
    file_rows <- read$rows
  } else {
    columns <- read_one_file(plan, input, types, quoted, tz, max_line_length, header,
                             if (missing(num_threads)) 1L else num_threads)
  }
  if (quoted && delim == "," && is.null(col_select) && length(columns) == 1L) {
    suggest_delim(if (header) names(columns) else columns[[1]][1])
  }
  if (name_repair == "unique") names(columns) <- repaired_names(names(columns))
  if (!is.null(file_column)) {
    columns <- with_file_column(columns, file_column, input$given, file_rows)
  }
  if (as_data_frame && !is.data.frame(columns)) columns <- columns_as_data_frame(columns)
  columns
}

# The read of one file, or of text or bytes in memory: sampled unless
# col_types is given, then read by the mode's rules.
read_one_file <- function(plan, input, types, quoted, tz, max_line_length, header, num_threads) {
  if (is.null(plan$col_types)) {
    spec <- settle_column_types(plan, named = !is.null(types$pinned))
    if (!is.null(spec)) {
      message(settled_types_message(spec))
      plan$col_types <- as.vector(spec)
    } else if (quoted) {
      # No first record: any one letter lets the read raise the file's own
      # error (cannot open, empty, malformed first record).
      plan$col_types <- "s"
    } else {
      plan$col_types <- ""
    }
  }
  if (quoted) check_type_packages(plan$col_types)
  if (!quoted) return(read_plain(plan$file, plan$col_types, max_line_length, header, num_threads))
  plan["time_zone"] <- list(time_zone_for(plan$col_types, tz))
  read_csv_plan(plan, input)
}

# The CSV-mode read. A file of another delimiter often fails on its second
# line: the hint then comes inside the error, unless the file's first line
# may be a preamble or a comment.
read_csv_plan <- function(plan, input) {
  tryCatch(.Call("RFerrolundCsv", plan, PACKAGE = "ferrolund"), error = function(e) {
    first_is_header <- plan$skip == 0 && !nzchar(plan$comment)
    hint <- if (plan$delim == "," && first_is_header) delim_hint(first_line_of(input))
    if (!is.null(hint)) e$message <- paste0(conditionMessage(e), "\n", hint)
    stop(e)
  })
}

# Where the bytes come from: a path, or bytes in memory (literal text in I(),
# or a raw vector) that are named so in messages. Other values go to the
# entry, which refuses them in its own words.
input_of <- function(file) {
  if (is.raw(file)) return(list(file = "<raw vector>", text = file, given = "<raw vector>"))
  if (is.character(file) && anyNA(file)) {
    stop("`file` must be a path, literal text in I(), or a raw vector, not NA", call. = FALSE)
  }
  if (inherits(file, "AsIs") && is.character(file)) {
    if (length(file) != 1L) {
      stop(paste("`file` as literal text in I() must be one string; join lines with",
                 "paste(lines, collapse = \"\\n\")"), call. = FALSE)
    }
    return(list(file = "<text>", text = charToRaw(file), given = "<text>"))
  }
  given <- unname(file)
  if (is.character(file) && length(file) >= 1L) file <- path.expand(file)
  list(file = file, text = NULL, given = given)
}

# The plain rules read a named file to its end, every column of it.
check_plain_request <- function(input, col_select, n_max, skip, comment, file_column) {
  given <- c(
    if (!is.null(input$text)) "literal text or a raw vector",
    if (is.character(input$file) && length(input$file) > 1L) "reading several files",
    if (!is.null(file_column)) "`file_column`",
    if (!is.null(col_select)) "`col_select`",
    if (!identical(as.double(n_max), Inf)) "`n_max`",
    if (!identical(as.double(skip), 0)) "`skip`",
    if (nzchar(comment)) "`comment`")
  if (length(given)) {
    stop(sprintf("%s %s `quote = \"\\\"\"`: the plain rules read a file's every line and column",
                 paste(given, collapse = ", "), if (length(given) == 1L) "needs" else "need"),
         call. = FALSE)
  }
}

# col_types as the read takes it: one string (or what the entry refuses), or
# letters named by column, which the sample leaves as they are.
column_types <- function(col_types) {
  shape <- paste("`col_types` must be NULL, one string of letters such as \"irs\", or",
                 "letters named by column such as c(zip = \"s\")")
  if (is.character(col_types) && anyNA(col_types)) stop(shape, ", not NA", call. = FALSE)
  names <- names(col_types)
  if (is.null(names)) return(list(spec = col_types, pinned = NULL))
  if (!is.character(col_types) || !all(nzchar(names)) || anyNA(names) ||
      anyDuplicated(names) || any(nchar(col_types, "bytes") != 1L)) {
    stop(shape, "; named, each name once with one letter", call. = FALSE)
  }
  list(spec = NULL, pinned = col_types)
}

check_col_select <- function(col_select) {
  if (is.null(col_select)) return(invisible())
  names_ok <- is.character(col_select) && !anyNA(col_select)
  positions_ok <- is.numeric(col_select) && !anyNA(col_select) &&
    all(col_select >= 1 & col_select <= .Machine$integer.max & col_select == trunc(col_select))
  if (!is.null(names(col_select)) || !(names_ok || positions_ok) || anyDuplicated(col_select)) {
    stop(paste("`col_select` must be NULL, column names, or column positions counted from 1,",
               "each given once"), call. = FALSE)
  }
}

check_rows <- function(value, name, infinite) {
  ok <- is.numeric(value) && length(value) == 1L && !is.na(value) && value >= 0 &&
    (if (infinite) is.infinite(value) || value <= 2^53 else value <= 2^53) &&
    (is.infinite(value) || value == trunc(value))
  if (!ok) {
    stop(sprintf("`%s` must be a whole number of at least 0%s", name,
                 if (infinite) ", or Inf" else ""), call. = FALSE)
  }
}

check_comment <- function(comment, delim) {
  if (!is.character(comment) || length(comment) != 1L || is.na(comment) ||
      nchar(comment, "bytes") > 1L || comment %in% c(delim, "\"", "\r", "\n")) {
    stop(paste("`comment` must be \"\" (none) or one single-byte character other than the",
               "delimiter, the quote and a line end"), call. = FALSE)
  }
}

check_name_repair <- function(name_repair) {
  if (!is.character(name_repair) || length(name_repair) != 1L || is.na(name_repair) ||
      !name_repair %in% c("unique", "minimal")) {
    stop("`name_repair` must be \"unique\" or \"minimal\"", call. = FALSE)
  }
}

# Column names made unique and non-empty as readr, vroom and tibble make them
# (their "unique" repair): a suffix "...j" left by an earlier repair is
# dropped, "..." and "..j" count as empty, and then each empty or repeated
# name gets "..." and its position, so write.csv()'s row-name column "" is
# "...1" and two columns "a" are "a...2" and "a...3".
repaired_names <- function(names) {
  if (is.null(names)) return(names)
  names[is.na(names)] <- ""
  names <- sub("([.][.][.][0-9]+)+$", "", names)
  names[grepl("^[.][.]([.]|[0-9]+)$", names)] <- ""
  repair <- !nzchar(names) | duplicated(names) | duplicated(names, fromLast = TRUE)
  names[repair] <- paste0(names[repair], "...", which(repair))
  names
}

# A first line that is one field holding tabs, semicolons or bars is most
# likely separated by one of them: the sentence that says so, or NULL.
delim_hint <- function(first) {
  if (!is.character(first) || length(first) != 1L || is.na(first) || !validEnc(first) ||
      grepl(",", first, fixed = TRUE)) {
    return(NULL)
  }
  candidates <- c("\t", ";", "|")
  counts <- vapply(candidates, function(d) lengths(regmatches(first, gregexpr(d, first, fixed = TRUE))),
                   integer(1))
  if (max(counts) == 0L) return(NULL)
  best <- candidates[which.max(counts)]
  shown <- if (best == "\t") "\\t" else best
  sprintf(paste("The first line is one field that contains \"%s\": if the file is",
                "separated by it, read it with `delim = \"%s\"`"), shown, shown)
}

suggest_delim <- function(first) {
  hint <- delim_hint(first)
  if (!is.null(hint)) warning(hint, call. = FALSE)
}

# The first line of the input as R's own connections read it (plain, gzip,
# bzip2 and xz files, and bytes in memory), or NULL: never from a pipe,
# whose bytes would be gone.
first_line_of <- function(input) {
  if (!is.null(input$text)) {
    bytes <- input$text[seq_len(min(length(input$text), 65536L))]
    return(tryCatch(sub("[\r\n].*", "", rawToChar(bytes)), error = function(e) NULL))
  }
  file <- input$file
  if (!is.character(file) || length(file) != 1L || is.na(file)) return(NULL)
  compression <- .Call("RFerrolundCompression", file, PACKAGE = "ferrolund")
  if (!compression %in% c("", "gzip", "bzip2", "xz")) return(NULL)
  tryCatch({
    connection <- file(file, "r")
    on.exit(close(connection))
    readLines(connection, n = 1L, warn = FALSE)
  }, error = function(e) NULL, warning = function(w) NULL)
}

# The plain rules return the module's values exactly, the file's bytes
# unmarked: there only the default and "native" are accepted, and both mean that.
check_encoding <- function(encoding, quoted) {
  if (!is.character(encoding) || length(encoding) != 1L || is.na(encoding) ||
      !encoding %in% c("UTF-8", "latin1", "windows-1252", "native")) {
    stop("`encoding` must be one of \"UTF-8\", \"latin1\", \"windows-1252\" or \"native\"",
         call. = FALSE)
  }
  if (!quoted && !encoding %in% c("UTF-8", "native")) {
    stop(sprintf(paste("`encoding = \"%s\"` needs `quote = \"\\\"\"`: the plain rules return",
                       "the file's bytes as they are"), encoding), call. = FALSE)
  }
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
  if (!is.na(compression) && nzchar(compression)) refuse_compressed(file, compression)
}

refuse_compressed <- function(file, compression) {
  stop(sprintf(paste("`quote = \"\"` reads plain text files only, and '%s' is",
                     "%s-compressed: read it with `quote = \"\\\"\"`"), file, compression),
       call. = FALSE)
}

# The module's read. A path that names no regular file (a pipe, a device)
# cannot be looked at before it is read: its first bytes are looked at as
# it is read, and a compressed one is refused there.
read_plain <- function(file, col_types, max_line_length, header, num_threads) {
  if (!is_stream(file)) {
    return(.Call("RFerrolund", file, col_types, max_line_length, header, num_threads,
                 PACKAGE = "ferrolund"))
  }
  columns <- .Call("RFerrolundStream", file, col_types, max_line_length, header, num_threads,
                   PACKAGE = "ferrolund")
  if (is.character(columns)) refuse_compressed(file, columns)
  columns
}

# Whether the path names something that exists but is neither a regular file
# nor a directory (a pipe, a device): its bytes can be read only once.
is_stream <- function(file) {
  is.character(file) && length(file) == 1L && !is.na(file) &&
    is.na(.Call("RFerrolundCompression", file, PACKAGE = "ferrolund")) &&
    file.exists(file) && !dir.exists(file)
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

# structure() rather than as.data.frame(), which would repair the names by
# rules of its own; the plain rules' result always has a column.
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
