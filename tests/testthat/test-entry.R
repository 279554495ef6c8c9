test_that("arguments are refused with the module's own texts, last argument first", {
  path <- local_bytes("a\n1\n")
  cases <- list(
    list(args = list(path, "i", 1024L, TRUE, "2"),  msg = "not compatible with requested type"),
    list(args = list(path, "i", 1024L, TRUE, integer(0)), msg = "expecting a single value"),
    list(args = list(path, "i", 1024L, TRUE, NULL), msg = "expecting a single value"),
    list(args = list(path, "i", 1024L, list(TRUE), 1L), msg = "not compatible with requested type"),
    list(args = list(path, "i", c(1L, 2L), TRUE, 1L), msg = "expecting a single value"),
    list(args = list(path, 1, 1024L, TRUE, 1L),     msg = "expecting a string"),
    list(args = list(path, factor("i"), 1024L, TRUE, 1L), msg = "expecting a string"),
    list(args = list(1, "i", 1024L, TRUE, 1L),      msg = "expecting a string"),
    list(args = list(NULL, "i", 1024L, TRUE, 1L),   msg = "expecting a string"),
    list(args = list(c(path, path), "i", 1024L, TRUE, 1L), msg = "expecting a single value"),
    list(args = list(character(0), "i", 1024L, TRUE, 1L), msg = "expecting a single value"),
    # both the path and the thread count are wrong: the thread count is reported
    list(args = list(1, "i", 1024L, TRUE, "2"),     msg = "not compatible with requested type")
  )
  for (case in cases) {
    expect_module_error(do.call(read_entry, case$args), case$msg,
                        class = "Rcpp::not_compatible")
  }
})

test_that("values are coerced by R's rules", {
  path <- local_bytes("1\n2\n")
  expect_identical(read_entry(path, "i", header = NA), list(`1` = 2L))
  expect_identical(read_entry(path, "i", header = 2.5), list(`1` = 2L))
  expect_identical(read_entry(path, "i", header = 0), list(col_001 = 1:2))
  expect_identical(read_entry(path, "i", max_line_length = 3.9), list(`1` = 2L))
  expect_module_error(read_entry(path, "i", threads = NA),
                      "Number of threads must be at least one")
  expect_warning(
    expect_module_error(read_entry(path, "i", max_line_length = 3e9),
                        "Maximum line length must be larger than 0 (is -2147483648)"))
  # with warnings as errors, R's own error ends the call, and the next call runs
  err <- local({
    withr::local_options(warn = 2)
    condition_of(read_entry(path, "i", max_line_length = 3e9))
  })
  expect_match(conditionMessage(err), "NAs introduced by coercion to integer range")
  expect_identical(read_entry(path, "i"), list(`1` = 2L))
  expect_module_error(read_entry(NA_character_, "i"), "Unable to open file 'NA'")
  notice <- capture.output(res <- read_entry(path, "i", threads = 2.9), type = "message")
  expect_identical(notice, "Parellel interpretation of numbers is not available on Win32 platform, reverting to single thread")
  expect_identical(res, list(`1` = 2L))
})

test_that("the R function expands the path and passes everything on", {
  home <- tempfile("home")
  dir.create(home)
  on.exit(unlink(home, recursive = TRUE), add = TRUE)
  writeLines(c("x,y", "1,a"), file.path(home, "f.csv"))
  old <- Sys.getenv("HOME")
  Sys.setenv(HOME = home)
  on.exit(Sys.setenv(HOME = old), add = TRUE)
  expect_identical(read_list("~/f.csv", "is"), list(x = 1L, y = "a"))
  expect_output(res <- read_list(file.path(home, "f.csv"), "", quote = ""),
                "Detected column specification is 'is'")
  expect_identical(res, list(x = 1L, y = "a"))
  expect_module_error(read_list(1), "expecting a string", class = "Rcpp::not_compatible")
})
