test_that("sampled lines settle each column by the module's own rules", {
  many <- counting_lines(1:2999)
  late_reals <- paste0(counting_lines(1:1499), paste0(1500:2999, ".5,", 1500:2999, "\n", collapse = ""))
  cases <- list(
    list(bytes = "a,b\n1,x\n2,y\n3.5,z\n",             spec = "rs", lines = 3),
    list(bytes = paste0("a,b\n", late_reals),           spec = "ri"),
    list(bytes = paste0("a,b\n", many, "2.5,x"),        spec = "rs",  # last line, no line feed
         warning = widened_warning("b", 2, "x")),
    list(bytes = paste0("a,b\n", counting_lines(1:48), "49,NaN\n50,1\n"), spec = "ir", lines = 50),
    list(bytes = "a,b\r\n1,x\r\n2.5,y\r\n",            spec = "rs", lines = 2),
    # the value a string column keeps, without the line end
    list(bytes = "a,b\r\n1,2\r\n3,x\r\n",              spec = "is", lines = 2,
         warning = widened_warning("b", 2, "x")),
    # the 32-bit range, hexadecimal, the #INF form and N/A: the module decides
    list(bytes = "a,b,c,d\n1,1,1,1\n99999999999,0x10,1.#INF,N/A\n", spec = "rrrs", lines = 2,
         warning = widened_warning("d", 4, "N/A")),
    list(bytes = "1,2\n3,4.5\n",                        spec = "ir", lines = 2, header = FALSE),
    # columns widen on different lines, one of them twice
    list(bytes = "a,b,c\n1,1,1\n2.5,2,2\nx,3,3.5\n4,4,4\n", spec = "sir", lines = 4,
         warning = widened_warning("a", 1, "x")),
    list(bytes = "1,2\n3,4\n5.5,x\n6,7.5\n",              spec = "rs", lines = 4, header = FALSE,
         warning = widened_warning("col_002", 2, "x"))
  )
  for (case in cases) {
    header <- if (is.null(case$header)) TRUE else case$header
    said <- settle_said(case$bytes, header = header)
    expect_identical(as.vector(said$types), case$spec, info = case$bytes)
    if (!is.null(case$lines)) expect_identical(attr(said$types, "sampled_lines"), as.integer(case$lines))
    expect_identical(said$warnings, if (is.null(case$warning)) character() else case$warning,
                     info = case$bytes)
    expect_error(read_entry(said$path, case$spec, header = header), NA)
  }
})

test_that("lines that agree with the first data line settle what one-line detection gives", {
  first_lines <- c("1,2.5,hello", ",1x,abc", "NA, 7 ,3.0", "-2147483648,Inf,0x10", "2147483647,-1,1e3")
  for (line in first_lines) {
    path <- local_bytes(paste0("a,b,c\n", strrep(paste0(line, "\n"), 5)))
    report <- capture.output(res <- read_entry(path, ""))
    detected <- sub("^Detected column specification is '(.*)'$", "\\1", report)
    # detection reads NA as a number; a sample of missing values only settles text
    if (startsWith(line, "NA")) substr(detected, 1, 1) <- "s"
    types <- settle_types(path, TRUE, "", character(), 1048576L, 1000L)
    expect_identical(as.vector(types), detected, info = line)
  }
})

test_that("a column without a value that is not missing is read as strings", {
  cases <- list(
    list(bytes = "a,b\n1,NA\n2,NA\n",         quote = "",   spec = "is"),
    list(bytes = "a,b\nNA,x\n3,y\n",          quote = "",   spec = "is"),
    list(bytes = "a,b,c\n1,NA,\n2,,NA\n",     quote = "\"", spec = "iss"),
    # "" is not listed: the empty field is a value that is no number
    list(bytes = "a,b\n1,\n2,3\n",            quote = "\"", spec = "is", na = "NA"),
    list(bytes = "a,b\n",                     quote = "",   spec = "ss", lines = 0),
    list(bytes = "a,\"b\nc\"\n",              quote = "\"", spec = "ss", lines = 0)
  )
  for (case in cases) {
    na <- if (is.null(case$na)) c("", "NA") else case$na
    said <- settle_said(case$bytes, quote = case$quote, na = na)
    expect_identical(as.vector(said$types), case$spec, info = case$bytes)
    expect_length(said$warnings, 0)
    if (!is.null(case$lines)) expect_identical(attr(said$types, "sampled_lines"), 0L)
  }
  # a header-only file reads as empty string columns
  said <- settle_said("a,b\n")
  expect_identical(read_entry(said$path, as.vector(said$types)),
                   list(a = character(), b = character()))
})

