# Sampled type detection. The native sampler reads about sample_lines
# records spread through the file with the cutter of the mode asked for and
# settles one letter per column with the full read's own value rules; here
# the result is only turned into warnings.

# The settled specification, with the number of sampled lines, dropped
# blocks and the columns that look like numbers with a decimal comma as
# attributes, or NULL when the full read should run and raise its own error
# (a file that cannot be opened or has no first record, a compressed file
# that cannot be read). plan is read_columns()'s read plan, every field
# checked: plan$csv is CSV mode, else the plain rules, which cut at commas and
# read every file as it is. named: col_types pins some columns by name.
settle_column_types <- function(plan, named = FALSE) {
  if (!is.character(plan$file) || length(plan$file) != 1L || is.na(plan$file)) return(NULL)
  sample <- .Call("RFerrolundSample", plan, PACKAGE = "ferrolund")
  if (isFALSE(sample)) {
    stop(sprintf(paste("`%s` samples the file before reading it, which '%s'",
                       "(a pipe or a device) does not allow: give `col_types`%s"),
                 if (named) "col_types` by name" else "col_types = NULL", plan$file,
                 if (named) " as one string" else ""),
         call. = FALSE)
  }
  if (is.null(sample)) return(NULL)
  warn_about_widened(sample$widened)
  warn_about_zones_mixed(sample$zones_mixed)
  if (!plan$csv) warn_about_format(sample, nchar(sample$col_types))
  structure(sample$col_types, sampled_lines = sample$sampled_lines,
            blocks_dropped = sample$blocks_dropped,
            decimal_comma = sample$decimal_comma, all_missing = sample$all_missing)
}

# The message that reports the settled letters, a condition of its own class.
settled_types_message <- function(spec) {
  dropped <- attr(spec, "blocks_dropped")
  files <- attr(spec, "files")
  lines <- sprintf("%d sampled lines%s", attr(spec, "sampled_lines"),
                   if (is.null(files)) "" else sprintf(" of %d files", files))
  if (is.null(dropped) || dropped == 0) {
    text <- sprintf("Column types settled from %s: col_types = \"%s\"\n", lines, spec)
  } else {
    text <- sprintf(paste0("Column types settled from %s (%d sampled %s ",
                           "dropped: %s records did not parse to the first line's ",
                           "field count): col_types = \"%s\"\n"),
                    lines, dropped,
                    if (dropped == 1) "block" else "blocks",
                    if (dropped == 1) "its" else "their", spec)
  }
  text <- paste0(text, decimal_comma_hint(attr(spec, "decimal_comma")),
                 all_missing_hint(attr(spec, "all_missing")))
  structure(class = c("ferrolund_types_message", "message", "condition"),
            list(message = text, call = NULL))
}

# A line for the string columns whose sampled values all read as numbers
# with a decimal comma, or "".
decimal_comma_hint <- function(columns) {
  count <- length(columns$column)
  if (count == 0L) return("")
  names <- sprintf("'%s' (%d)", columns$name, columns$column)
  sprintf(paste0("%s %s %s only numbers with a decimal comma, such as '%s': ",
                 "decimal_mark = \",\" reads %s as numbers.\n"),
          if (count == 1L) "Column" else "Columns", paste(names, collapse = ", "),
          if (count == 1L) "holds" else "hold", columns$value[1L],
          if (count == 1L) "it" else "them")
}

# One warning for the columns that held numbers (or logicals, dates,
# date-times) until a sampled value that is not missing made them strings: a
# stray value is more often a fault in the file than a column of text.
warn_about_widened <- function(widened) {
  if (length(widened$column) == 0L) return(invisible())
  number <- widened$letter %in% c("i", "I", "r")
  reason <- ifelse(number, "is not a number",
                   sprintf("does not fit type '%s'", widened$letter))
  sentences <- sprintf("Column '%s' (%d) is read as strings: the sampled value '%s' %s",
                       widened$name, widened$column, widened$value, reason)
  warning(paste(sentences, collapse = ". "), call. = FALSE)
}

# One warning for the date-time columns whose sampled values mix some with a
# zone and some without: what zone the others meant is a guess.
warn_about_zones_mixed <- function(mixed) {
  if (length(mixed$column) == 0L) return(invisible())
  sentences <- sprintf(paste("Column '%s' (%d) is read as strings: its sampled date-times mix",
                             "values with and without a zone, such as '%s'; col_types 'T'",
                             "reads each by its own (the ones without in `tz`)"),
                       mixed$name, mixed$column, mixed$value)
  warning(paste(sentences, collapse = ". "), call. = FALSE)
}

# A line for the columns that held only missing values in the sample, or "".
all_missing_hint <- function(columns) {
  count <- length(columns$column)
  if (count == 0L) return("")
  names <- sprintf("'%s' (%d)", columns$name, columns$column)
  sprintf(paste0("%s %s held only missing values in the sample and %s read as strings: ",
                 "give %s letter in col_types to read %s as another type.\n"),
          if (count == 1L) "Column" else "Columns", paste(names, collapse = ", "),
          if (count == 1L) "is" else "are",
          if (count == 1L) "its" else "their", if (count == 1L) "it" else "them")
}

# One warning when sampled data lines use quotes or carry more fields than
# the first line: the plain rules interpret neither, so values may be cut or
# ignored.
warn_about_format <- function(sample, columns) {
  sampled <- sample$sampled_lines
  problems <- c(
    if (sample$quoted_lines > 0L)
      sprintf(paste("%d of %d sampled data lines contain quote characters, which",
                    "are not interpreted in data lines: a quoted comma still splits",
                    "a field. quote = \"\\\"\" (the default) reads quoted fields."),
              sample$quoted_lines, sampled),
    if (sample$wide_lines > 0L)
      sprintf(paste("%d of %d sampled data lines have more fields than the %d",
                    "columns of the first line; the extra fields are ignored."),
              sample$wide_lines, sampled, columns)
  )
  if (length(problems)) warning(paste(problems, collapse = " "), call. = FALSE)
}
