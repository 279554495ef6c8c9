# Inputs at the edges of the file, the line buffer and the file system; a
# round trip of random data; and what failing and repeated calls leave behind.

# Value cases get rows of plain values around their own bytes, so that every
# column holds an even number of at least 34 values: smaller R vectors sit in
# R's own pages, where the sanitizers and valgrind cannot see a read past
# their end.
pad_field <- c(i = "7", r = "0.5", s = "x", . = "z")
pad_value <- list(i = 7L, r = 0.5, s = "x")

pad_rows <- function(spec, count) {
  letters <- strsplit(spec, "")[[1]]
  list(text = strrep(paste0(paste(pad_field[letters], collapse = ","), "\n"), count),
       values = lapply(letters[letters != "."], function(l) rep(pad_value[[l]], count)))
}

as_bytes <- function(x) if (is.raw(x)) x else charToRaw(x)

# case: head (the bytes before the padding), tail (after it), spec, and either
# value (the tail's values, named) or msg; optionally header, mll, pad = FALSE,
# pad_at = "end" (after the tail, for cases about the first data line),
# pad_spec (the letters of a detected specification), output.
check_edge <- function(case) {
  header <- !isFALSE(case$header)
  mll <- if (is.null(case$mll)) 1024L else case$mll
  padded <- !is.null(case$value) && !isFALSE(case$pad)
  rows <- if (padded) 34 + length(case$value[[1]]) %% 2 else 0
  pad <- pad_rows(if (is.null(case$pad_spec)) case$spec else case$pad_spec, rows)
  at_end <- identical(case$pad_at, "end")
  bytes <- c(as_bytes(case$head), if (!at_end) charToRaw(pad$text), as_bytes(case$tail),
             if (at_end) charToRaw(pad$text))
  path <- local_bytes(bytes, env = parent.frame())
  read <- function(size) {
    output <- utils::capture.output(result <- tryCatch(
      read_entry(path, case$spec, max_line_length = size, header = header),
      error = function(e) e))
    list(result = result, output = output)
  }
  got <- read(mll)
  info <- case$name
  if (!is.null(case$msg)) {
    expect_s3_class(got$result, "Rcpp::exception")
    expect_identical(conditionMessage(got$result), case$msg, info = info)
    return(invisible())
  }
  expected <- if (padded && at_end) Map(c, case$value, pad$values)
              else if (padded) Map(c, pad$values, case$value) else case$value
  names(expected) <- names(case$value)
  expect_identical(got$result, expected, info = info)
  expect_identical(got$output, if (is.null(case$output)) character(0) else case$output, info = info)
  # a line buffer that holds every line must read the same
  expect_identical(read(2^22)$result, got$result, info = info)
}

test_that("the end of the file: no final line feed, a lone CR, trailing NULs, stream buffer sizes", {
  ab <- "a,b\n"
  cases <- list(
    list(name = "no final line feed", head = ab, tail = "1,y", spec = "is", value = list(a = 1L, b = "y")),
    list(name = "a CR without a line feed", head = ab, tail = "1,y\r", spec = "is", value = list(a = 1L, b = "y")),
    list(name = "a lone CR as the last line", head = "a\n", tail = "y\n\r", spec = "s", value = list(a = c("y", ""))),
    list(name = "a lone CR for an integer", head = ab, tail = "1,y\n\r", spec = "is",
         msg = "Unable to interpret '\r' (line 3, col 1) as type 'i'"),
    list(name = "a file that is one CR", head = "\r", tail = "", spec = "s", pad = FALSE,
         value = setNames(list(character(0)), "")),
    list(name = "NULs after the last line feed", head = ab, tail = as.raw(c(charToRaw("1,y\n"), 0, 0, 0)),
         spec = "is", msg = "Not enough columns on line 3"),
    list(name = "NULs ending the last line", head = ab, tail = as.raw(c(charToRaw("1,y"), 0, 0)),
         spec = "is", value = list(a = 1L, b = "y")),
    list(name = "NULs ending an integer", head = "a\n", tail = as.raw(c(charToRaw("5"), 0, 0, 0)),
         spec = "i", value = list(a = 5L)),
    list(name = "header only, no line feed", head = "a,b", tail = "", spec = "is", pad = FALSE,
         value = list(a = integer(0), b = character(0)))
  )
  for (size in c(4095, 4096, 4097)) {
    # the data line ends the file, with no line feed
    prefix <- nchar(ab) + nchar(pad_rows("is", 35)$text) + nchar("1,")
    text <- strrep("y", size - prefix)
    cases[[length(cases) + 1]] <- list(name = paste(size, "bytes of data"), head = ab,
                                       tail = paste0("1,", text), spec = "is", mll = 8192L,
                                       value = list(a = 1L, b = text))
    # one header line is the whole file
    name <- strrep("n", size)
    cases[[length(cases) + 1]] <- list(name = paste(size, "bytes of header"), head = name, tail = "",
                                       spec = "s", pad = FALSE,
                                       value = setNames(list(character(0)), name))
  }
  for (case in cases) check_edge(case)
})

