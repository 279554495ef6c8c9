# read_columns() with quoted fields, the default. Each case is the file's
# exact bytes and its exact result or message.

csv_read <- function(bytes, col_types, ...) {
  read_list(local_bytes(bytes), col_types = col_types, ...)
}

bom <- as.raw(c(0xEF, 0xBB, 0xBF))

test_that("quoted fields, line ends and the header are cut as RFC 4180 writes them", {
  ab <- function(a, b) list(a = a, b = b)
  cases <- list(
    list("comma in quotes",         'a,b\n"x,y",1\n',                  "si", ab("x,y", 1L)),
    list("doubled quotes",          'a,b\n"x""y",1\n"""",2\n"""x""",3\n', "si", ab(c('x"y', '"', '"x"'), 1:3)),
    list("line ends in quotes",     'a,b\n"x\ny",1\n"p\r\nq",2\n"r\rs",3\n', "si", ab(c("x\ny", "p\r\nq", "r\rs"), 1:3)),
    list("empty quoted field",      'a,b\n"",1\n',                     "si", ab("", 1L)),
    list("quote inside a field",    "a,b\n5'10\",x\"y\"z\n",           "ss", ab("5'10\"", 'x"y"z')),
    list("quote after a space",     'a,b\n "x",1\n',                   "si", ab(' "x"', 1L)),
    list("single quotes ordinary",  "a,b\n'x,y'\n",                    "ss", ab("'x", "y'")),
    list("quoted numbers",          'a,b\n"12"," 2.5 "\n',             "ir", ab(12L, 2.5)),
    list("CRLF",                    "a,b\r\n1,2\r\n3,4\r\n",           "ii", ab(c(1L, 3L), c(2L, 4L))),
    list("lone CR, no last end",    "a,b\r1,2\r3,4",                   "ii", ab(c(1L, 3L), c(2L, 4L))),
    list("mixed line ends",         'a,b\n1,"2"\r3,4\r\n5,6',          "ii", ab(c(1L, 3L, 5L), c(2L, 4L, 6L))),
    list("byte order mark",         c(bom, charToRaw("a,b\n1,2\n")),   "ii", ab(1L, 2L)),
    list("trailing comma at EOF",   "a,b\n1,",                         "ii", ab(1L, NA_integer_)),
    list("trailing comma, strings", "a,b\nx,",                         "ss", ab("x", NA_character_)),
    list("empty lines, 2 columns",  "\na,b\n\n1,2\n\r\n\r3,4\n\n",     "ii", ab(c(1L, 3L), c(2L, 4L))),
    list("header only",             "a,b\n",                           "is", ab(integer(), character())),
    list("header quoting",          '"a""b","c,d",\'e\',"x\ny"\n1,2,3,4\n', "iiii",
         setNames(list(1L, 2L, 3L, 4L), c('a"b', "c,d", "'e'", "x\ny"))),
    list("one column, empty lines", "a\n1\n\n2\n\n",                   "i",  list(a = c(1L, NA, 2L, NA))),
    list("one column, CRLF empty",  "a\r\n\r\nx\r\n",                  "s",  list(a = c(NA, "x"))),
    list("one quoted header only",  '"a,b"\n',                         "s",  list(`a,b` = character()))
  )
  for (case in cases) {
    expect_identical(csv_read(case[[2]], case[[3]]), case[[4]], info = case[[1]])
  }
})

test_that("header = FALSE reads the first record as data", {
  expect_identical(csv_read('1,"x"\n2,y\n', "is", header = FALSE),
                   list(col_001 = 1:2, col_002 = c("x", "y")))
  expect_identical(csv_read('"a\nb"\n\nc', "s", header = FALSE),
                   list(col_001 = c("a\nb", NA, "c")))
})