test_that("a number column that a sampled value makes text is warned about, once for all", {
  cases <- list(
    list(bytes = "a,b,c\n1,2,3\nx,2,y\nz,3,w\n", quote = "",
         warning = paste(widened_warning("a", 1, "x"), widened_warning("c", 3, "y"), sep = ". ")),
    # the plain rules have no missing empty field
    list(bytes = "a,b\n1,2\n,3\n", quote = "", warning = widened_warning("a", 1, "")),
    list(bytes = "a,b\n1,2\n,3\n", quote = "\"", na = character(), warning = widened_warning("a", 1, "")),
    list(bytes = "a,b\n1,2\n,3\n", quote = "\"", warning = NULL),
    list(bytes = "a,b\n1,2\n\"x,y\",3\n", quote = "\"", warning = widened_warning("a", 1, "x,y")),
    # a column that starts as text, or only becomes 'r', is no surprise
    list(bytes = "a,b\nx,1\n1,2.5\n", quote = "", warning = NULL),
    list(bytes = "a,b\nNA,1\nx,2\n", quote = "", warning = NULL)
  )
  for (case in cases) {
    na <- if (is.null(case$na)) c("", "NA") else case$na
    said <- settle_said(case$bytes, quote = case$quote, na = na)
    expect_identical(said$warnings, if (is.null(case$warning)) character() else case$warning,
                     info = case$bytes)
  }
  # bytes that are not valid text come back as they are
  bytes <- as.raw(c(charToRaw("a,b\n1,2\ncaf"), 0xe9, charToRaw(",3\n")))
  sample <- sample_entry(local_bytes(bytes))
  expect_identical(sample$widened, list(column = 1L, name = "a",
                                        value = rawToChar(as.raw(c(0x63, 0x61, 0x66, 0xe9))),
                                        letter = "r"))
})

test_that("CSV mode samples records as the CSV-mode read cuts them", {
  cases <- list(
    list(bytes = "id,text,n\n1,\"a,b\",2\n2,\"line\nend\",3\n3,\"say \"\"hi\"\"\",4.5\n", spec = "isr", lines = 3),
    list(bytes = "id,text\r\n1,\"x\r\ny\"\r\n\r\n2,z\r\n", spec = "is", lines = 2),
    list(bytes = "\"a\",\"b\"\n\"1\",\"2.5\"\n", spec = "ir", lines = 1),
    list(bytes = "1,\"x\ny\"\n2,z\n", spec = "is", lines = 2, header = FALSE),
    # a byte order mark is no part of the first name or value
    list(bytes = "\ufeffa,b\n1,2\n", spec = "ii", lines = 1),
    list(bytes = "\ufeff1,2\n", spec = "ii", lines = 1, header = FALSE)
  )
  for (case in cases) {
    header <- if (is.null(case$header)) TRUE else case$header
    said <- settle_said(case$bytes, header = header, quote = "\"")
    expect_identical(as.vector(said$types), case$spec, info = case$bytes)
    expect_identical(attr(said$types, "sampled_lines"), as.integer(case$lines), info = case$bytes)
    expect_length(said$warnings, 0)
    expect_error(read_csv_entry(said$path, case$spec, header), NA)
  }
  expect_identical(settle_said("\ufeffa,b\n1,2\nx,3\n", quote = "\"")$warnings,
                   widened_warning("a", 1, "x"))
  # the plain rules keep the mark, and quotes, as bytes of the field
  expect_identical(as.vector(settle_said("\ufeff1,2\n", header = FALSE)$types), "si")
})

test_that("other delimiters cut CSV-mode records, and numbers with a decimal comma are read or suggested", {
  semicolons <- "id;w;t\n1;1,5;x\n2;NA;\"y;z\"\n3;-0,25;w\n"
  hint <- function(columns, them) {
    sprintf("%s only numbers with a decimal comma, such as '1,5': decimal_mark = \",\" reads %s as numbers.\n",
            columns, them)
  }
  cases <- list(
    list(bytes = semicolons, delim = ";", mark = ",", spec = "irs", lines = 3),
    list(bytes = semicolons, delim = ";", mark = ".", spec = "iss", lines = 3,
         hint = hint("Column 'w' (2) holds", "it")),
    list(bytes = "a|b|c\n1,5|2,25|x\n3|4|5\n", delim = "|", mark = ".", spec = "sss", lines = 2,
         hint = hint("Columns 'a' (1), 'b' (2) hold", "them")),
    list(bytes = "a\tb\tc\n1\t2.5\t\"x\ty\"\n2\t3\tz\n", delim = "\t", mark = ".", spec = "irs", lines = 2),
    # a value that is no number, even with a decimal comma, leaves the column as it is
    list(bytes = "a;b\n1,5;2\nx;3\n", delim = ";", mark = ".", spec = "si", lines = 2)
  )
  for (case in cases) {
    said <- settle_said(case$bytes, quote = "\"", delim = case$delim, decimal_mark = case$mark)
    expect_identical(as.vector(said$types), case$spec, info = case$bytes)
    expect_identical(settled_text(said$types),
                     paste0(settled_message(case$lines, case$spec), case$hint), info = case$bytes)
    expect_length(said$warnings, 0)
    expect_error(read_list(said$path, col_types = case$spec, delim = case$delim,
                              decimal_mark = case$mark), NA)
  }
})