test_that("lines of the line buffer's size, less one and less two, with and without a line feed", {
  # A line fits when, with its line feed, it has at most max_line_length - 1 bytes.
  for (mll in c(1L, 2L, 3L, 8L, 1048576L)) {
    for (length in unique(pmax(mll - 2:0, 0))) {
      for (line_feed in c(TRUE, FALSE)) {
        text <- strrep("y", length)
        case <- list(name = sprintf("mll %d, %d bytes, line feed %s", mll, length, line_feed),
                     head = "a\n", tail = paste0(text, if (line_feed) "\n"), spec = "s", mll = mll,
                     pad = mll >= 3)  # the padding's own lines need 2 bytes
        if (length + line_feed > mll - 1) {
          case$msg <- sprintf("Line 2 is longer than the maximum line length (%d)", mll)
        } else {
          case$value <- list(a = if (length == 0 && !line_feed) character(0) else text)
        }
        check_edge(case)
      }
    }
  }
})

test_that("NUL bytes inside and at the start of a line, and a byte order mark", {
  nul <- function(...) as.raw(unlist(lapply(list(...), function(x) if (is.character(x)) charToRaw(x) else x)))
  bom <- as.raw(c(0xEF, 0xBB, 0xBF))
  cases <- list(
    list(name = "NUL inside the last field", head = "a,b\n", tail = nul("1,y", 0, "z\n"), spec = "is",
         value = list(a = 1L, b = "y")),
    list(name = "NUL inside an earlier field", head = "a,b\n", tail = nul("1", 0, " 9,y\n"), spec = "is",
         msg = "Not enough columns on line 2"),
    list(name = "NUL starting a data line", head = "a,b\n", tail = nul(0, ",y\n"), spec = "is",
         msg = "Not enough columns on line 2"),
    list(name = "NUL starting the line of a single column", head = "a\n", tail = nul(0, "y\n"), spec = "s",
         msg = "Not enough columns on line 2"),
    list(name = "NUL inside the header", head = nul("a", 0, ",b\n"), tail = "y\n", spec = "s",
         value = list(a = "y")),
    list(name = "NUL starting the header", head = nul(0, "a,b\n"), tail = "5,6\n", spec = "i",
         value = setNames(list(5L), "")),
    list(name = "BOM before the header", head = nul(bom, "a,b\n"), tail = "1,y\n", spec = "is",
         value = setNames(list(1L, "y"), c(rawToChar(c(bom, charToRaw("a"))), "b"))),
    list(name = "BOM before the first data line", head = "", tail = nul(bom, "1,2\n"), spec = "",
         header = FALSE, pad_at = "end", pad_spec = "si", output = "Detected column specification is 'si'",
         value = list(col_001 = rawToChar(c(bom, charToRaw("1"))), col_002 = 2L))
  )
  for (case in cases) check_edge(case)
})

