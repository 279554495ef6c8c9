test_that("strip_quotes removes one surrounding pair and undoubles inner quotes", {
  cases <- data.frame(
    field = c('"a"', '"a""b"', '""', '""""', '"', 'x"', '"x', ' "a"', "'a'", '"a" ', '"é"'),
    value = c('a',   'a"b',    '',   '"',    '"', 'x"', '"x', ' "a"', "'a'", '"a" ', 'é'),
    stringsAsFactors = FALSE
  )
  bytes <- paste0("n,s\n", paste0(seq_len(nrow(cases)), ",", cases$field, "\n", collapse = ""))
  path <- local_bytes(bytes)
  stripped <- read_columns(path, col_types = "is", strip_quotes = TRUE)
  expect_identical(stripped$s, cases$value)
  expect_identical(stripped$n, seq_len(nrow(cases)))
  expect_identical(read_columns(path, col_types = "is")$s, cases$field)
})

test_that("a write.csv file reads back with strip_quotes", {
  frame <- data.frame(x = c(1.5, 2), n = c(3L, NA), s = c('say "hi"', "b"), stringsAsFactors = FALSE)
  path <- local_bytes("")
  utils::write.csv(frame, path)
  said <- read_columns_said(path, strip_quotes = TRUE)
  # the plain rules' sample reports the quotes whatever is done with them after
  expect_match(said$warnings, "2 of 2 sampled data lines contain quote characters", fixed = TRUE)
  expect_identical(said$messages, settled_message(2, "sris"))
  expect_identical(said$result, setNames(list(c("1", "2"), frame$x, frame$n, frame$s),
                                         c("", "x", "n", "s")))
})

test_that("as_data_frame keeps the names exactly and counts the rows", {
  path <- local_bytes(",a,a\nx,1,2.5\ny,3,4\n")
  frame <- read_columns(path, col_types = "sir", as_data_frame = TRUE)
  expect_identical(frame, structure(list(c("x", "y"), c(1L, 3L), c(2.5, 4)),
                                    names = c("", "a", "a"), class = "data.frame",
                                    row.names = c(NA, -2L)))
  expect_identical(dim(frame), c(2L, 3L))
  empty <- read_columns(local_bytes("a,b\n"), col_types = "i.", as_data_frame = TRUE)
  expect_identical(dim(empty), c(0L, 1L))
  expect_identical(names(empty), "a")
})

test_that("the function's own arguments are checked in R", {
  path <- local_bytes("a\n1\n")
  cases <- list(
    list(args = list(sample_lines = 0),        msg = "`sample_lines` must be a whole number of at least 1"),
    list(args = list(sample_lines = 2.5),      msg = "`sample_lines` must be a whole number of at least 1"),
    list(args = list(sample_lines = NA),       msg = "`sample_lines` must be a whole number of at least 1"),
    list(args = list(sample_lines = "10"),     msg = "`sample_lines` must be a whole number of at least 1"),
    list(args = list(sample_lines = c(1, 2)),  msg = "`sample_lines` must be a whole number of at least 1"),
    list(args = list(strip_quotes = NA),       msg = "`strip_quotes` must be TRUE or FALSE"),
    list(args = list(strip_quotes = "yes"),    msg = "`strip_quotes` must be TRUE or FALSE"),
    list(args = list(as_data_frame = 1),       msg = "`as_data_frame` must be TRUE or FALSE"),
    list(args = list(as_data_frame = c(TRUE, TRUE)), msg = "`as_data_frame` must be TRUE or FALSE")
  )
  for (case in cases) {
    expect_error(do.call(read_columns, c(list(path), case$args)), case$msg, fixed = TRUE)
  }
})

test_that("the bundled example reads as the documentation shows", {
  path <- system.file("extdata", "example.csv", package = "ferrolund")
  expect_message(cols <- read_columns(path), 'col_types = "irs"', fixed = TRUE)
  expect_identical(cols, read_columns(path, col_types = "irs"))
  expect_module_error(read_columns(path, col_types = "iis"),
                      "Unable to interpret '1.72' (line 2, col 2) as type 'i'")
})
