test_that("the request is checked before the file is opened", {
  missing <- file.path(tempdir(), "no-such-file.csv")
  path <- local_bytes("a,b,c\n1,2,3\n")
  cases <- list(
    list(call = quote(read_entry(missing, "i", threads = 0L)),
         msg = "Number of threads must be at least one"),
    list(call = quote(read_entry(missing, "i", max_line_length = 0L)),
         msg = "Maximum line length must be larger than 0 (is 0)"),
    list(call = quote(read_entry(missing, "i", max_line_length = -5L)),
         msg = "Maximum line length must be larger than 0 (is -5)"),
    list(call = quote(read_entry(missing, "i")),
         msg = sprintf("Unable to open file '%s'", missing)),
    list(call = quote(read_entry(path, "...")),
         msg = "All columns will be ignored by the given column specification"),
    list(call = quote(read_entry(path, "i.x")), msg = "Invalid column type 'x'"),
    list(call = quote(read_entry(path, "I..")), msg = "Invalid column type 'I'"),
    list(call = quote(read_entry(path, "..x")), msg = "Invalid column type 'x'"),
    list(call = quote(read_entry(path, "xy.")), msg = "Invalid column type 'x'")
  )
  for (case in cases) expect_module_error(eval(case$call), case$msg)
})

test_that("a thread count other than 1 prints one notice and reads the same", {
  path <- local_bytes("a,b\n1,x\n")
  notice <- "Parellel interpretation of numbers is not available on Win32 platform, reverting to single thread"
  printed <- capture.output(res <- read_entry(path, "is", threads = 4L), type = "message")
  expect_identical(printed, notice)
  expect_identical(res, read_entry(path, "is"))
  printed <- capture.output(err <- condition_of(read_entry(path, "ix", threads = 2L)),
                            type = "message")
  expect_identical(printed, notice)
  expect_identical(conditionMessage(err), "Invalid column type 'x'")
})

test_that("data lines are cut at every comma, byte for byte", {
  cases <- list(
    list(bytes = "a,b\n1,a,b\n",       spec = "is",  expected = list(a = 1L, b = "a")),
    list(bytes = "a,b,c\n'a,b',c\n",   spec = "sss", expected = list(a = "'a", b = "b'", c = "c")),
    list(bytes = "a,b,c\n\"a,b\",c\n", spec = "sss", expected = list(a = "\"a", b = "b\"", c = "c")),
    list(bytes = "a,b\n,\n",           spec = "ss",  expected = list(a = "", b = "")),
    list(bytes = "a,b,c\n1,x,2.5\n",   spec = "s.i",
         msg = "Unable to interpret '2.5\n' (line 2, col 3) as type 'i'"),
    list(bytes = "a,b,c\nx,y,3\n",     spec = "s.i", expected = list(a = "x", c = 3L)),
    list(bytes = "a,b\n1,x\n2,y",      spec = "is",  expected = list(a = 1:2, b = c("x", "y"))),
    list(bytes = "a\n\n",              spec = "s",   expected = list(a = "")),
    list(bytes = "a,b\n",              spec = "ir",  expected = list(a = integer(0), b = double(0))),
    # read as bytes: a Ctrl-Z ends nothing, a CR LF is kept for the message
    list(bytes = "a,b\n1,x\032y\n",     spec = "is",  expected = list(a = 1L, b = "x\032y")),
    list(bytes = "a,b\n1,x\r\n2,y\r\n", spec = "ii",
         msg = "Unable to interpret 'x\r\n' (line 2, col 2) as type 'i'")
  )
  for (case in cases) {
    if (is.null(case$msg)) {
      expect_identical(read_bytes(case$bytes, case$spec), case$expected, info = case$bytes)
    } else {
      expect_module_error(read_entry(local_bytes(case$bytes), case$spec), case$msg)
    }
  }
})

test_that("fields that do not fit end the read with the line and column", {
  cases <- list(
    list(bytes = "a,b\n1\n",          spec = "ii", msg = "Not enough columns on line 2"),
    list(bytes = "a,b\n1,",           spec = "is", msg = "Not enough columns on line 2"),
    list(bytes = "a,b\n1,\n",         spec = "ii", msg = "Unable to interpret '\n' (line 2, col 2) as type 'i'"),
    list(bytes = "a,b\n1,2\n\n",      spec = "si", msg = "Not enough columns on line 3"),
    list(bytes = "a,b\n1,2\n\n",      spec = ".i", msg = "Not enough columns on line 3"),
    list(bytes = "a,b\n1,2\n\n",      spec = "ii", msg = "Unable to interpret '\n' (line 3, col 1) as type 'i'"),
    list(bytes = "a,b\n1,2\r\n\r\n",  spec = "ri", msg = "Unable to interpret '\r\n' (line 3, col 1) as type 'r'"),
    list(bytes = "a,b\n,2\n",         spec = "ii", msg = "Unable to interpret '' (line 2, col 1) as type 'i'"),
    list(bytes = "a,b\nx,y\n",        spec = ".i", msg = "Unable to interpret 'y\n' (line 2, col 2) as type 'i'"),
    list(bytes = "a,b\n1,2\n3,4.5\n", spec = "ii", msg = "Unable to interpret '4.5\n' (line 3, col 2) as type 'i'"),
    list(bytes = "1,2\n3,x\n",        spec = "ii", header = FALSE,
         msg = "Unable to interpret 'x\n' (line 2, col 2) as type 'i'")
  )
  for (case in cases) {
    path <- local_bytes(case$bytes)
    expect_module_error(read_entry(path, case$spec, header = !identical(case$header, FALSE)),
                        case$msg)
  }
})

