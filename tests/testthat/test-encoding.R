# Text encodings: strings and names come back as UTF-8, marked so; a field
# that is not UTF-8 is an error naming it; Latin-1 and windows-1252 convert;
# "native" keeps the bytes; 16- and 32-bit text is refused by name.

raw_of <- function(...) as.raw(c(...))
text_bytes <- function(...) unlist(lapply(list(...), function(x) if (is.character(x)) charToRaw(x) else as.raw(x)))

cafe <- "caf\u00e9"

test_that("each encoding stores the texts and names as UTF-8, or the bytes for native", {
  # bytes, encoding, expected name, expected value of the one string, its mark
  cases <- list(
    list(text_bytes("n,", 0xC3, 0xA9, "\n1,caf", 0xC3, 0xA9, "\n"), "UTF-8", "\u00e9", cafe, "UTF-8"),
    list(text_bytes("n,", 0xE9, "\n1,caf", 0xE9, "\n"), "latin1", "\u00e9", cafe, "UTF-8"),
    list(text_bytes("n,", 0xE9, "\n1,\"", 0x80, " 5, caf", 0xE9, "\"\n"), "windows-1252", "\u00e9",
         "\u20ac 5, caf\u00e9", "UTF-8"),
    list(text_bytes("n,x\n1,", 0x80, 0x81, 0x9F, "\n"), "latin1", "x", "\u0080\u0081\u009f", "UTF-8"),
    list(text_bytes("n,x\n1,", 0x8D, 0x9F, "\n"), "windows-1252", "x", "\u008d\u0178", "UTF-8"),
    list(text_bytes("n,x\n1,plain\n"), "latin1", "x", "plain", "unknown"),
    list(text_bytes("n,x\n1,caf", 0xE9, "\n"), "native", "x", rawToChar(text_bytes("caf", 0xE9)), "unknown")
  )
  for (case in cases) {
    got <- read_columns(local_bytes(case[[1]]), col_types = "is", encoding = case[[2]])
    expect_identical(names(got)[2], case[[3]], info = case[[2]])
    expect_identical(got[[2]], case[[4]], info = case[[2]])
    expect_identical(Encoding(got[[2]]), case[[5]], info = case[[2]])
    expect_identical(Encoding(names(got)[2]), if (case[[3]] == "\u00e9") "UTF-8" else "unknown",
                     info = case[[2]])
  }
})

test_that("the plain rules return the file's bytes unmarked, and refuse a conversion", {
  bytes <- text_bytes("n,x\n1,caf", 0xC3, 0xA9, "\n")
  path <- local_bytes(bytes)
  for (encoding in c("UTF-8", "native")) {
    got <- read_columns(path, col_types = "is", quote = "", encoding = encoding)
    expect_identical(Encoding(got$x), "unknown")
    expect_identical(charToRaw(got$x), text_bytes("caf", 0xC3, 0xA9))
  }
  expect_error(read_columns(path, col_types = "is", quote = "", encoding = "latin1"),
               paste("`encoding = \"latin1\"` needs `quote = \"\\\"\"`: the plain rules return",
                     "the file's bytes as they are"), fixed = TRUE)
})

test_that("NA and the empty string stay apart, in order, across every making of strings", {
  values <- rep(c("x\u00e9", "", NA, "w", "\"NA\""), length.out = 3000)
  file_text <- ifelse(is.na(values), "NA", ifelse(values == "", "\"\"", values))
  path <- local_bytes(enc2utf8(paste0("s,i\n", paste0(file_text, ",", seq_along(values), collapse = "\n"), "\n")))
  expected <- list(s = ifelse(values == "\"NA\"", "NA", values), i = seq_along(values))
  for (block in c(64, 1000, 1048576)) {
    withr::local_options(ferrolund.test_hooks = list(block_size = block))
    expect_identical(read_list(path, col_types = "si"), expected, info = block)
  }
})

