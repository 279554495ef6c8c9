# Reading with several threads gives what one thread gives: the same values,
# names and types, or the same first error with the same line and column.
# Tiny chunks (a test hook) put chunk edges inside quotes, inside "", between
# CR and LF and next to errors.

# The outcome of a read: its value, or its error's message and class.
read_outcome <- function(path, ...) {
  tryCatch({
    result <- read_columns(path, ...)
    # identical() does not tell strings apart by their encoding mark.
    list(result = result, marks = lapply(result, function(x) if (is.character(x)) Encoding(x)))
  }, error = function(e) list(message = conditionMessage(e), class = class(e)))
}

# Reads path on one thread, then on several with each chunk size, and
# expects every outcome to be the first.
expect_same_threaded <- function(path, ..., chunk_sizes = c(1, 2, 3, 5, 8, 13, 64),
                                 info = NULL) {
  withr::local_options(ferrolund.test_hooks = NULL)
  serial <- read_outcome(path, ..., num_threads = 1L)
  for (chunk in chunk_sizes) {
    for (threads in c(2L, 3L)) {
      withr::local_options(ferrolund.test_hooks = list(chunk_size = chunk, block_size = 7))
      expect_identical(read_outcome(path, ..., num_threads = threads), serial,
                       info = paste(info, "chunk size", chunk, "threads", threads))
    }
  }
  invisible(serial)
}