test_that("missing values follow na: any column for listed texts, quoted text stays in strings", {
  cases <- list(
    list("default na",
         'i,r,s\nNA,NA,NA\n"NA","NA","NA"\n,,\n"","",""\n', "irs", c("", "NA"),
         list(i = rep(NA_integer_, 4), r = rep(NA_real_, 4), s = c(NA, "NA", NA, ""))),
    list("blank fields",
         'i,r,s\n  ,\t, \n" ","\t ",\t\n', "irs", c("", "NA"),
         list(i = c(NA_integer_, NA), r = c(NA_real_, NA), s = c(" ", "\t"))),
    list("own texts",
         'i,r,s\n-,n/a,-\n"-","n/a","-"\nNA,NA,NA\n', "irs", c("-", "n/a"),
         list(i = rep(NA_integer_, 3), r = rep(NA_real_, 3), s = c(NA, "-", "NA"))),
    list("no texts: the number rules' own forms only",
         "i,r,s\nNA,NaN,NA\n1,1.#IND,\n", "irs", character(),
         list(i = c(NA, 1L), r = c(NA, NaN), s = c("NA", ""))),
    list("one column without the empty text", "s\n\nx\n", "s", "NA", list(s = c("", "x")))
  )
  for (case in cases) {
    expect_identical(csv_read(case[[2]], case[[3]], na = case[[4]]), case[[5]], info = case[[1]])
  }
  # Without "" in na a blank number is no longer missing, and a text of na
  # with spaces around it is not that text.
  expect_module_error(csv_read("i,r\n1,\n", "ir", na = "NA"),
                      "Unable to interpret '' (line 2, col 2) as type 'r'; column 'r' would read it as 's'")
  expect_module_error(csv_read("i\n - \n", "i", na = "-"),
                      "Unable to interpret ' - ' (line 2, col 1) as type 'i'; column 'i' would read it as 's'")
})

test_that("malformed records end the read naming the line where the field starts", {
  nul <- function(before, after) c(charToRaw(before), as.raw(0), charToRaw(after))
  cases <- list(
    list('a,b\n1,"x\n2,3\n',        "ii", "Unterminated quoted field starting on line 2, col 2"),
    list('a,b\n"x\ny",1\n2,"z\n',   "si", "Unterminated quoted field starting on line 4, col 2"),
    list('"a,b\n1,2\n',             "ii", "Unterminated quoted field starting on line 1, col 1"),
    list('a,b\n1,"2""\n',           "ii", "Unterminated quoted field starting on line 2, col 2"),
    list('a,b\n"x"y,1\n',           "si", "Unexpected character after the closing quote (line 2, col 1)"),
    list('a,b\n"x" ,1\n',           "si", "Unexpected character after the closing quote (line 2, col 1)"),
    list('"a"b,c\n1,2\n',           "ii", "Unexpected character after the closing quote (line 1, col 1)"),
    list('a,b\n1,"x\ny"z\n',        "is", "Unexpected character after the closing quote (line 2, col 2)"),
    list(nul("a,b\n1,x", "y\n"),    "is", "NUL byte in field (line 2, col 2)"),
    list(nul("", "a,b\n1,2\n"),     "ii", "NUL byte in field (line 1, col 1)"),
    list(nul('a,b\n1,"x\n', 'y"\n'), "is", "NUL byte in field (line 2, col 2)"),
    list("a,b\n1,2,3\n",            "ii", "Too many columns on line 2 (3 fields; the first line has 2)"),
    list("a,b\n1,2,\n",             "ii", "Too many columns on line 2 (3 fields; the first line has 2)"),
    list('a,b\n"x\ny",1,2\n',       "si", "Too many columns on line 2 (3 fields; the first line has 2)"),
    list("a,b\n1,2\n3,4,",          "ii", "Too many columns on line 3 (3 fields; the first line has 2)"),
    list("a,b\n1\n",                "ii", "Not enough columns on line 2 (1 field; the first line has 2)"),
    list('a,b,c\n"x\ny",1\n',       "sii", "Not enough columns on line 2 (2 fields; the first line has 3)"),
    list('a,b\n"x\ny",zz\n',        "si",
         "Unable to interpret 'zz' (line 3, col 2) as type 'i'; column 'b' would read it as 's'"),
    list('a,b\n"1\n2",x\n',         "is",
         "Unable to interpret '1\n2' (line 2, col 1) as type 'i'; column 'a' would read it as 's'"),
    list('"x\ny",b\n1,z\n',         "ii",
         "Unable to interpret 'z' (line 3, col 2) as type 'i'; column 'b' would read it as 's'"),
    list('a,b\n"1.5",2\n',          "ii",
         "Unable to interpret '1.5' (line 2, col 1) as type 'i'; column 'a' would read it as 'r'"),
    list("a,b\n1,2\n",              "i",
         "Number of columns in first line (2) is not equal to the column specification length (1)")
  )
  for (case in cases) expect_module_error(csv_read(case[[1]], case[[2]]), case[[3]])
})