test_that("a field that is not UTF-8 is an error with its line and column, found by sampling too", {
  message <- function(line, col) {
    sprintf(paste0("Invalid UTF-8 in field (line %d, col %d): if the file is not UTF-8, read it ",
                   "with `encoding = \"latin1\"` (or \"windows-1252\")"), line, col)
  }
  # A late line, which the last sampled block finds far from the head: in
  # blocks at offsets (CRLF line ends), and in one pass when the head quotes
  # line ends (two lines a record).
  late <- list(list(paste0(1:6000, ",x", collapse = "\r\n"), "\r\n", 6002),
               list(paste0(1:6000, ",\"x\ny\"", collapse = "\n"), "\n", 12002))
  for (case in late) {
    path <- local_bytes(c(charToRaw(paste0("a,b", case[[2]], case[[1]], case[[2]])),
                          text_bytes("6001,caf", 0xE9, case[[2]], "6002,y", case[[2]])))
    expect_module_error(read_columns(path, col_types = "is"), message(case[[3]], 2))
    expect_module_error(sample_entry(path, csv = TRUE), message(case[[3]], 2))
    expect_module_error(suppressMessages(read_columns(path)), message(case[[3]], 2))
  }
  cases <- list(
    list(text_bytes("a,b\n1,x", 0xC3, "\n"), "is", message(2, 2)),           # cut short
    list(text_bytes("a,b\n1,", 0xC0, 0xAF, "\n"), "is", message(2, 2)),       # overlong
    list(text_bytes("a,b\n1,", 0xED, 0xA0, 0x80, "\n"), "is", message(2, 2)), # a surrogate
    list(text_bytes("a,b\n1,\"x\n", 0xF5, "\"\n"), "is", message(2, 2)),      # on the field's first line
    list(text_bytes("a,", 0xE9, "\n1,x\n"), "is", message(1, 2))              # a name
  )
  for (case in cases) expect_module_error(read_columns(local_bytes(case[[1]]), col_types = case[[2]]), case[[3]])
  # Valid four-byte text reads.
  expect_identical(read_columns(local_bytes(text_bytes("a\n", 0xF0, 0x9F, 0x98, 0x80, "\n")), col_types = "s")$a,
                   "\U0001F600")
})

test_that("16- and 32-bit text is refused by name, with or without a byte order mark", {
  utf16 <- function(text, big) {
    units <- as.vector(rbind(charToRaw(text), as.raw(0)))
    if (big) units <- c(as.raw(0), units[-length(units)])
    units
  }
  refusal <- function(name, mark) {
    sprintf(paste0("File '%%s' is %s text (%s), which is not read: recode it to UTF-8 first, ",
                   "for example with `iconv -f %s -t UTF-8`"), name,
            if (mark) "it starts with a byte order mark" else "NUL bytes beside its characters", name)
  }
  text <- "a,b\n1,x\n"
  cases <- list(
    list(c(raw_of(0xFF, 0xFE), utf16(text, FALSE)), refusal("UTF-16LE", TRUE)),
    list(c(raw_of(0xFE, 0xFF), utf16(text, TRUE)), refusal("UTF-16BE", TRUE)),
    list(utf16(text, FALSE), refusal("UTF-16LE", FALSE)),
    list(utf16(text, TRUE), refusal("UTF-16BE", FALSE)),
    list(raw_of(0xFF, 0xFE, 0, 0, 0x61, 0, 0, 0), refusal("UTF-32LE", TRUE)),
    list(raw_of(0, 0, 0xFE, 0xFF, 0, 0, 0, 0x61), refusal("UTF-32BE", TRUE))
  )
  for (case in cases) {
    path <- local_bytes(case[[1]])
    expect_module_error(read_columns(path, col_types = "is"), sprintf(case[[2]], path))
    expect_module_error(read_columns(path), sprintf(case[[2]], path))
  }
})

test_that("UTF-8 text prints and counts as characters under LC_ALL=C", {
  path <- local_bytes(text_bytes("a\ncaf", 0xC3, 0xA9, "\n"))
  script <- sprintf(paste0("x <- ferrolund::read_columns('%s', col_types = 's')$a; ",
                           "cat(nchar(x), Encoding(x), identical(x, 'caf\\u00e9'))"), path)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(script)), stdout = TRUE,
                 env = c("LC_ALL=C", paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
  expect_identical(out, "4 UTF-8 TRUE")
})

test_that("the encoding is checked", {
  for (bad in list("utf8", NA_character_, c("UTF-8", "latin1"), 1)) {
    expect_error(read_columns(local_bytes("a\n1\n"), col_types = "i", encoding = bad),
                 "`encoding` must be one of", fixed = TRUE)
  }
})