test_that("threads read every tricky file as one thread does", {
  # Enough records before n_max that chunks of several records hold it.
  limited <- paste0("a,b\n", paste0(1:23, ",x", collapse = "\n"), "\n24,\"y\nz\"\n25,w\n\n4\n5,\"never\n")
  cases <- list(
    list(bytes = "a,b\n1,\"x\ny\"\n2,\"3\n4,5\"\n",        spec = "is", note = "quoted line ends and records"),
    list(bytes = "a,b\n1,\"\"\"\"\n2,\"x\"\"\n3,y\"\"\"\n", spec = "is", note = "doubled quotes"),
    list(bytes = "a,b\n1,\"x\ny\"\n2,z\n3,\"w\"\n4,v\n5.5,u\n", spec = "is",
         note = "rows after a quoted line end, then a rejection"),
    list(bytes = "a,b\r\n1,x\r\n2,\"y\r\nz\"\r\n3,w",       spec = "is", note = "CR LF, no last line end"),
    list(bytes = "a,b\r1,x\r2,\"y\rz\"\r3,w\r",             spec = "is", note = "lone CR"),
    list(bytes = "a,b\n\n1,x\n\n\n2,y\n\n",                 spec = "is", note = "empty lines skipped"),
    list(bytes = "a\n1\n\n2\n\n",                           spec = "i",  note = "empty lines are fields"),
    list(bytes = "a,b\n1,x\n2,\"oops\"y\n3,z\n4,\"w\n",     spec = "is", note = "after quote, then unterminated"),
    list(bytes = "a,b\n1,x\n2,\"never\n3,z\n4,w\n",         spec = "is", note = "unterminated"),
    list(bytes = "a,b\n1,x\n2,y\n3\n4,z,9\n",               spec = "is", note = "short, then long record"),
    list(bytes = "a,b\n1,x\n\"2\n\",y\n3,z\n",              spec = "is", note = "bad value on its field's line"),
    list(bytes = "a,b\n1,x\n2,y\n3,z\n4.5,w\n6.5,v\n",      spec = "is", note = "late rejection, then another"),
    list(bytes = c(charToRaw("a,b\n1,x\n2,\"y"), as.raw(0), charToRaw("\"\n3,z\n")),
         spec = "is", note = "NUL byte"),
    list(bytes = "\xef\xbb\xbf\"a\nb\",c\n1,\"q\"\n",       spec = "is", note = "BOM, quoted header"),
    list(bytes = "1,x\n2,\"y\nz\"\n3,w\n",                  spec = "is", note = "no header", header = FALSE),
    list(bytes = "a;b\n1,5;\"x;y\"\n2,25;z\n",              spec = "rs", note = "delimiter, decimal comma",
         delim = ";", decimal_mark = ","),
    # Rows, lines and columns chosen: the records after n_max are not cut, and
    # a column left out is not examined.
    list(bytes = "x \"odd\n\"\na,b\n1,x\n2,\"y\nz\"\n3.5,w\n",   spec = "is", note = "skip, quotes and all",
         more = list(skip = 2)),
    list(bytes = "#h \"\na,b\n#c \"\n1,x\n2,\"y\n#q\"\n#c\r\n3,z\r\n#\n4.5,w\n", spec = "is",
         note = "comment lines, one inside quotes", more = list(comment = "#")),
    list(bytes = "a,b,c\n1,x,2\n2,\"y\nz\",3\n3,w,oops\n",        spec = "isi", note = "col_select reordered",
         more = list(col_select = c("c", "a"))),
    list(bytes = "a,b,c\n1,x,2\n2,\"y\nz\",3\n3,w,oops\n",        spec = "i.s", note = "a skipped column"),
    list(bytes = limited,                                   spec = "is", note = "n_max before errors",
         more = list(n_max = 25)),
    list(bytes = limited,                                   spec = "is", note = "n_max after an error",
         more = list(n_max = 26)),
    list(bytes = "1,x\n#2,y\n3,\"z\n\"\n4,w\n5.5,v\n",           spec = "is", note = "no header, comment, n_max",
         header = FALSE, more = list(comment = "#", n_max = 3)),
    list(bytes = "a,b\n1,x\n2,\"y\nz\"\n3,w\n",                spec = "is", note = "no column kept",
         more = list(col_select = character())),
    list(bytes = "a,b\n1,x\n2,\"y\nz\"\n3\n",                  spec = "is", note = "no column kept, short record",
         more = list(col_select = character())),
    list(bytes = "a,b\n1,x\n2,\"y\nz\"\n3.5,w\n",              spec = "is", note = "literal text", text = TRUE)
  )
  # Every column letter, UTF-8 text, then an invalid byte and a date that is none.
  typed <- "l,D,T,s\nTRUE,2024-02-29,2024-01-01T10:00:00.5Z,caf\u00e9\nF,1900-02-28,2024-01-02 03:04,\"a,b\"\n"
  cases <- c(cases, list(
    list(bytes = enc2utf8(typed), spec = "lDTs", note = "logical, date, date-time, UTF-8 text"),
    list(bytes = c(charToRaw(enc2utf8(typed)), charToRaw("T,2024-01-01,2024-01-01 00:00,x"),
                   as.raw(0xe9), charToRaw("\n")), spec = "lDTs", note = "invalid UTF-8"),
    list(bytes = paste0(enc2utf8(typed), "T,2023-02-29,2024-01-01 00:00,x\n"), spec = "lDTs",
         note = "a date that is none")
  ))
  for (case in cases) {
    input <- if (isTRUE(case$text)) I(case$bytes) else local_bytes(case$bytes)
    args <- list(input, col_types = case$spec, header = if (is.null(case$header)) TRUE else case$header,
                 delim = if (is.null(case$delim)) "," else case$delim,
                 decimal_mark = if (is.null(case$decimal_mark)) "." else case$decimal_mark)
    do.call(expect_same_threaded, c(args, case$more, info = case$note))
  }
  # A raw vector reads as the file of its bytes.
  expect_same_threaded(charToRaw("a,b\n1,x\n2,\"y\nz\"\n3,w\n"), col_types = "is")
})

test_that("strings made while later ranges parse are one thread's, or dropped for a later error", {
  # Enough records for many windows, so that the strings of the ranges parsed
  # are made while the workers parse later ones; NA and "" among them.
  n <- 2000
  values <- c("x", "", "NA", "\"y,z\"", "caf\u00e9")
  texts <- paste0("a,b\n", paste0(seq_len(n), ",", rep(values, length.out = n), collapse = "\n"),
                  "\n")
  for (bytes in c(texts, paste0(texts, "2001.5,late\n")))
    expect_same_threaded(local_bytes(enc2utf8(bytes)), col_types = "is", encoding = "UTF-8",
                         chunk_sizes = c(64, 256))
})

test_that("a record longer than the line limit fails as on one thread", {
  path <- local_bytes(paste0("a,b\n1,x\n2,\"", strrep("y", 300), "\"\n3,z\n"))
  serial <- expect_same_threaded(path, col_types = "is", max_line_length = 100L)
  expect_identical(serial$message, "Line 3 is longer than the maximum line length (100)")
  path <- local_bytes(paste0("a,b\n1,x\n2,\"", strrep("y\n", 300), "\n3,z\n"))
  expect_same_threaded(path, col_types = "is", max_line_length = 100L, chunk_sizes = c(1, 7))
})