test_that("a gzip file settles as the file it holds, with the same message", {
  skip_if_not(.Call("RFerrolundFormats", PACKAGE = "ferrolund")[["gzip"]], "no gzip in this build")
  rows <- sprintf("%d,%d.5,\"t %d\"\n", 1:100000, 1:100000, 1:100000)
  rows[seq(3001, 100000, by = 3001)] <- "x,1,y\n"
  # about 2 MB; the second file's head quotes a line end, so it is sampled in one pass
  for (head in c("2,3,y\n", "2,3,\"two\nlines\"\n")) {
    rows[2] <- head
    bytes <- paste0("a,b,c\n", paste(rows, collapse = ""))
    settle <- function(path) {
      suppressWarnings(settle_types(path, TRUE, "\"", c("", "NA"), 1048576L, 1000L))
    }
    plain <- settle(local_bytes(bytes))
    expect_lt(attr(plain, "sampled_lines"), 2000L)
    expect_identical(settle(local_gzip(bytes)), plain)
    expect_identical(settled_text(settle(local_gzip(bytes))), settled_text(plain))
  }
  # cut short, it settles from the records before the cut; the read names the fault
  truncated <- local_gzip(bytes)
  compressed <- readBin(truncated, "raw", file.size(truncated))
  writeBin(compressed[seq_len(length(compressed) %/% 2)], truncated)
  expect_identical(as.vector(settle(truncated)), "irs")
  expect_error(read_list(truncated, col_types = "sss"), "the gzip data is truncated", fixed = TRUE)
})

test_that("a head that quotes a line end is sampled in one pass; elsewhere a block inside a quoted field starts after it", {
  # 20000 records, one of which quotes 30000 lines that look like records of one field
  quoted_file <- function(head_quotes) {
    rows <- paste0(1:20000, ",w\n")
    rows[9000] <- paste0("9000,\"", strrep("z\n", 30000), "z\"\n")
    if (head_quotes) rows[2] <- "2,\"two\nlines\"\n"
    local_bytes(paste0("a,b\n", paste(rows, collapse = "")), env = parent.frame())
  }
  blind_file <- quoted_file(FALSE)
  blind <- sample_entry(blind_file, csv = TRUE)
  # The lines inside the quoted field are no records: the blocks there start
  # after its closing quote.
  expect_identical(blind[c("col_types", "blocks_dropped", "sequential", "narrow_lines")],
                   list(col_types = "is", blocks_dropped = 0L, sequential = FALSE, narrow_lines = 0L))
  expect_gt(blind$sampled_lines, 900L)
  types <- settle_types(blind_file, TRUE, "\"", c("", "NA"), 1048576L, 1000L)
  expect_identical(attr(types, "blocks_dropped"), blind$blocks_dropped)
  one_pass <- sample_entry(quoted_file(TRUE), csv = TRUE)
  expect_identical(one_pass[c("col_types", "blocks_dropped", "sequential", "narrow_lines")],
                   list(col_types = "is", blocks_dropped = 0L, sequential = TRUE, narrow_lines = 0L))
  expect_gt(one_pass$sampled_lines, 900L)
  expect_error(read_csv_entry(blind_file, "is"), NA)
})

test_that("a block whose offset falls on a closing quote is not dropped", {
  # Every field quoted, as write.csv() writes strings and row names: many
  # offsets fall just before a quote that closes a field.
  frame <- data.frame(s = sprintf("v%05d", 1:20000), t = "x,y")
  path <- local_bytes(paste0(utils::capture.output(utils::write.csv(frame)), "\n", collapse = ""))
  gz <- local_gzip(paste(readLines(path), collapse = "\n"))
  for (file in c(path, gz)) {
    sample <- sample_entry(file, csv = TRUE)
    expect_identical(sample[c("col_types", "blocks_dropped")],
                     list(col_types = "iss", blocks_dropped = 0L), info = file)
    expect_gt(sample$sampled_lines, 950L)
    said <- read_columns_said(file)
    expect_identical(said$messages, settled_message(sample$sampled_lines, "iss"), info = file)
    expect_identical(said$result, read_list(path, col_types = "iss"), info = file)
  }
})