test_that("the seam between the reader's blocks: NULs, line ends and rejected fields on it", {
  # The first block holds 2^20 + 3968 bytes of data lines (1 MiB and its
  # padding, rounded up to whole pages). Each tail begins seam bytes before
  # that end, so that the end falls seam bytes into it; the results hold
  # wherever the end falls, the seam only aims.
  first_block <- 2^20 + 3968
  nul <- function(...) as.raw(unlist(lapply(list(...), function(x) if (is.character(x)) charToRaw(x) else x)))
  cases <- list(
    list(tail = "1,23x\n", seam = 3, msg = "Unable to interpret '23x\n' (line %d, col 2) as type 'i'"),
    list(tail = "1,2x\n", seam = 5, msg = "Unable to interpret '2x\n' (line %d, col 2) as type 'i'"),
    list(tail = "1,\n5,6\n", seam = 2:3, msg = "Unable to interpret '\n' (line %d, col 2) as type 'i'"),
    list(tail = "1,2\r\n\r\n", seam = 5, next_line = TRUE,
         msg = "Unable to interpret '\r\n' (line %d, col 1) as type 'i'"),
    list(tail = nul(0, ",5\n"), seam = 0:1, msg = "Not enough columns on line %d"),
    list(tail = nul("1", 0, ",5\n"), seam = 1:2, msg = "Not enough columns on line %d"),
    list(tail = paste0("1,", strrep("2", 40), "\n"), seam = 9, mll = 40L,
         msg = "Line %d is longer than the maximum line length (40)"),
    list(tail = nul("1,23", 0, "zz\n4,5"), seam = 4:6, value = c(1L, 23L, 4L, 5L)),
    list(tail = nul("1,23", 0, 0, "\n4,5\n"), seam = 5:7, value = c(1L, 23L, 4L, 5L)),
    list(tail = "1,2\r\n3,4\r\n", seam = 4, value = 1:4),
    list(tail = "1,2\n3,4", seam = 8, value = 1:4),  # the file ends a byte short of it
    # a line longer than the whole block, cut by a NUL in the next one
    list(tail = nul("1,", strrep("0", 1.5 * 2^20), "5", 0, "x\n3,4\n"), seam = 100, mll = 4000000L,
         value = c(1L, 5L, 3L, 4L))
  )
  filler <- "1234567,12345678\n"
  for (case in cases) for (seam in case$seam) {
    # one line of leading zeros to reach the seam exactly, then the filler
    copies <- (first_block - seam - 20) %/% nchar(filler)
    zeros <- first_block - seam - copies * nchar(filler) - nchar("1,5\n")
    path <- local_bytes(c(charToRaw(paste0("a,b\n1,", strrep("0", zeros), "5\n", strrep(filler, copies))),
                          as_bytes(case$tail)))
    mll <- if (is.null(case$mll)) 1048576L else case$mll
    tail_line <- copies + 3 + isTRUE(case$next_line)
    if (is.null(case$value)) {
      expect_module_error(read_entry(path, "ii", max_line_length = mll), sprintf(case$msg, tail_line))
    } else {
      tail <- matrix(case$value, nrow = 2)
      expect_identical(read_entry(path, "ii", max_line_length = mll),
                       list(a = c(1L, rep(1234567L, copies), tail[1, ]),
                            b = c(5L, rep(12345678L, copies), tail[2, ])), info = paste("seam", seam))
    }
  }
})

test_that("numbers of 130 and 260 digits", {
  # Powers of two print exactly, and 1 + 2^-53 lies halfway between two
  # doubles: a correctly rounded conversion goes to even, and any further
  # nonzero digit, however far out, rounds up.
  big130 <- sprintf("%.0f", 2^430)
  big260 <- sprintf("%.0f", 2^863)
  tie <- sub("^0", "1", sprintf("%.53f", 2^-53))
  tie260 <- paste0(tie, strrep("0", 261 - nchar(tie)))  # 260 digits and the point
  above260 <- paste0(substr(tie260, 1, nchar(tie260) - 1), "1")
  expect_identical(nchar(c(big130, big260, gsub("\\.", "", tie260), gsub("\\.", "", above260))),
                   c(130L, 260L, 260L, 260L))
  reals <- c(big130, big260, tie260, above260)
  check_edge(list(name = "long reals", head = "r\n", tail = paste0(reals, "\n", collapse = ""),
                  spec = "r", value = list(r = c(2^430, 2^863, 1, 1 + 2^-52))))
  result <- read_bytes(paste0("r\n", paste0(reals, "\n", collapse = "")), "r")
  expect_identical(double_bits(result$r), double_bits(c(2^430, 2^863, 1, 1 + 2^-52)))
  zeros <- paste0(strrep("0", 128), "42")
  check_edge(list(name = "long integers", head = "i\n", tail = paste0(zeros, "\n-", strrep("0", 259), "7\n"),
                  spec = "i", value = list(i = c(42L, -7L))))
  check_edge(list(name = "too big an integer", head = "i\n", tail = paste0(big260, "\n"), spec = "i",
                  msg = paste0("Unable to interpret '", big260, "\n' (line 2, col 1) as type 'i'")))
  check_edge(list(name = "detection", head = "a,b\n", tail = paste0(zeros, ",", big130, "\n"), spec = "",
                  pad_at = "end", pad_spec = "ir", output = "Detected column specification is 'ir'",
                  value = list(a = 42L, b = 2^430)))
})

