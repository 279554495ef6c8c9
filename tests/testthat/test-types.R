# Logical, Date, date-time and 64-bit integer columns (CSV mode).

# One field read as the first column of a two-column file, the second skipped.
read_typed <- function(text, letter, ...) {
  path <- local_bytes(paste0("h,x\n", text, ",y\n"), env = parent.frame())
  read_columns(path, col_types = paste0(letter, "."), ...)$h
}

# The message may go on to name the letter that takes the text, which the
# message tests check.
expect_typed_rejected <- function(text, letter, ...) {
  path <- local_bytes(paste0("h,x\n", text, ",y\n"), env = parent.frame())
  err <- condition_of(read_columns(path, col_types = paste0(letter, "."), ...))
  expected <- sprintf("Unable to interpret '%s' (line 2, col 1) as type '%s'", text, letter)
  message <- conditionMessage(err)
  suggestion <- substring(message, nchar(expected) + 1L)
  expect_identical(substr(message, 1L, nchar(expected)), expected)
  expect_match(suggestion, "^(|; column 'h' would read it as '[a-zA-Z]')$")
  expect_identical(class(err), c("Rcpp::exception", "C++Error", "error", "condition"))
}

# The double a correctly rounded parser makes of a decimal text: the
# package's own 'r' column, whose rounding the number tests check.
exact_double <- function(decimal) read_typed(decimal, "r")

# Skips without the package, but on CI, which installs it.
need_package <- function(name) {
  if (requireNamespace(name, quietly = TRUE)) return(invisible())
  if (nzchar(Sys.getenv("CI"))) fail(sprintf("%s is not installed (CI is set)", name))
  skip(sprintf("%s is not installed", name))
}

test_that("'l' reads the logical words and the na texts, never 0 or 1", {
  accepted <- list("TRUE" = TRUE, "true" = TRUE, "True" = TRUE, "T" = TRUE, " TRUE\t" = TRUE,
                   "FALSE" = FALSE, "false" = FALSE, "False" = FALSE, "F" = FALSE, "NA" = NA,
                   "\"\"" = NA)
  for (text in names(accepted)) expect_identical(read_typed(text, "l"), accepted[[text]], info = text)
  for (text in c("0", "1", "yes", "tRUE", "TRUE1", "TR", "FALSEE", "T F", "na"))
    expect_typed_rejected(text, "l")
})

test_that("'I' reads 64-bit whole numbers exactly, as integer64", {
  need_package("bit64")
  texts <- c("9223372036854775807", "-9223372036854775807", "9007199254740993", "0", "+5",
             " 42 ", "007", "-0", "NA")
  for (text in texts)
    expect_identical(read_typed(text, "I"), bit64::as.integer64(trimws(text)), info = text)
  expect_identical(read_typed("", "I"), bit64::as.integer64(NA))
  for (text in c("9223372036854775808", "-9223372036854775808", "99999999999999999999", "1.0",
                 "1e3", "12NA", "0x10", "1 2", "-", "NA x"))
    expect_typed_rejected(text, "I")
})

test_that("'D' reads YYYY-MM-DD days of the proleptic Gregorian calendar", {
  for (text in c("2024-02-29", "2000-02-29", "1900-02-28", "0001-01-01", "9999-12-31",
                 "1969-12-31", "1583-10-15", "1066-10-14", " 2023-07-05\t"))
    expect_identical(read_typed(text, "D"), as.Date(trimws(text)), info = text)
  expect_identical(read_typed("NA", "D"), as.Date(NA))
  for (text in c("2023-02-29", "1900-02-29", "2100-02-29", "2023-04-31", "2023-13-01", "2023-00-10",
                 "2023-01-00", "2023-1-05", "2023-01-5", "23-01-05", "2023/01/05", "20230105",
                 "2023-01-05Z", "2023-01-05T00:00", "2023 -01-05", "2023-01- 05", "+2023-01-05",
                 "12023-01-05", "2023-01-05x"))
    expect_typed_rejected(text, "D")
})