test_that("the line buffer holds every byte of a record, line ends in quotes included", {
  # The record '"x\ny",1\n' is 8 bytes: it fits a buffer of 9, not of 8.
  expect_identical(csv_read('a,b\n"x\ny",1\n', "si", max_line_length = 9L),
                   list(a = "x\ny", b = 1L))
  expect_module_error(csv_read('a,b\n"x\ny",1\n', "si", max_line_length = 8L),
                      "Line 2 is longer than the maximum line length (8)")
  expect_identical(csv_read("a,b\n1,2\r\n", "ii", max_line_length = 6L), list(a = 1L, b = 2L))
  expect_module_error(csv_read("a,b\n1,2\r\n", "ii", max_line_length = 5L),
                      "Line 2 is longer than the maximum line length (5)")
  # The header has no limit.
  expect_identical(csv_read(paste0('"', strrep("n", 50), '"\n1\n'), "i", max_line_length = 4L),
                   setNames(list(1L), strrep("n", 50)))
})

test_that("a file without a first record raises its own error, sampled or not", {
  for (bytes in list("", "\n\r\n", bom)) {
    path <- local_bytes(bytes)
    for (col_types in list("i", NULL)) {
      expect_module_error(read_list(path, col_types = col_types),
                          sprintf("Unable to read first line from file '%s'", path))
    }
  }
  missing_file <- file.path(tempdir(), "no-such-file.csv")
  for (col_types in list("i", NULL)) {
    expect_module_error(read_list(missing_file, col_types = col_types),
                        sprintf("Unable to open file '%s'", missing_file))
  }
  expect_module_error(read_list(local_bytes('"a,b\n1,2\n')),
                      "Unterminated quoted field starting on line 1, col 1")
  empty <- local_bytes("")
  expect_module_error(read_list(empty, quote = ""),
                      sprintf("Unable to read first line from file '%s'", empty))
})

# Random frames, the strings full of what quoting must protect.
random_frame <- function(rows) {
  ints <- sample(c(-2147483647L, 2147483647L, 0L, NA, sample(-1e6:1e6, 50)), rows, replace = TRUE)
  # Up to 15 significant digits, made exact: an integer below 2^53 times or
  # over a power of ten up to 1e22 is rounded once, correctly, where signif()
  # can miss the nearest double by one unit.
  digits <- floor(runif(rows, 1, 10^sample(1:15, rows, replace = TRUE)))
  scale <- 10^sample(0:22, rows, replace = TRUE)
  reals <- ifelse(runif(rows) < 0.5, digits * scale, -digits / scale)
  reals[sample(rows, 3)] <- NA
  pieces <- c("a", "b c", ",", '"', "'", "\n", "\r\n", " ", "NA", "x,y", '""', "\t")
  strings <- vapply(sample(0:6, rows, replace = TRUE),
                    function(k) paste(sample(pieces, k, replace = TRUE), collapse = ""), "")
  strings[sample(rows, 3)] <- NA
  strings[sample(rows, 3)] <- "NA"
  strings[sample(rows, 3)] <- ""
  data.frame(i = ints, r = reals, s = strings, s2 = rev(strings), i2 = rev(ints),
             stringsAsFactors = FALSE)
}

# The largest frame spans several of the reader's 1 MiB blocks, so quoted
# fields also fall across block seams.
round_trip_rows <- c(40, 700, 60000)

test_that("write.csv() output reads back identical", {
  set.seed(20261223)
  for (rows in round_trip_rows) {
    frame <- random_frame(rows)
    path <- withr::local_tempfile(fileext = ".csv")
    utils::write.csv(frame, path, row.names = FALSE)
    expect_identical(read_columns(path, col_types = "irssi"), frame,
                     info = sprintf("%d rows", rows))
  }
})

test_that("data.table::fwrite() output reads back identical", {
  # Skipped only off CI: CI installs data.table, and its absence there fails.
  if (!requireNamespace("data.table", quietly = TRUE)) {
    if (nzchar(Sys.getenv("CI"))) fail("data.table is not installed (CI is set)")
    skip("data.table is not installed")
  }
  set.seed(20261224)
  for (rows in round_trip_rows) {
    frame <- random_frame(rows)
    path <- withr::local_tempfile(fileext = ".csv")
    data.table::fwrite(frame, path)
    # fwrite writes a missing value as an empty field, and "NA" as it is.
    expect_identical(read_columns(path, col_types = "irssi", na = ""),
                     frame, info = sprintf("%d rows", rows))
  }
})

test_that("doubles printed with %.17g read back bit for bit", {
  set.seed(20261225)
  bits <- readBin(as.raw(sample(0:255, 8 * 4000, replace = TRUE)), "double", 4000)
  x <- c(bits[is.finite(bits)], 5e-324, -2.2250738585072009e-308, .Machine$double.xmax, -0, 0.1)
  path <- local_bytes(paste0("x\n", paste0(sprintf("%.17g", x), "\n", collapse = "")))
  expect_identical(double_bits(read_list(path, col_types = "r")$x), double_bits(x))
})
