# read_columns() on tab-, semicolon- and bar-separated files, and numbers
# written with a decimal comma.

delim_read <- function(bytes, col_types, ...) {
  read_list(local_bytes(bytes), col_types = col_types, ...)
}

test_that("each delimiter cuts fields as the comma does, quotes included", {
  expected <- list(a = c(1L, 3L), b = c("x\ty;z|w", 'q"'), c = c(2.5, NA))
  for (delim in c("\t", ";", "|")) {
    text <- paste0("a", delim, "b", delim, "c\n",
                   "1", delim, '"x\ty;z|w"', delim, "2.5\r\n",
                   "3", delim, '"q"""', delim, "NA\n")
    expect_identical(delim_read(text, "isr", delim = delim), expected, info = delim)
  }
  # With another delimiter a comma is an ordinary character.
  expect_identical(delim_read("a;b\n1,2;x,y\n", "ss", delim = ";"),
                   list(a = "1,2", b = "x,y"))
  expect_error(delim_read("a;b\n1;2;3\n", "ii", delim = ";"),
               "Too many columns on line 2 (3 fields; the first line has 2)", fixed = TRUE)
})

test_that("a decimal comma reads exactly the double a decimal point gives", {
  texts <- c("1,5", "-0,1", "2,2250738585072014e-308", "1e5", "7", "0,30000000000000004",
             " 3,25 ")
  file_of <- function(texts) {
    local_bytes(paste0("x;y\n", paste0(texts, ";", seq_along(texts), collapse = "\n"), "\n"),
                env = parent.frame(2))
  }
  got <- read_list(file_of(texts), col_types = "ri", delim = ";", decimal_mark = ",")
  # The package's own conversion is the reference: R's is not exact under valgrind.
  pointed <- read_list(file_of(chartr(",", ".", texts)), col_types = "ri", delim = ";")
  expect_identical(got, pointed)
  expect_identical(got$x[c(1, 4, 5)], c(1.5, 1e5, 7))
  # A point is no decimal mark then, and a comma none without it.
  expect_error(delim_read("x;y\n1.5;1\n", "ri", delim = ";", decimal_mark = ","),
               "Unable to interpret '1.5' (line 2, col 1) as type 'r'", fixed = TRUE)
  expect_error(delim_read("x;y\n1,5;1\n", "ri", delim = ";"),
               "Unable to interpret '1,5' (line 2, col 1) as type 'r'", fixed = TRUE)
  # Integers and missing values are as before.
  expect_identical(delim_read("x;y\n;12\nNA;\n", "ri", delim = ";", decimal_mark = ","),
                   list(x = c(NA_real_, NA), y = c(12L, NA)))
})

test_that("delim and decimal_mark refuse what they cannot read", {
  path <- local_bytes("a,b\n1,2\n")
  cases <- list(
    list(list(delim = " "), "`delim` must be one of"),
    list(list(delim = c(",", ";")), "`delim` must be one of"),
    list(list(delim = ";", quote = ""), "`delim` must be \",\" with `quote = \"\"`"),
    list(list(decimal_mark = ","), "`decimal_mark = \",\"` needs a `delim` other than"),
    list(list(decimal_mark = "'", delim = ";"), "`decimal_mark` must be \".\" or \",\""),
    list(list(member = "a.csv", quote = ""), "`member` needs `quote"),
    list(list(member = NA_character_), "`member` must be NULL or the name")
  )
  for (case in cases) {
    expect_error(do.call(read_list, c(list(path, col_types = "ii"), case[[1]])),
                 case[[2]], fixed = TRUE, info = case[[2]])
  }
})

test_that("a first line that is one field holding a likely delimiter warns", {
  expect_warning(got <- delim_read("a;b\n1;2\n", "s"), "`delim = \";\"`", fixed = TRUE)
  expect_identical(got, list(`a;b` = "1;2"))
  expect_warning(delim_read("x\ty|z\tw\n", "s", header = FALSE), "`delim = \"\\t\"`",
                 fixed = TRUE)
  expect_no_warning(delim_read("a\n1;2\n", "s"))
  # A read that fails on the second line gives the hint inside its error,
  # a gzip file's and literal text's too.
  text <- "a;b\n1;2,5\n"
  packed <- tempfile(fileext = ".gz")
  withr::defer(unlink(packed))
  connection <- gzfile(packed, "wb")
  writeLines(c("a;b", "1;2,5"), connection)
  close(connection)
  hinted <- paste0("Too many columns on line 2 (2 fields; the first line has 1)\n",
                   "The first line is one field that contains \";\": if the file is ",
                   "separated by it, read it with `delim = \";\"`")
  for (input in list(local_bytes(text), packed, I(text))) {
    expect_no_warning(expect_module_error(suppressMessages(read_list(input)), hinted))
  }
  expect_no_warning(delim_read("a;b\n1;2\n", "ss", delim = ";"))
})