test_that("'T' reads date-times to the double nearest their exact seconds", {
  cases <- c(
    "2024-01-01 12:00" = "1704110400",
    "2024-01-01T12:00:00Z" = "1704110400",
    "2024-01-01T12:00:00.123456789Z" = "1704110400.123456789",
    "2024-01-01T12:00:00+14:00" = "1704060000",
    "2024-01-01T12:00:00-14:00" = "1704160800",
    "2024-01-01T12:00:00+0530" = "1704090600",
    "2024-01-01T12:00:00-05" = "1704128400",
    "1969-12-31T23:59:59.5" = "-0.5",
    "1969-12-31 23:59:59.999999999" = "-0.000000001",
    "1900-01-01 00:00:00.1" = "-2208988799.9",
    "0001-01-01T00:00:00Z" = "-62135596800",
    "9999-12-31T23:59:59.999999999Z" = "253402300799.999999999",
    "2000-02-29 06:30:15.25" = "951805815.25",
    "2024-06-30 23:59:59.1" = "1719791999.1",
    "2024-06-30 23:59:59.12" = "1719791999.12",
    "2024-06-30 23:59:59.123" = "1719791999.123",
    "2024-06-30 23:59:59.1234" = "1719791999.1234",
    "2024-06-30 23:59:59.12345" = "1719791999.12345",
    "2024-06-30 23:59:59.123456" = "1719791999.123456",
    "2024-06-30 23:59:59.1234567" = "1719791999.1234567",
    "2024-06-30 23:59:59.12345678" = "1719791999.12345678",
    "2024-06-30 23:59:59.999999999" = "1719791999.999999999",
    " 2024-06-30T01:02:03.5Z " = "1719709323.5"
  )
  for (text in names(cases)) {
    value <- read_typed(text, "T")
    expect_identical(double_bits(value), double_bits(exact_double(cases[[text]])), info = text)
    expect_identical(class(value), c("POSIXct", "POSIXt"))
    expect_identical(attr(value, "tzone"), "UTC")
  }
  for (text in c("2024-01-01", "2024-01-01T25:00", "2024-01-01T24:00:00", "2024-01-01T23:60",
                 "2024-01-01T23:59:60", "2024-01-01T1:00", "2024-01-01t12:00", "2024-01-01  12:00",
                 "2024-01-01T12:00:00.", "2024-01-01T12:00:00.1234567890", "2024-01-01T12:00.5",
                 "2024-01-01T12:00 Z", "2024-01-01T12:00:00+1", "2024-01-01T12:00:00+01:0",
                 "2024-01-01T12:00:00+2400", "2024-01-01T12:00z", "2024-02-30T00:00",
                 "2024-01-01T12:00:00Z5", "2024-01-01 12 :00", "2024-1-01 12:00"))
    expect_typed_rejected(text, "T")
})

test_that("'T' reads values without a zone in tz as as.POSIXct() does, and refuses gaps and repeats", {
  texts <- c("2024-01-15 08:00:00", "2024-07-15 08:00:00", "2024-03-10 01:59:59",
             "2024-03-10 03:00:00", "2024-11-03 00:59:59", "2024-11-03 02:00:00",
             "1850-06-01 12:00:00", "1918-04-01 12:00:00", "1969-12-31 23:59:59",
             "2037-07-01 12:00:00", "2100-07-01 12:00:00", "2500-03-15 12:00:00",
             "9999-12-31 23:59:59")
  withr::local_timezone("America/Sao_Paulo")  # for tz = "", the session's zone
  for (tz in c("America/New_York", "Europe/London", "Australia/Lord_Howe", "Asia/Kolkata", "")) {
    path <- local_bytes(paste0("t\n", paste(texts, collapse = "\n"), "\n"))
    value <- read_columns(path, col_types = "T", tz = tz)$t
    expect_identical(value, as.POSIXct(texts, tz = tz), info = tz)
  }
  # A zone of its own wins over tz, and tz names the result's zone.
  expect_identical(read_typed("2024-07-15T08:00:00Z", "T", tz = "Europe/Paris"),
                   .POSIXct(1721030400, tz = "Europe/Paris"))
  gap <- local_bytes("a,t\n1,2024-01-01 00:00\n2,2024-03-10 02:30:00\n")
  expect_module_error(read_columns(gap, col_types = "iT", tz = "America/New_York"),
                      paste("Unable to interpret '2024-03-10 02:30:00' (line 3, col 2) as type 'T':",
                            "time zone 'America/New_York' skips that local time (a daylight saving gap)"))
  repeated <- local_bytes("t\n\"2024-10-27 02:30\"\n")
  expect_module_error(read_columns(repeated, col_types = "T", tz = "Europe/Berlin"),
                      paste("Unable to interpret '2024-10-27 02:30' (line 2, col 1) as type 'T':",
                            "time zone 'Europe/Berlin' has that local time twice (clocks turned back)"))
  expect_error(read_columns(gap, col_types = "iT", tz = "Mars/Olympus"),
               "Unknown time zone 'Mars/Olympus'", fixed = TRUE)
  expect_error(read_columns(gap, col_types = "iT", tz = NA_character_), "`tz` must be", fixed = TRUE)
})

test_that("written Date, POSIXct, logical and integer64 columns come back identical", {
  need_package("bit64")
  need_package("data.table")
  frame <- data.frame(
    day = as.Date(c("1899-12-31", "2024-02-29", NA, "1970-01-01")),
    at = .POSIXct(c(-2208988800, 1709208000, NA, 1), tz = "UTC"),
    local = as.POSIXct(c("2024-03-10 01:30:00", "2024-07-01 12:00:00", NA, "2024-11-03 03:00:00"),
                       tz = "America/New_York"),
    flag = c(TRUE, FALSE, NA, TRUE),
    id = bit64::as.integer64(c("9007199254740993", "-9223372036854775807", NA, "1"))
  )
  read_back <- function(path, tz) {
    suppressMessages(read_columns(path, as_data_frame = TRUE, tz = tz))
  }
  # write.csv writes local times without their zone: read them in it.
  path <- local_bytes(raw(0))
  utils::write.csv(frame[c("day", "local", "flag", "id")], path, row.names = FALSE)
  expect_identical(read_back(path, "America/New_York"), frame[c("day", "local", "flag", "id")])
  utils::write.csv(frame[c("day", "at", "flag", "id")], path, row.names = FALSE)
  expect_identical(read_back(path, "UTC"), frame[c("day", "at", "flag", "id")])
  # fwrite and write_csv write instants in UTC with a Z, fractions kept by fwrite.
  fractional <- frame
  fractional$at <- fractional$at + 0.25
  data.table::fwrite(fractional, path)
  expect_identical(read_back(path, "America/New_York")$local, frame$local)
  data.table::fwrite(fractional[-3], path)
  expect_identical(read_back(path, "UTC"), fractional[-3])
  need_package("readr")
  readr::write_csv(frame[c("day", "at", "flag", "id")], path)
  expect_identical(read_back(path, "UTC"), frame[c("day", "at", "flag", "id")])
})

