test_that("the first line gives the column count and the names", {
  cases <- list(
    list(bytes = "a,b,c\n1,2,3\n",      spec = "iii", header = TRUE,  expected = list(a = 1L, b = 2L, c = 3L)),
    list(bytes = "1,2,3\n4,5,6\n",      spec = "iii", header = FALSE,
         expected = list(col_001 = c(1L, 4L), col_002 = c(2L, 5L), col_003 = c(3L, 6L))),
    list(bytes = "\"x,y\",'z'\n1,2\n",   spec = "ii",  header = TRUE,  expected = list(`x,y` = 1L, z = 2L)),
    list(bytes = "\nx\n",               spec = "s",   header = TRUE,  expected = setNames(list("x"), "")),
    list(bytes = "a,a,\n1,2,3\n",       spec = "iii", header = TRUE,  expected = setNames(list(1L, 2L, 3L), c("a", "a", ""))),
    list(bytes = "a,b\r\n1,2\r\n",      spec = "ii",  header = TRUE,  expected = list(a = 1L, b = 2L))
  )
  for (case in cases) {
    expect_identical(read_bytes(case$bytes, case$spec, header = case$header), case$expected,
                     info = case$bytes)
  }
  wide <- read_bytes(paste0(paste(1:1000, collapse = ","), "\n"), strrep("i", 1000), header = FALSE,
                     max_line_length = 10000L)
  expect_identical(names(wide)[c(1, 999, 1000)], c("col_001", "col_999", "col_1000"))
})

test_that("detection tries integer, then real, then string on the first data line", {
  cases <- list(
    list(bytes = "a,b,c\n1,2.5,hello\n", header = TRUE,  spec = "irs"),
    list(bytes = "a,b,c,d\n,1x,abc,N/A\n", header = TRUE, spec = "ssss"),
    list(bytes = "a,b,c,d\nNA, 7 ,3.0,NaN\n", header = TRUE, spec = "iirr"),
    list(bytes = "a,b,c,d\n99999999999,-2147483648,0x10,Inf\n", header = TRUE, spec = "rrrr"),
    list(bytes = "a,b\n2147483647,-2147483647\n", header = TRUE, spec = "ii"),
    list(bytes = "1,x\n2,y\n", header = FALSE, spec = "is")
  )
  for (case in cases) {
    path <- local_bytes(case$bytes)
    output <- capture.output(res <- read_entry(path, "", header = case$header))
    expect_identical(output, sprintf("Detected column specification is '%s'", case$spec))
    expect_identical(res, read_entry(path, case$spec, header = case$header), info = case$bytes)
  }
  path <- local_bytes("a,b\n1,x\n")
  expect_silent(read_entry(path, "is"))
})

test_that("header and detection failures name the file", {
  empty <- local_bytes("")
  header_only <- local_bytes("a,b\n")
  blank_first <- local_bytes("\n1,2\n")
  quoted_sample <- local_bytes("a,b\n\"1,5\",2\n")
  cases <- list(
    list(call = quote(read_entry(empty, "")), msg = sprintf("Unable to read first line from file '%s'", empty)),
    list(call = quote(read_entry(empty, "ii")), msg = sprintf("Unable to read first line from file '%s'", empty)),
    list(call = quote(read_entry(header_only, "iii")),
         msg = "Number of columns in first line (2) is not equal to the column specification length (3)"),
    list(call = quote(read_entry(header_only, "")),
         msg = sprintf("Unable to read second line from file '%s' (needed to guess column types)", header_only)),
    list(call = quote(read_entry(blank_first, "")),
         msg = sprintf("First and second line in '%s' do not contain the same number of columns (1 vs 2)", blank_first)),
    list(call = quote(read_entry(quoted_sample, "")),
         msg = sprintf("First and second line in '%s' do not contain the same number of columns (2 vs 3)", quoted_sample))
  )
  for (case in cases) expect_module_error(eval(case$call), case$msg)
  expect_identical(read_entry(header_only, "is"), list(a = integer(0), b = character(0)))
})

test_that("a pipe reads with a header and given types, and cannot be rewound otherwise", {
  skip_on_os("windows")
  fifo_path <- tempfile()
  system2("mkfifo", fifo_path)
  on.exit(unlink(fifo_path), add = TRUE)
  with_writer <- function(call) {
    system(sprintf("printf 'a,b\\n1,x\\n2,y\\n' > %s &", shQuote(fifo_path)))
    tryCatch(eval(call), error = function(e) e)
  }
  expect_identical(with_writer(quote(read_entry(fifo_path, "is"))), list(a = 1:2, b = c("x", "y")))
  err <- with_writer(quote(read_entry(fifo_path, "is", header = FALSE)))
  expect_identical(conditionMessage(err), "Unable to rewind the file (needed after checking number of columns)")
  err <- with_writer(quote(utils::capture.output(read_entry(fifo_path, ""))))
  expect_identical(conditionMessage(err), "Unable to rewind the file (needed after establising the column types)")
})