test_that("a record the full read refuses ends the sample there, and the full read names it", {
  cases <- list(
    list(bytes = "a,b\n1,2\n3\n4,x\n", quote = "", spec = "ii", lines = 1,
         error = "Not enough columns on line 3"),
    list(bytes = "a,b\n1,2\n123456,7\n", quote = "", spec = "ii", lines = 1, max = 8L,
         error = "Line 3 is longer than the maximum line length (8)"),
    list(bytes = "a,b\n1,2\n3,4,5\n6,x\n", quote = "\"", spec = "ii", lines = 1,
         error = "Too many columns on line 3 (3 fields; the first line has 2)"),
    list(bytes = "a,b\n1,2\n3,\"x\n", quote = "\"", spec = "ii", lines = 1,
         error = "Unterminated quoted field starting on line 3, col 2"),
    list(bytes = "a,b\n1,2\n3,\"x\"y\n", quote = "\"", spec = "ii", lines = 1,
         error = "Unexpected character after the closing quote (line 3, col 2)"),
    list(bytes = "a,b\n1\n", quote = "", spec = "ss", lines = 0,
         error = "Not enough columns on line 2")
  )
  for (case in cases) {
    max <- if (is.null(case$max)) 1048576L else case$max
    said <- settle_said(case$bytes, quote = case$quote, max_line_length = max)
    expect_identical(as.vector(said$types), case$spec, info = case$bytes)
    expect_identical(attr(said$types, "sampled_lines"), as.integer(case$lines), info = case$bytes)
    read <- if (case$quote == "") read_entry else read_csv_entry
    expect_module_error(read(said$path, case$spec, max_line_length = max), case$error)
  }
})

test_that("a bad value outside the sample ends the read with its own line number", {
  bytes <- sub("\n50000,50000\n", "\nx,50000\n", paste0("a,b\n", counting_lines(1:100000)), fixed = TRUE)
  said <- settle_said(bytes)
  expect_identical(as.vector(said$types), "ii")
  expect_module_error(read_entry(said$path, "ii"),
                      "Unable to interpret 'x' (line 50001, col 1) as type 'i'")
  # a short line at a blind offset is not used; the full read stops at it
  short_late <- settle_said(paste0("a,b\n", counting_lines(1:99998), "99999\n100000,100000\n"))
  expect_identical(as.vector(short_late$types), "ii")
  expect_module_error(read_entry(short_late$path, "ii"), "Not enough columns on line 100000")
})

test_that("when no first record fixes the columns, the full read runs and raises its own error", {
  empty <- local_bytes("")
  unterminated <- local_bytes("\"a,b\n1,2\n")
  missing <- file.path(tempdir(), "no-such-file.csv")
  cases <- list(
    list(file = empty, quote = ""), list(file = empty, quote = "\""),
    list(file = unterminated, quote = "\""), list(file = missing, quote = ""),
    list(file = 1, quote = ""), list(file = c(empty, empty), quote = ""),
    # a source that cannot be opened as asked
    list(file = local_bytes("a,b\n1,2\n"), quote = "\"", member = "data.csv")
  )
  for (case in cases) {
    header <- if (is.null(case$header)) TRUE else case$header
    expect_null(settle_types(case$file, header, case$quote, c("", "NA"), 1048576L, 1000L,
                                    member = case$member))
  }
  expect_module_error(read_csv_entry(unterminated, "ii"),
                      "Unterminated quoted field starting on line 1, col 1")
  expect_module_error(read_entry(empty, "i"), sprintf("Unable to read first line from file '%s'", empty))
})

