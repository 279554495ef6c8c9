test_that("sampled lines settle each column by the module's own rules", {
  many <- counting_lines(1:2999)
  late_reals <- paste0(counting_lines(1:1499), paste0(1500:2999, ".5,", 1500:2999, "\n", collapse = ""))
  cases <- list(
    list(bytes = "a,b\n1,x\n2,y\n3.5,z\n",             spec = "rs", lines = 3),
    list(bytes = paste0("a,b\n", late_reals),           spec = "ri"),
    list(bytes = paste0("a,b\n", many, "2.5,x"),        spec = "rs"),  # last line, no line feed
    list(bytes = paste0("a,b\n", counting_lines(1:48), "49,NaN\n50,1\n"), spec = "ir", lines = 50),
    list(bytes = "a,b\r\n1,x\r\n2.5,y\r\n",            spec = "rs", lines = 2),
    # the 32-bit range, hexadecimal, the #INF form and N/A: the module decides
    list(bytes = "a,b,c,d\n1,1,1,1\n99999999999,0x10,1.#INF,N/A\n", spec = "rrrs", lines = 2),
    list(bytes = "1,2\n3,4.5\n",                        spec = "ir", lines = 2, header = FALSE),
    # columns widen on different lines, one of them twice
    list(bytes = "a,b,c\n1,1,1\n2.5,2,2\nx,3,3.5\n4,4,4\n", spec = "sir", lines = 4),
    list(bytes = "1,2\n3,4\n5.5,x\n6,7.5\n",              spec = "rs", lines = 4, header = FALSE)
  )
  before <- sample_leftovers()
  for (case in cases) {
    header <- if (is.null(case$header)) TRUE else case$header
    path <- local_bytes(case$bytes)
    said <- read_columns_said(path, header = header)
    expect_identical(said$result, read_entry(path, case$spec, header = header, max_line_length = 1048576L),
                     info = case$spec)
    expect_length(said$output, 0)
    expect_length(said$messages, 1)
    if (!is.null(case$lines)) {
      expect_identical(said$messages, settled_message(case$lines, case$spec))
    } else {
      expect_match(said$messages, sprintf("col_types = \"%s\"", case$spec), fixed = TRUE)
    }
  }
  expect_identical(sample_leftovers(), before)
})

test_that("lines that agree with the first data line settle what one-line detection gives", {
  first_lines <- c("1,2.5,hello", ",1x,abc", "NA, 7 ,3.0", "-2147483648,Inf,0x10", "2147483647,-1,1e3")
  for (line in first_lines) {
    path <- local_bytes(paste0("a,b,c\n", strrep(paste0(line, "\n"), 5)))
    report <- capture.output(res <- read_entry(path, ""))
    detected <- sub("^Detected column specification is '(.*)'$", "\\1", report)
    expect_identical(read_columns_said(path)$messages, settled_message(5, detected), info = line)
  }
})

test_that("sample_lines bounds the sample", {
  path <- local_bytes(paste0("a\n1\n2\n", "3.5\n"))
  said <- read_columns_said(path, sample_lines = 2)
  expect_identical(said$messages, settled_message(2, "i"))
  expect_identical(conditionMessage(said$result), "Unable to interpret '3.5\n' (line 4, col 1) as type 'i'")
})

test_that("a bad value outside the sample ends the read with its own line number", {
  rows <- 1:100000
  bytes <- paste0("a,b\n", counting_lines(rows))
  bytes <- sub("\n50000,50000\n", "\nx,50000\n", bytes, fixed = TRUE)
  path <- local_bytes(bytes)
  expect_module_error(suppressMessages(read_columns(path)),
                      "Unable to interpret 'x' (line 50001, col 1) as type 'i'")
  expect_match(read_columns_said(path)$messages, "col_types = \"ii\"", fixed = TRUE)
})

test_that("when the sample cannot settle the types, the module reads the file itself", {
  header_only <- local_bytes("a,b\n")
  empty <- local_bytes("")
  uneven <- local_bytes("a,b\n1\n")
  short_late <- local_bytes(paste0("a,b\n", counting_lines(1:99998), "99999\n100000,100000\n"))
  long_line <- local_bytes("a,b\n1,2\n123456,7\n")
  missing <- file.path(tempdir(), "no-such-file.csv")
  cases <- list(
    list(call = quote(read_columns(header_only)),
         msg = sprintf("Unable to read second line from file '%s' (needed to guess column types)", header_only)),
    list(call = quote(read_columns(empty)), msg = sprintf("Unable to read first line from file '%s'", empty)),
    list(call = quote(read_columns(uneven)),
         msg = sprintf("First and second line in '%s' do not contain the same number of columns (2 vs 1)", uneven)),
    list(call = quote(read_columns(short_late)), msg = "Not enough columns on line 100000"),
    list(call = quote(read_columns(long_line, max_line_length = 8L)),
         msg = "Line 3 is longer than the maximum line length (8)"),
    list(call = quote(read_columns(missing)), msg = sprintf("Unable to open file '%s'", missing)),
    list(call = quote(read_columns(missing, num_threads = 0L)), msg = "Number of threads must be at least one"),
    list(call = quote(read_columns(1)), msg = "expecting a string", class = "Rcpp::not_compatible"),
    list(call = quote(read_columns(header_only, header = "yes")), msg = "not compatible with requested type",
         class = "Rcpp::not_compatible")
  )
  before <- sample_leftovers()
  for (case in cases) {
    class <- if (is.null(case$class)) "Rcpp::exception" else case$class
    expect_module_error(suppressMessages(eval(case$call)), case$msg, class = class)
  }
  expect_identical(sample_leftovers(), before)
})

