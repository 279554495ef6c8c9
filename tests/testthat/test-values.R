# Each text is read as the first field of a line, so it carries no line end;
# a second, skipped column follows it.
read_field <- function(text, letter) {
  read_bytes(paste0("h,x\n", text, ",y\n"), paste0(letter, "."))$h
}

expect_rejected <- function(text, letter) {
  path <- local_bytes(paste0("h,x\n", text, ",y\n"), env = parent.frame())
  expect_module_error(read_entry(path, paste0(letter, ".")),
                      sprintf("Unable to interpret '%s' (line 2, col 1) as type '%s'", text, letter))
}

test_that("integer fields: whole numbers within +/-2147483647 and NA", {
  accepted <- list(
    "42" = 42L, " 42 " = 42L, "+7" = 7L, "\t-3" = -3L, "007" = 7L,
    "2147483647" = 2147483647L, "-2147483647" = -2147483647L,
    "NA" = NA_integer_, " NA" = NA_integer_, "NA " = NA_integer_, "NA x" = NA_integer_,
    "12NA" = NA_integer_, "12 NA" = NA_integer_, "99999999999NA" = NA_integer_
  )
  for (text in names(accepted)) expect_identical(read_field(text, "i"), accepted[[text]], info = text)
  rejected <- c("", "   ", "-", "abc", "4.5", "1e3", "0x10", "NAN", "na", "N/A", "1 2",
                "2147483648", "99999999999", "-2147483648", "-2147483649",
                strrep("9", 30), paste0("-", strrep("9", 30)))
  for (text in rejected) expect_rejected(text, "i")
})

test_that("real fields: strtod's forms, NA, and the #INF / #IND forms", {
  accepted <- list(
    "3.25" = 3.25, " 1e3 " = 1000, "0x10" = 16, "-0" = -0, "inf" = Inf, "-Infinity" = -Inf,
    "1e400" = Inf, "1e-400" = 0, "4.9e-324" = 4.9e-324,
    "NA" = NA_real_, "12 NA" = NA_real_,
    "1.#INF" = Inf, "-1.#INF" = -Inf, "#INF" = Inf, "1.#INFxyz" = Inf
  )
  for (text in names(accepted))
    expect_identical(double_bits(read_field(text, "r")), double_bits(accepted[[text]]), info = text)
  quiet_nan <- as.raw(c(0x7f, 0xf8, 0, 0, 0, 0, 0, 0))
  for (text in c("1.#IND", "-1.#IND"))
    expect_identical(double_bits(read_field(text, "r")), quiet_nan, info = text)
  expect_true(is.nan(read_field("NaN", "r")))
  for (text in c("", "abc", "1.#QNAN", "1e", "#IN", "1.5x", "NAN x")) expect_rejected(text, "r")
})

test_that("doubles printed with 17 significant digits read back bit for bit", {
  set.seed(1)
  values <- c(rnorm(300) * 10^sample(-300:300, 300, replace = TRUE),
              2^-1074, 2^-1022, .Machine$double.xmax, -0, 0.1, 1/3)
  texts <- sprintf("%.17g", values)
  result <- read_bytes(paste0("x\n", paste(texts, collapse = "\n"), "\n"), "r")
  expect_identical(double_bits(result$x), double_bits(values))
})

test_that("string fields are stored unchanged, the last column without its line end", {
  cases <- list(
    list(line = " a ,NA\n",   spec = "ss", expected = list(h = " a ", x = "NA")),
    list(line = ",\n",        spec = "ss", expected = list(h = "", x = "")),
    list(line = "x\r,y\r\n",  spec = "ss", expected = list(h = "x\r", x = "y")),
    list(line = "a,x \n",     spec = "ss", expected = list(h = "a", x = "x ")),
    list(line = "a,b",        spec = "ss", expected = list(h = "a", x = "b"))
  )
  for (case in cases) {
    expect_identical(read_bytes(paste0("h,x\n", case$line), case$spec), case$expected,
                     info = case$line)
  }
  # "x\r\r\n" is one line; the empty line after it has no text for column 2
  expect_module_error(read_entry(local_bytes("h,x\na,x\r\r\n\n"), "ss"),
                      "Not enough columns on line 3")
  single <- read_bytes("h\na\n\nNA\n", "s")
  expect_identical(single, list(h = c("a", "", "NA")))
  expect_false(anyNA(single$h))
})