test_that("threads read random files, quoted and not, as one thread does", {
  set.seed(20)
  pieces <- c("1", "-22", "x", "3.5", "", "NA", "\"a,b\"", "\"q\"\"q\"", "\"l\nm\"", "\"c\r\nd\"",
              "\"\"", "\"7\"")
  for (round in 1:40) {
    columns <- sample(1:4, 1)
    line_end <- sample(c("\n", "\r\n", "\r"), 1)
    records <- vapply(seq_len(sample(0:25, 1)),
                      function(i) paste(sample(pieces, columns, TRUE), collapse = ","), "")
    text <- paste0(paste0("c", seq_len(columns), collapse = ","), line_end,
                   paste(records, collapse = line_end), if (round %% 2 == 0) line_end)
    if (round %% 5 == 0) {  # a stray quote or letter somewhere
      at <- sample(nchar(text), 1)
      substr(text, at, at) <- sample(c("\"", "x"), 1)
    }
    spec <- paste(sample(c("i", "r", "s", "s", "."), columns, TRUE), collapse = "")
    if (!grepl("[irs]", spec)) spec <- paste0("s", substring(spec, 2))
    # Now and then comment lines (their quotes, and the lines a quoted line
    # end leaves, included) and a row limit.
    comment <- if (round %% 3 == 0) "#" else ""
    if (nzchar(comment)) text <- gsub("(^|\n)([^\n]*\")", "\\1#\\2", text)
    n_max <- if (round %% 4 == 1) sample(0:20, 1) else Inf
    expect_same_threaded(local_bytes(text), col_types = spec, comment = comment, n_max = n_max,
                         chunk_sizes = c(1, 4, 16), info = paste("round", round))
  }
})

test_that("threads read files of their own chunk sizes as one thread does", {
  # Without the test hook a read sizes its chunks by the file and its
  # columns: files just large enough for threads, narrow and of many
  # columns, their quoted line ends on every range, a bad value near the end.
  withr::local_options(ferrolund.test_hooks = NULL)
  wide_record <- paste0(paste(1:299, collapse = ","), ",\"a\nb\"")
  cases <- list(
    list(columns = 2, record = "12345,\"x\ny\"", rows = 90000, spec = "is"),
    list(columns = 300, record = wide_record, rows = 1200, spec = paste0(strrep("i", 299), "s"))
  )
  for (case in cases) {
    header <- paste0("c", seq_len(case$columns), collapse = ",")
    for (bad in c(FALSE, TRUE)) {
      records <- rep(case$record, case$rows)
      if (bad) records[case$rows - 3] <- sub("^1", "1.5", records[case$rows - 3])
      path <- local_bytes(paste0(header, "\n", paste(records, collapse = "\n"), "\n"))
      expect_gt(file.size(path), 2^20)
      serial <- read_outcome(path, col_types = case$spec, num_threads = 1L)
      expect_identical(is.null(serial$message), !bad)
      for (threads in c(2L, 8L))
        expect_identical(read_outcome(path, col_types = case$spec, num_threads = threads), serial,
                         info = paste(case$columns, "columns,", threads, "threads, bad", bad))
    }
  }
})

test_that("a compressed file reads on threads as on one", {
  text <- paste0("a,b\n", paste0(1:3000, ",\"x\n", 1:3000, "\"", collapse = "\n"), "\n")
  path <- tempfile(fileext = ".csv.gz")
  connection <- gzfile(path, "wb")
  writeBin(charToRaw(text), connection)
  close(connection)
  withr::defer(unlink(path))
  expect_same_threaded(path, col_types = "is", chunk_sizes = c(50, 4096))
})

test_that("an interrupt during a threaded read ends it, and the next read works", {
  path <- local_bytes(paste0("a,b\n", paste0(1:20000, ",x", 1:20000, collapse = "\n"), "\n"))
  # The first block holds the header; every window read after it is one more.
  for (block in c(2, 5, 20)) {
    withr::local_options(ferrolund.test_hooks = list(block_size = 4096, chunk_size = 512,
                                                     interrupt_at_block = block))
    got <- tryCatch(read_columns(path, col_types = "is", num_threads = 3L),
                    interrupt = function(e) "interrupted")
    expect_identical(got, "interrupted", info = block)
  }
  withr::local_options(ferrolund.test_hooks = list(chunk_size = 512))
  expect_identical(read_list(path, col_types = "is", num_threads = 3L),
                   list(a = 1:20000, b = paste0("x", 1:20000)))
})