test_that("sampling settles the new letters only where each sampled value fits without loss", {
  need_package("bit64")
  cases <- list(
    list(bytes = "a\nTRUE\nF\nNA\n", spec = "l", lines = 3L),
    list(bytes = "a\n0\n1\n", spec = "i"),
    list(bytes = "a\n2147483648\n-1\n", spec = "I"),
    list(bytes = "a\n9007199254740993\n1.5\n", spec = "s"),
    list(bytes = "a\n9007199254740992\n1.5\n", spec = "r"),
    list(bytes = "a\n18446744073709551616\n", spec = "r", lines = 1L),
    list(bytes = "a\n18446744073709551617\n", spec = "s", lines = 1L),
    list(bytes = "a\n01234\n5\n", spec = "s"),
    list(bytes = "a\n-007\n", spec = "s", lines = 1L),
    list(bytes = "a\n0\n0.5\n-0.5\n", spec = "r", lines = 3L),
    list(bytes = "a,b\n2024-01-01,2024-01-01 12:00\n1900-02-28,2024-01-01T12:00:00.5\n", spec = "DT"),
    list(bytes = "a\n2023-02-30\n", spec = "s", lines = 1L),
    list(bytes = "a\n2024-01-01\n2023-02-30\n", spec = "s",
         warning = "Column 'a' (1) is read as strings: the sampled value '2023-02-30' does not fit type 'D'"),
    list(bytes = "a\n2024-01-01\n2024-01-01 12:00\n", spec = "s",
         warning = "Column 'a' (1) is read as strings: the sampled value '2024-01-01 12:00' does not fit type 'D'"),
    list(bytes = "a\n2024-01-01T12:00Z\n2024-01-01 12:00\n", spec = "s",
         warning = paste("Column 'a' (1) is read as strings: its sampled date-times mix values with and",
                         "without a zone, such as '2024-01-01 12:00'; col_types 'T' reads each by its",
                         "own (the ones without in `tz`)")),
    list(bytes = "a\n1\nx\n", spec = "s", warning = widened_warning("a", 1, "x")),
    list(bytes = "a\nTRUE\n1\n", spec = "s",
         warning = "Column 'a' (1) is read as strings: the sampled value '1' does not fit type 'l'")
  )
  for (case in cases) {
    said <- read_columns_said(local_bytes(case$bytes))
    lines <- if (is.null(case$lines)) 2L else case$lines
    expect_identical(said$messages, settled_message(lines, case$spec), info = case$bytes)
    expect_identical(said$warnings, if (is.null(case$warning)) character() else case$warning,
                     info = case$bytes)
  }
  # Without bit64, wide whole numbers settle as 'r' where a double holds them.
  expect_identical(sample_entry(local_bytes("a,b\n2147483648,9007199254740993\n"), csv = TRUE,
                                integer64 = FALSE)$col_types, "rs")
})

test_that("columns of only missing values in the sample are named in the message", {
  said <- read_columns_said(local_bytes("a,b,c\n1,NA,\n2,,NA\n"))
  expect_identical(said$messages, paste0(
    settled_message(2L, "iss"),
    "Columns 'b' (2), 'c' (3) held only missing values in the sample and are read as strings: ",
    "give their letter in col_types to read them as another type.\n"))
  expect_identical(said$result, list(a = 1:2, b = c(NA_character_, NA), c = c(NA_character_, NA)))
})

test_that("the plain rules and a missing bit64 keep to their letters", {
  path <- local_bytes("a,b\nTRUE,2024-01-01\n")
  expect_module_error(read_columns(path, col_types = "lD", quote = ""), "Invalid column type 'l'")
  expect_identical(suppressMessages(read_list(path, quote = "")),
                   list(a = "TRUE", b = "2024-01-01"))
  namespace <- asNamespace("ferrolund")
  installed <- namespace$has_bit64
  unlockBinding("has_bit64", namespace)
  assign("has_bit64", function() FALSE, envir = namespace)
  withr::defer({
    assign("has_bit64", installed, envir = namespace)
    lockBinding("has_bit64", namespace)
  })
  expect_error(read_columns(path, col_types = "Is"),
               paste("col_types letter 'I' (64-bit integers) needs the bit64 package:",
                     "install.packages(\"bit64\")"), fixed = TRUE)
})
