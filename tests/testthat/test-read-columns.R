test_that("a write.csv() file reads back as it was written", {
  frame <- data.frame(x = c(1.5, 2), n = c(3L, NA), s = c('say "hi", twice', ""),
                      stringsAsFactors = FALSE)
  path <- local_bytes("")
  utils::write.csv(frame, path)
  expected <- setNames(list(1:2, frame$x, frame$n, frame$s), c("", "x", "n", "s"))
  expect_identical(read_list(path, col_types = "iris"), expected)
  expect_message(sampled <- read_list(path), settled_types_message_text(2, "iris"),
                 fixed = TRUE)
  expect_identical(sampled, expected)
})

test_that("quote = \"\" keeps the plain rules, header quotes included", {
  path <- local_bytes('"a""b",c\n"x,y",NA\n')
  expect_identical(read_list(path, col_types = "ss", quote = ""),
                   list(ab = '"x', c = 'y"'))
  expect_identical(read_list(path, col_types = "ss"),
                   list(`a"b` = "x,y", c = NA_character_))
})

test_that("the settled-types message says how many sampled blocks were dropped", {
  message_of <- function(dropped) {
    spec <- structure("irs", sampled_lines = 950L, blocks_dropped = dropped)
    condition <- settled_types_message(spec)
    expect_identical(class(condition), c("ferrolund_types_message", "message", "condition"))
    conditionMessage(condition)
  }
  expect_identical(message_of(0L), settled_types_message_text(950, "irs"))
  expect_identical(message_of(1L), paste0(
    "Column types settled from 950 sampled lines (1 sampled block dropped: its records ",
    "did not parse to the first line's field count): col_types = \"irs\"\n"))
  expect_identical(message_of(3L), paste0(
    "Column types settled from 950 sampled lines (3 sampled blocks dropped: their records ",
    "did not parse to the first line's field count): col_types = \"irs\"\n"))
})

test_that("name_repair = \"minimal\" keeps the names exactly and the data frame counts the rows", {
  path <- local_bytes(",a,a\nx,1,2.5\ny,3,4\n")
  frame <- read_columns(path, col_types = "sir", name_repair = "minimal")
  expect_identical(frame, structure(list(c("x", "y"), c(1L, 3L), c(2.5, 4)),
                                    names = c("", "a", "a"), class = "data.frame",
                                    row.names = c(NA, -2L)))
  expect_identical(dim(frame), c(2L, 3L))
  empty <- read_columns(local_bytes("a,b\n"), col_types = "i.")
  expect_identical(dim(empty), c(0L, 1L))
  expect_identical(names(empty), "a")
})

test_that("the function's own arguments are checked in R", {
  path <- local_bytes("a\n1\n")
  quote_msg <- "`quote` must be \"\\\"\" (quoted fields, the default) or \"\" (no quoting in data lines)"
  plain_na_msg <- "`na` cannot be set with `quote = \"\"`: the plain rules read only `NA` as missing"
  detect_msg <- paste("`col_types = \"\"` (detection from the first data line) needs",
                      "`quote = \"\"`; with quoted fields use `col_types = NULL` to",
                      "settle the types from a sample, or give one letter per column")
  cases <- list(
    list(args = list(sample_lines = 0),        msg = "`sample_lines` must be a whole number of at least 1"),
    list(args = list(sample_lines = 2.5),      msg = "`sample_lines` must be a whole number of at least 1"),
    list(args = list(sample_lines = NA),       msg = "`sample_lines` must be a whole number of at least 1"),
    list(args = list(sample_lines = "10"),     msg = "`sample_lines` must be a whole number of at least 1"),
    list(args = list(sample_lines = c(1, 2)),  msg = "`sample_lines` must be a whole number of at least 1"),
    list(args = list(quote = "'"),             msg = quote_msg),
    list(args = list(quote = NA_character_),   msg = quote_msg),
    list(args = list(quote = c("\"", "")),     msg = quote_msg),
    list(args = list(quote = FALSE),           msg = quote_msg),
    list(args = list(na = NA),                 msg = "`na` must be a character vector without NA"),
    list(args = list(na = c("", NA)),          msg = "`na` must be a character vector without NA"),
    list(args = list(na = 0),                  msg = "`na` must be a character vector without NA"),
    list(args = list(na = "NA", quote = ""),   msg = plain_na_msg),
    list(args = list(na = character(), quote = ""), msg = plain_na_msg),
    list(args = list(col_types = ""),          msg = detect_msg),
    list(args = list(as_data_frame = 1),       msg = "`as_data_frame` must be TRUE or FALSE"),
    list(args = list(as_data_frame = c(TRUE, TRUE)), msg = "`as_data_frame` must be TRUE or FALSE")
  )
  for (case in cases) {
    expect_error(do.call(read_columns, c(list(path), case$args)), case$msg, fixed = TRUE)
  }
  # The default na is no setting, in either mode.
  expect_identical(read_list(path, col_types = "i", quote = "", na = c("", "NA")), list(a = 1L))
})

test_that("the bundled example reads as the documentation shows", {
  path <- system.file("extdata", "example.csv", package = "ferrolund")
  expect_message(cols <- read_columns(path), 'col_types = "irs"', fixed = TRUE)
  expect_identical(cols, data.frame(id = 1:4, height = c(1.72, 1.85, NA, 1.66),
                                    name = c("Ada", "Grace", "Linus", "Margaret")))
  expect_identical(cols, read_columns(path, col_types = "irs"))
  expect_module_error(read_columns(path, col_types = "iis"),
                      paste("Unable to interpret '1.72' (line 2, col 2) as type 'i';",
                            "column 'height' would read it as 'r'"))
  quoted <- system.file("extdata", "quoted.csv", package = "ferrolund")
  expect_identical(read_columns(quoted, col_types = "isrs"),
                   structure(list(1:3, c("Oslo", "Bergen", "Tromso"), c(763, 2250.5, 1031.2),
                                  c("capital", 'the "rainy" one', "north")),
                             names = c("...1", "city", "rain_mm", "note"), class = "data.frame",
                             row.names = c(NA, -3L)))
})