test_that("quotes and extra fields in sampled plain data lines are warned about once", {
  cases <- list(
    list(bytes = "a,b\n\"x\",1\ny,2\n",
         warning = "1 of 2 sampled data lines contain quote characters"),
    # the first data line must match the header's field count, later ones need not
    list(bytes = "a,b\n1,2\n3,4,5\n",
         warning = "1 of 2 sampled data lines have more fields than the 2 columns of the first line"),
    list(bytes = "a,b\nz,w\n'x,y',1\n", warning = c("quote characters", "more fields")),
    list(bytes = "x,y\n1,2\n", warning = NULL),
    list(bytes = "1,'a'\n", header = FALSE, warning = "quote characters"),
    # CSV mode reads the quotes
    list(bytes = "a,b\n\"x\",1\n\"y,z\",2\n", quote = "\"", warning = NULL)
  )
  for (case in cases) {
    header <- if (is.null(case$header)) TRUE else case$header
    quote <- if (is.null(case$quote)) "" else case$quote
    said <- settle_said(case$bytes, header = header, quote = quote)
    if (is.null(case$warning)) {
      expect_length(said$warnings, 0)
    } else {
      expect_length(said$warnings, 1)
      for (part in case$warning) expect_match(said$warnings, part, fixed = TRUE, info = case$bytes)
    }
  }
  expect_identical(settle_said("a,b\n\"x\",1\n")$warnings,
                   paste("1 of 1 sampled data lines contain quote characters, which are not",
                         "interpreted in data lines: a quoted comma still splits a field.",
                         "quote = \"\\\"\" (the default) reads quoted fields."))
})

test_that("sample_lines bounds the sample, spread through the file and to its end", {
  ones <- function(n) paste0("a\n", strrep("1\n", n))
  cases <- list(
    list(records = 3,     sample = 2,   lines = 3),
    list(records = 4,     sample = 2,   lines = 2),
    list(records = 5,     sample = 1,   lines = 1),
    # not many more records than asked for: the whole file
    list(records = 150,   sample = 100, lines = 150),
    list(records = 151,   sample = 100, lines = 100),
    list(records = 1000,  sample = 200, lines = 200),
    list(records = 30000, sample = 1e6, lines = 30000)
  )
  for (case in cases) {
    said <- settle_said(ones(case$records), sample_lines = case$sample)
    expect_identical(attr(said$types, "sampled_lines"), as.integer(case$lines), info = case$records)
  }
  # the last block reads to the end of the file
  bytes <- paste0("a\n", strrep("1\n", 10000), "x\n")
  expect_identical(as.vector(settle_said(bytes, sample_lines = 20)$types), "i")
  expect_identical(as.vector(suppressWarnings(settle_said(bytes)$types)), "s")
})

test_that("a rejected value of any length or bytes widens its column", {
  long_text <- strrep("x", 16340)
  cases <- list(
    list(bytes = as.raw(c(charToRaw("a,b\n1,2\ncaf"), 0xe9, charToRaw(",3\n"))), spec = "si"),
    list(bytes = paste0("a,b\n1,2\n", long_text, ",3\n"), spec = "si"),
    list(bytes = paste0("a,b\n1,2\n3,", long_text, "\n"), spec = "is"),
    list(bytes = paste0("1,2\n3,4\n5.5,", long_text, "\n"), spec = "rs", header = FALSE)
  )
  for (case in cases) {
    header <- !identical(case$header, FALSE)
    said <- settle_said(case$bytes, header = header)
    expect_identical(as.vector(said$types), case$spec)
    expect_length(said$warnings, 1)
  }
})

test_that("an explicit specification, empty or not, is passed on as it is", {
  path <- local_bytes("a,b\n1,x\n2.5,y\n")
  detected <- read_columns_said(path, col_types = "", quote = "")
  expect_identical(detected$output, "Detected column specification is 'is'")
  expect_identical(conditionMessage(detected$result), "Unable to interpret '2.5' (line 3, col 1) as type 'i'")
  expect_length(detected$messages, 0)
  given <- read_columns_said(path, col_types = "rs")
  expect_identical(given[c("result", "output", "messages")],
                   list(result = list(a = c(1, 2.5), b = c("x", "y")), output = character(0),
                        messages = character(0)))
})

test_that("the settled message can be silenced, also on several threads", {
  path <- local_bytes("a\n1\n")
  notice <- capture.output(suppressMessages(res <- read_list(path, num_threads = 2L)), type = "message")
  expect_identical(notice, character(0))
  expect_identical(res, list(a = 1L))
})

test_that("a pipe is refused for sampling before it is opened, in either mode", {
  skip_on_os("windows")
  fifo <- tempfile("fifo")
  stopifnot(system2("mkfifo", fifo) == 0)
  on.exit(unlink(fifo))
  # Opening a pipe without a writer would wait for ever: the refusal must come first.
  for (quote in c("\"", "")) {
    expect_error(read_list(fifo, quote = quote),
                 sprintf("'%s' (a pipe or a device) does not allow: give `col_types`", fifo), fixed = TRUE)
  }
})