test_that("quotes and extra fields in sampled data lines are warned about once", {
  cases <- list(
    list(bytes = "a,b\n\"x\",1\ny,2\n", strip = FALSE,
         warning = "1 of 2 sampled data lines contain quote characters"),
    # the first data line must match the header's field count, later ones need not
    list(bytes = "a,b\n1,2\n3,4,5\n", strip = FALSE,
         warning = "1 of 2 sampled data lines have more fields than the 2 columns of the first line"),
    list(bytes = "a,b\nz,1\n'x,y',1\n", strip = FALSE, warning = c("quote characters", "more fields")),
    list(bytes = "a,b\n\"x\",1\n", strip = TRUE, warning = NULL),
    list(bytes = "a,b\nz,1\n\"x,y\",1\n", strip = TRUE, warning = "more fields"),
    list(bytes = "x,y\n1,2\n", strip = FALSE, warning = NULL),
    list(bytes = "1,'a'\n", strip = FALSE, header = FALSE, warning = "quote characters")
  )
  for (case in cases) {
    header <- if (is.null(case$header)) TRUE else case$header
    said <- read_columns_said(local_bytes(case$bytes), header = header, strip_quotes = case$strip)
    expect_false(inherits(said$result, "error"), info = case$bytes)
    if (is.null(case$warning)) {
      expect_length(said$warnings, 0)
    } else {
      expect_length(said$warnings, 1)
      for (part in case$warning) expect_match(said$warnings, part, fixed = TRUE, info = case$bytes)
    }
  }
  said <- read_columns_said(local_bytes("a,b\n\"x\",1\n"))
  expect_match(said$warnings, "strip_quotes = TRUE", fixed = TRUE)
})

test_that("an explicit specification, empty or not, is passed on as it is", {
  path <- local_bytes("a,b\n1,x\n2.5,y\n")
  detected <- read_columns_said(path, col_types = "")
  expect_identical(detected$output, "Detected column specification is 'is'")
  expect_identical(conditionMessage(detected$result), "Unable to interpret '2.5' (line 3, col 1) as type 'i'")
  expect_length(detected$messages, 0)
  given <- read_columns_said(path, col_types = "rs")
  expect_identical(given[c("result", "output", "messages")],
                   list(result = list(a = c(1, 2.5), b = c("x", "y")), output = character(0),
                        messages = character(0)))
})

test_that("the thread notice appears once and the settled message can be silenced", {
  path <- local_bytes("a\n1\n")
  notice <- capture.output(suppressMessages(res <- read_columns(path, num_threads = 2L)), type = "message")
  expect_identical(notice, "Parellel interpretation of numbers is not available on Win32 platform, reverting to single thread")
  expect_identical(res, list(a = 1L))
})

test_that("a rejected value that the message cannot show whole still widens its column", {
  long_text <- strrep("x", 16340)
  cases <- list(
    list(bytes = as.raw(c(charToRaw("a,b\n1,2\ncaf"), 0xe9, charToRaw(",3\n"))), spec = "si"),
    list(bytes = paste0("a,b\n1,2\n", long_text, ",3\n"), spec = "si"),
    list(bytes = paste0("a,b\n1,2\n3,", long_text, "\n"), spec = "is"),
    list(bytes = paste0("1,2\n3,4\n5.5,", long_text, "\n"), spec = "rs", header = FALSE)
  )
  for (case in cases) {
    header <- !identical(case$header, FALSE)
    path <- local_bytes(case$bytes)
    said <- read_columns_said(path, header = header)
    expect_match(said$messages, sprintf("col_types = \"%s\"", case$spec), fixed = TRUE)
    expect_identical(said$result, read_entry(path, case$spec, header = header,
                                             max_line_length = 1048576L))
  }
})

test_that("asking for more lines than the file has samples every line", {
  path <- local_bytes(paste0("a,b\n", counting_lines(1:30000)))
  expect_identical(read_columns_said(path, sample_lines = 1e6)$messages,
                   settled_message(30000, "ii"))
})