test_that("paths that are no plain file, and a name that is not ASCII", {
  dir <- withr::local_tempdir()
  for (spec in c("i", "")) {
    expect_module_error(read_entry(dir, spec), sprintf("Unable to read first line from file '%s'", dir))
    expect_module_error(read_entry("/dev/null", spec), "Unable to read first line from file '/dev/null'")
  }
  skip_if_not(l10n_info()$`UTF-8`, "needs a UTF-8 locale")
  name <- file.path(dir, "donn\u00e9es-\u00fc.csv")
  writeLines(c("a,b", rep("1,x", 34)), name)
  expect_identical(read_entry(enc2native(name), "is"), list(a = rep(1L, 34), b = rep("x", 34)))
  missing <- enc2native(file.path(dir, "fehlt-\u00e4.csv"))
  expect_module_error(read_entry(missing, "is"), sprintf("Unable to open file '%s'", missing))
})

test_that("random data frames written by R without quotes read back bit for bit", {
  # 17 significant digits identify a double, so a correctly rounded strtod
  # gives back exactly the value that was printed.
  set.seed(5)
  rows <- 200
  random_doubles <- function(n) {
    bits <- readBin(as.raw(sample(0:255, 8 * n, replace = TRUE)), "double", n)
    scaled <- runif(n, 1, 10) * 10^sample(c(-323:-290, -5:5, 290:307), n, replace = TRUE) *
      sample(c(-1, 1), n, replace = TRUE)
    special <- c(2^-1074, 2^-1022 - 2^-1074, 2^-1022, .Machine$double.xmax, -.Machine$double.xmax,
                 -0, 0, NA)
    x <- ifelse(runif(n) < 0.5, bits, scaled)
    x[!is.finite(x)] <- 0.5
    x[sample(n, 20)] <- sample(special, 20, replace = TRUE)
    x
  }
  random_ints <- function(n) {
    x <- as.integer(round(runif(n, -2147483647, 2147483647)))
    x[sample(n, 10)] <- c(2147483647L, -2147483647L, 0L, NA, NA, -1L, 1L, 2147483646L, -2147483646L, NA)
    x
  }
  # printable ASCII without the comma, spaces included
  alphabet <- setdiff(strsplit(rawToChar(as.raw(32:126)), "")[[1]], ",")
  random_strings <- function(n) {
    x <- vapply(sample(0:12, n, replace = TRUE),
                function(k) paste(sample(alphabet, k, replace = TRUE), collapse = ""), "")
    x[sample(n, 5)] <- NA
    x
  }
  make <- list(i = random_ints, r = random_doubles, s = random_strings)
  for (frame in 1:6) {
    spec <- paste(sample(names(make), sample(1:8, 1), replace = TRUE), collapse = "")
    letters <- strsplit(spec, "")[[1]]
    columns <- lapply(letters, function(l) make[[l]](rows))
    names(columns) <- paste0("v", seq_along(columns))
    printed <- Map(function(x, l) if (l == "r") sprintf("%.17g", x) else x, columns, letters)
    path <- withr::local_tempfile(fileext = ".csv")
    utils::write.table(as.data.frame(printed, stringsAsFactors = FALSE), path, sep = ",",
                       quote = FALSE, row.names = FALSE, na = "NA", eol = "\n")
    result <- read_list(path, spec, quote = "")
    expect_identical(names(result), names(columns))
    for (j in seq_along(columns)) {
      info <- sprintf("frame %d, column %d (%s)", frame, j, letters[j])
      expected <- columns[[j]]
      if (letters[j] == "r") {
        expect_identical(double_bits(result[[j]]), double_bits(expected), info = info)
      } else if (letters[j] == "s") {
        expect_identical(result[[j]], ifelse(is.na(expected), "NA", expected), info = info)
      } else {
        expect_identical(result[[j]], expected, info = info)
      }
    }
  }
})