test_that("several threads print no notice in CSV mode", {
  path <- local_bytes("a,b\n1,x\n")
  printed <- capture.output(res <- read_list(path, col_types = "is", num_threads = 4L),
                            type = "message")
  expect_identical(printed, character(0))
  expect_identical(res, list(a = 1L, b = "x"))
})

test_that("the default thread count follows the option, the variable and R CMD check", {
  withr::local_envvar(FERROLUND_NUM_THREADS = NA, `_R_CHECK_LIMIT_CORES_` = NA)
  withr::local_options(ferrolund.num_threads = NULL)
  cores <- .Call("RFerrolundCores", PACKAGE = "ferrolund")
  expect_true(is.integer(cores) && cores >= 1L)
  expect_identical(default_num_threads(), max(1L, cores %/% 2L))
  withr::local_envvar(FERROLUND_NUM_THREADS = "5")
  expect_identical(default_num_threads(), 5L)
  withr::local_options(ferrolund.num_threads = 3)
  expect_identical(default_num_threads(), 3L)
  withr::local_envvar(`_R_CHECK_LIMIT_CORES_` = "TRUE")
  expect_identical(default_num_threads(), 2L)
  withr::local_envvar(`_R_CHECK_LIMIT_CORES_` = "false")
  expect_identical(default_num_threads(), 3L)
  cases <- list(
    list(option = 0, variable = NA, msg = "the option `ferrolund.num_threads` must be a whole number of at least 1, not '0'"),
    list(option = "two", variable = NA, msg = "the option `ferrolund.num_threads` must be a whole number of at least 1, not 'two'"),
    list(option = NULL, variable = "1.5", msg = "the environment variable FERROLUND_NUM_THREADS must be a whole number of at least 1, not '1.5'")
  )
  for (case in cases) {
    withr::local_options(ferrolund.num_threads = case$option)
    withr::local_envvar(FERROLUND_NUM_THREADS = case$variable)
    expect_error(default_num_threads(), case$msg, fixed = TRUE)
  }
})

test_that("a thread count above the cores reads on as many threads as cores", {
  cores <- .Call("RFerrolundCores", PACKAGE = "ferrolund")
  expect_identical(usable_threads(10000), cores)
  expect_identical(usable_threads(Inf), cores)
  expect_identical(usable_threads(1L), 1L)
  expect_identical(usable_threads(0), 0)  # refused by the read, as before
  path <- local_bytes(paste0("a,b\n", paste0(1:3000, ",\"x\n", 1:3000, "\"", collapse = "\n"), "\n"))
  withr::local_options(ferrolund.test_hooks = list(chunk_size = 256))
  expect_identical(read_list(path, col_types = "is", num_threads = 1e6),
                   read_list(path, col_types = "is", num_threads = 1L))
  expect_error(read_list(path, col_types = "is", num_threads = 0), "Number of threads must be at least one")
})

test_that("the plain rules keep one thread and print no notice unless asked for threads", {
  path <- local_bytes("a,b\n1,x\n")
  withr::local_options(ferrolund.num_threads = 4)
  printed <- capture.output(res <- read_list(path, col_types = "is", quote = ""), type = "message")
  expect_identical(printed, character(0))
  expect_identical(res, list(a = 1L, b = "x"))
})

test_that("a damaged compressed file fails on threads as on one", {
  text <- paste0("a,b\n", paste0(1:3000, ",x", 1:3000, collapse = "\n"), "\n")
  path <- tempfile(fileext = ".csv.gz")
  connection <- gzfile(path, "wb")
  writeBin(charToRaw(text), connection)
  close(connection)
  bytes <- readBin(path, "raw", file.size(path))
  truncated <- local_bytes(bytes[seq_len(length(bytes) %/% 2)])
  unlink(path)
  serial <- expect_same_threaded(truncated, col_types = "is", chunk_sizes = c(64, 4096))
  expect_match(serial$message, "^Unable to read line [0-9]+ from file '.*': ")
})