test_that("a data line longer than the line buffer is refused", {
  # max_line_length - 1 bytes, line feed included, fit.
  cases <- list(
    list(bytes = "a,b,c\n1,2,3\n", mll = 5L, msg = "Line 2 is longer than the maximum line length (5)"),
    list(bytes = "a,b,c\n1,2,3\n", mll = 6L, msg = "Line 2 is longer than the maximum line length (6)"),
    list(bytes = "a,b,c\n1,2,3\n", mll = 7L, value = list(a = 1L, b = 2L, c = 3L)),
    list(bytes = "a,b,c\n1,2,3",   mll = 6L, value = list(a = 1L, b = 2L, c = 3L)),
    list(bytes = "a,b,c\n1,2,34",  mll = 6L, msg = "Line 2 is longer than the maximum line length (6)"),
    list(bytes = "a,b,c\n",        mll = 1L, value = list(a = integer(0), b = integer(0), c = integer(0))),
    list(bytes = "a,b,c\n\n",      mll = 1L, msg = "Line 2 is longer than the maximum line length (1)"),
    list(bytes = "a,b,c\n1,2,3\n", mll = 2L, msg = "Line 2 is longer than the maximum line length (2)"),
    # the length is checked before any field of the line
    list(bytes = "a,b,c\n1,2,3\n4,x,66666\n", mll = 8L,
         msg = "Line 3 is longer than the maximum line length (8)"),
    # a NUL byte counts toward the length, and ends the text for cutting
    list(bytes = as.raw(c(charToRaw("a,b,c\n1,2"), 0, charToRaw(",3\n"))), mll = 7L,
         msg = "Line 2 is longer than the maximum line length (7)"),
    list(bytes = as.raw(c(charToRaw("a,b,c\n1,2"), 0, charToRaw(",3\n"))), mll = 8L,
         msg = "Not enough columns on line 2")
  )
  for (case in cases) {
    path <- local_bytes(case$bytes)
    if (is.null(case$msg)) {
      expect_identical(read_entry(path, "iii", max_line_length = case$mll), case$value)
    } else {
      expect_module_error(read_entry(path, "iii", max_line_length = case$mll), case$msg)
    }
  }
  # the header line has no limit
  long_name <- strrep("n", 5000)
  expect_identical(read_bytes(paste0(long_name, "\n1\n"), "i", max_line_length = 3L),
                   setNames(list(1L), long_name))
})

test_that("line ends in a file read in blocks are found wherever they fall", {
  set.seed(2)
  n <- 60000
  ints <- sample(c(-2147483647L, 2147483647L, -5:5, NA), n, replace = TRUE)
  strs <- vapply(sample(0:120, n, replace = TRUE), function(k) strrep("x", k), "")
  lines <- paste(ifelse(is.na(ints), "NA", ints), strs, sep = ",")
  path <- local_bytes(paste0("i,s\n", paste(lines, collapse = "\n")))
  expect_gt(file.size(path), 3 * 2^20)
  expect_identical(read_entry(path, "is"), list(i = ints, s = strs))
})

test_that("every failing call closes its file", {
  good <- local_bytes("a,b\n1,2\n")
  bad_value <- local_bytes("a,b\n1,x\n")
  short <- local_bytes("a,b\n1\n")
  empty <- local_bytes("")
  long <- local_bytes("a,b\n1,2222222\n")
  header_only <- local_bytes("a,b\n")
  calls <- list(
    quote(read_entry(bad_value, "ii")), quote(read_entry(short, "ii")),
    quote(read_entry(empty, "ii")), quote(read_entry(good, "iii")),
    quote(read_entry(good, "i.x")), quote(read_entry(good, "..")),
    quote(read_entry(long, "ii", max_line_length = 4L)),
    quote(read_entry(header_only, "")), quote(read_entry(good, "ii"))
  )
  before <- open_descriptors()
  for (call in calls) for (i in 1:20) condition_of(eval(call))
  expect_identical(open_descriptors(), before)
  # and the file can be removed right away
  expect_module_error(read_entry(bad_value, "ii"), "Unable to interpret 'x\n' (line 2, col 2) as type 'i'")
  expect_true(file.remove(bad_value))
})