test_that("a thousand failing calls of each kind leave no descriptor and no mapping behind", {
  dir <- withr::local_tempdir()
  file_of <- function(name, text) {
    path <- file.path(dir, name)
    writeBin(as_bytes(text), path)
    path
  }
  good <- file_of("good.csv", "a,b\n1,2\n")
  empty <- file_of("empty.csv", "")
  header_only <- file_of("header-only.csv", "a,b\n")
  mismatch <- file_of("mismatch.csv", "a,b\n1,2,3\n")
  short <- file_of("short.csv", "a,b\n1\n")
  bad <- file_of("bad.csv", "a,b\n1,x\n")
  calls <- list(
    quote(read_entry(good, "ii", threads = 0L)),
    quote(read_entry(good, "ii", max_line_length = 0L)),
    quote(read_entry(good, 1)),
    quote(read_entry(file.path(dir, "missing.csv"), "ii")),
    quote(read_entry(empty, "ii")),
    quote(read_entry(dir, "ii")),
    quote(read_entry(good, "iii")),
    quote(read_entry(header_only, "")),
    quote(read_entry(mismatch, "")),
    quote(read_entry(good, "..")),
    quote(read_entry(good, "ix")),
    quote(read_entry(short, "ii")),
    quote(read_entry(bad, "ii")),
    quote(read_entry(good, "ii", max_line_length = 3L))
  )
  fail_often <- function(call, times = 1000) {
    failed <- 0
    for (i in seq_len(times)) {
      failed <- failed + inherits(tryCatch(eval(call), error = identity), "error")
    }
    expect_identical(failed, times, info = deparse(call))
  }
  before <- open_descriptors()
  for (call in calls) fail_often(call)

  # A pipe cannot be rewound. This process keeps it open for writing, so the
  # reader never waits for a writer, and it always finds its lines waiting.
  fifo_path <- file.path(dir, "fifo")
  writer <- fifo(fifo_path, "w+", blocking = FALSE)
  rewinds <- list(list(lines = "a,b", header = FALSE, spec = "is"),
                  list(lines = "a,b", header = FALSE, spec = ""),
                  list(lines = c("a,b", "1,x"), header = TRUE, spec = ""))
  for (rewind in rewinds) {
    utils::capture.output(fail_often(bquote({
      writeLines(.(rewind$lines), writer)
      flush(writer)
      read_entry(fifo_path, .(rewind$spec), header = .(rewind$header))
    })))
  }
  close(writer)

  expect_identical(open_descriptors(), before)
  expect_false(any(grepl(dir, readLines("/proc/self/maps"), fixed = TRUE)))
})

test_that("fifty reads of the same file take no more memory than the first", {
  # Sanitizers and valgrind hold freed blocks back on purpose.
  maps <- readLines("/proc/self/maps")
  skip_if(any(grepl("libasan|vgpreload", maps)), "memory is held back by the checking tool")
  set.seed(6)
  n <- 20000
  path <- local_bytes(paste0("i,r,s\n", paste0(sample(-1000:1000, n, TRUE), ",",
                                               sprintf("%.17g", rnorm(n)), ",",
                                               sample(c("a", "bb", "ccc"), n, TRUE), "\n",
                                               collapse = "")))
  resident <- function() {
    gc()
    status <- readLines("/proc/self/status")
    as.numeric(gsub("[^0-9]", "", grep("^VmRSS:", status, value = TRUE)))
  }
  # A few reads first: R's heap and the allocator settle into their working
  # size, which on a loaded machine once grew by 2 MB after the first read.
  first <- read_entry(path, "irs")
  for (i in 2:5) again <- read_entry(path, "irs")
  rm(again)
  after_first <- resident()
  for (i in 6:50) again <- read_entry(path, "irs")
  expect_identical(again, first)
  rm(again)  # so that as many results are alive as at the first measurement
  after_fiftieth <- resident()
  expect_lt(after_fiftieth, after_first * 1.05)
})
