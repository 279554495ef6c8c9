# read_columns() on compressed files: each format is found by its first
# bytes and read to exactly what the decompressed file gives; a damaged
# file is an error naming it, never a short result.

# The file's bytes compressed as the format's own tool writes them.
compress <- function(bytes, format) {
  if (is.character(bytes)) bytes <- charToRaw(bytes)
  if (format %in% c("zstd", "zip")) {
    tool <- Sys.which(format)
    if (!nzchar(tool)) {
      if (nzchar(Sys.getenv("CI"))) stop(format, " is not installed")
      skip(paste(format, "is not installed"))
    }
    plain <- tempfile(fileext = ".csv")
    packed <- tempfile()
    on.exit(unlink(c(plain, packed)))
    writeBin(bytes, plain)
    if (format == "zstd") system2(tool, c("-q", "-f", "-o", packed, plain))
    else system2(tool, c("-q", "-j", packed, plain))
    if (format == "zip") packed <- paste0(packed, ".zip")
    on.exit(unlink(packed), add = TRUE)
    return(readBin(packed, "raw", file.size(packed)))
  }
  packed <- tempfile()
  on.exit(unlink(packed))
  connection <- switch(format, gzip = gzfile(packed, "wb"), bzip2 = bzfile(packed, "wb"),
                       xz = xzfile(packed, "wb"))
  writeBin(bytes, connection)
  close(connection)
  readBin(packed, "raw", file.size(packed))
}

formats <- c("gzip", "bzip2", "xz", "zstd", "zip")
# Several streams in one file, as `cat a.gz b.gz` makes them; zip has no such form.
streams <- c("gzip", "bzip2", "xz", "zstd")

csv_text <- function(rows) {
  paste0("id,x,name\n", paste0(rows, ",", rows / 4, ",\"n,", rows, "\"", collapse = "\n"), "\n")
}

test_that("each format reads exactly as the decompressed file, whatever the file's name", {
  text <- csv_text(1:5000)
  expected <- read_list(local_bytes(text), col_types = "irs")
  for (format in formats) {
    path <- local_bytes(compress(text, format))  # named .csv
    expect_identical(read_list(path, col_types = "irs"), expected, info = format)
  }
  # Sampled types and their message are the decompressed file's too.
  plain_message <- capture_messages(plain <- read_list(local_bytes(text)))
  for (format in c("gzip", "zstd")) {
    path <- local_bytes(compress(text, format))
    expect_identical(capture_messages(got <- read_list(path)), plain_message, info = format)
    expect_identical(got, plain, info = format)
  }
})

test_that("concatenated streams, empty and one-line files read as their data", {
  first <- csv_text(1:3)
  second <- "4,1,\"n,4\"\n5,1.25,\"n,5\"\n"
  expected <- read_list(local_bytes(paste0(first, second)), col_types = "irs")
  for (format in streams) {
    both <- c(compress(first, format), compress(second, format))
    expect_identical(read_list(local_bytes(both), col_types = "irs"), expected, info = format)
    one_line <- local_bytes(compress("id,x,name\n", format))
    expect_identical(read_list(one_line, col_types = "irs"),
                     list(id = integer(), x = double(), name = character()), info = format)
    empty <- local_bytes(compress(raw(), format))
    expect_error(read_list(empty, col_types = "irs"),
                 sprintf("Unable to read first line from file '%s'", empty), fixed = TRUE,
                 info = format)
  }
})

test_that("a truncated or corrupt file is an error naming the file, never a short result", {
  text <- csv_text(1:20000)
  for (format in formats) {
    packed <- compress(text, format)
    damaged <- list(truncated = packed[seq_len(length(packed) - 9)],
                    halved = packed[seq_len(length(packed) %/% 2)])
    flipped <- packed
    middle <- length(packed) %/% 2
    flipped[middle] <- xor(flipped[middle], as.raw(0x10))
    damaged$corrupt <- flipped
    for (kind in names(damaged)) {
      path <- local_bytes(damaged[[kind]])
      err <- tryCatch(read_list(path, col_types = "irs"), error = function(e) e)
      expect_s3_class(err, "error")
      # Corrupt data may decode to text the read refuses before the
      # checksum at the stream's end is reached.
      if (kind != "corrupt") {
        expect_match(conditionMessage(err), path, fixed = TRUE, info = paste(format, kind))
      }
    }
  }
})

test_that("a damaged file fails on the same line whatever the block size and thread count", {
  # zstd checks a frame's checksum at its end, after the bytes it decoded:
  # how many of them the read saw once depended on the size of its reads.
  text <- csv_text(1:300000)
  for (format in c("gzip", "zstd")) {
    packed <- compress(text, format)
    flipped <- packed
    at <- length(packed) %/% 3
    flipped[at] <- xor(flipped[at], as.raw(0x55))
    for (damaged in list(packed[seq_len(length(packed) %/% 2)], flipped)) {
      path <- local_bytes(damaged)
      messages <- character()
      for (hooks in list(NULL, list(block_size = 4096), list(chunk_size = 65536))) {
        for (threads in c(1, 4)) {
          withr::local_options(ferrolund.test_hooks = hooks)
          err <- tryCatch(read_list(path, col_types = "irs", num_threads = threads),
                          error = function(e) e)
          messages <- c(messages, conditionMessage(err))
        }
      }
      expect_match(messages[[1]], "line [0-9]+", info = format)
      expect_identical(unique(messages), messages[[1]], info = format)
    }
  }
})

# One gzip member per piece, with BGZF's extra field ("BC": the member's
# size less one) added to the 10-byte header that gzfile() writes.
bgzf <- function(pieces) {
  do.call(c, lapply(pieces, function(piece) {
    member <- compress(piece, "gzip")
    size <- length(member) + 8L
    header <- member[1:10]
    header[4] <- as.raw(4)
    c(header, as.raw(c(6, 0)), charToRaw("BC"), as.raw(c(2, 0, (size - 1) %% 256, (size - 1) %/% 256)),
      member[-(1:10)])
  }))
}

test_that("files of many frames read alike on any thread count, damaged ones to the same error", {
  text <- paste0("id,note\n", paste0(1:40000, ",\"a\nb,", 1:40000, "\"\n", collapse = ""))
  bytes <- charToRaw(text)
  expected <- read_list(local_bytes(text), col_types = "is")
  # Pieces of about 60 kB, and one cut that falls inside a quoted field's line end.
  inside <- gregexpr("\"a\n", text)[[1]]
  cuts <- sort(unique(c(seq(60000, length(bytes), by = 60000), inside[inside > 200000][1] + 2)))
  pieces <- split(bytes, findInterval(seq_along(bytes), cuts + 1))
  framed <- list(gzip = bgzf(pieces), zstd = do.call(c, lapply(pieces, compress, "zstd")))
  for (format in names(framed)) {
    clean <- framed[[format]]
    corrupt <- clean
    middle <- length(clean) %/% 2 + 0:7
    corrupt[middle] <- xor(corrupt[middle], as.raw(0x55))
    cases <- list(clean = clean, corrupt = corrupt, cut = clean[seq_len(length(clean) - 5)])
    for (kind in names(cases)) {
      path <- local_bytes(cases[[kind]])
      withr::local_options(ferrolund.test_hooks = list(chunk_size = 65536))
      results <- lapply(c(1, 2, 4), function(threads) {
        tryCatch(read_list(path, col_types = "is", num_threads = threads),
                 error = conditionMessage)
      })
      info <- paste(format, kind)
      # Corrupt data may decode to text the read refuses: an error all the same.
      if (kind == "clean") expect_identical(results[[1]], expected, info = info)
      else expect_type(results[[1]], "character")
      expect_identical(results[[2]], results[[1]], info = info)
      expect_identical(results[[3]], results[[1]], info = info)
    }
  }
})

test_that("a bad value late in a compressed file names its line in the decompressed file", {
  rows <- as.character(1:100000)
  rows[90000] <- "x"
  text <- paste0("id\n", paste(rows, collapse = "\n"), "\n")
  for (format in c("gzip", "xz", "zip")) {
    expect_error(read_list(local_bytes(compress(text, format)), col_types = "i"),
                 "Unable to interpret 'x' (line 90001, col 1) as type 'i'", fixed = TRUE,
                 info = format)
  }
})

test_that("a zip archive's single file is read; with several, member names the one", {
  zip <- Sys.which("zip")
  if (!nzchar(zip)) skip("zip is not installed")
  dir <- withr::local_tempdir()
  writeLines(c("a,b", "1,x"), file.path(dir, "one.csv"))
  writeLines(c("a", "2", "3"), file.path(dir, "two.csv"))
  dir.create(file.path(dir, "__MACOSX"))
  writeLines("junk", file.path(dir, "__MACOSX", "._one.csv"))
  single <- file.path(dir, "single.zip")
  several <- file.path(dir, "several.zip")
  withr::with_dir(dir, {
    system2(zip, c("-q", "-r", "single.zip", "one.csv", "__MACOSX"))
    system2(zip, c("-q", "several.zip", "one.csv", "two.csv"))
  })
  expect_identical(read_list(single, col_types = "is"), list(a = 1L, b = "x"))
  expect_error(read_list(several, col_types = "i"), "one.csv, two.csv", fixed = TRUE)
  expect_error(read_list(several, col_types = "i"), "`member`", fixed = TRUE)
  expect_identical(read_list(several, col_types = "i", member = "two.csv"), list(a = 2:3))
  expect_error(read_list(several, col_types = "i", member = "three.csv"), "three.csv",
               fixed = TRUE)
  # Streamed by zip from its input: a data descriptor and zip64 fields.
  streamed <- file.path(dir, "streamed.zip")
  system2(zip, c("-q", "-", "-"), stdin = file.path(dir, "two.csv"), stdout = streamed)
  expect_identical(read_list(streamed, col_types = "i"), list(a = 2:3))
})

test_that("a compressed file is refused by the plain rules, naming the argument", {
  path <- local_bytes(compress("a,b\n1,2\n", "gzip"))
  expect_error(read_list(path, col_types = "ii", quote = ""),
               sprintf("`quote = \"\"` reads plain text files only, and '%s' is gzip-compressed",
                       path), fixed = TRUE)
})

test_that("a pipe is looked at from its first bytes: compressed data is refused by the plain rules", {
  skip_on_os("windows")
  fifo_path <- tempfile()
  system2("mkfifo", fifo_path)
  on.exit(unlink(fifo_path), add = TRUE)
  # A writer in the background, as a shell pipeline would feed the file.
  with_writer <- function(path, call) {
    system(sprintf("cat %s > %s &", shQuote(path), shQuote(fifo_path)))
    tryCatch(eval(call), error = function(e) e)
  }
  text <- "a,b\n1,x\n2,y\n"
  for (format in c("gzip", "bzip2", "xz")) {
    err <- with_writer(local_bytes(compress(text, format)),
                       quote(read_list(fifo_path, col_types = "is", quote = "")))
    expect_identical(conditionMessage(err),
                     sprintf(paste("`quote = \"\"` reads plain text files only, and '%s' is",
                                   "%s-compressed: read it with `quote = \"\\\"\"`"),
                             fifo_path, format), info = format)
  }
  # Plain text reads from its first byte, as the module reads it.
  plain <- local_bytes(text)
  expect_identical(with_writer(plain, quote(read_list(fifo_path, col_types = "is", quote = ""))),
                   list(a = 1:2, b = c("x", "y")))
  short <- local_bytes("a\n1\n")
  expect_identical(with_writer(short, quote(read_list(fifo_path, col_types = "i", quote = ""))),
                   list(a = 1L))
  err <- with_writer(plain, quote(read_columns(fifo_path, col_types = "is", quote = "",
                                               header = FALSE)))
  expect_identical(conditionMessage(err),
                   "Unable to rewind the file (needed after checking number of columns)")
})

test_that("an interrupt stops a compressed read, which then reads normally", {
  text <- csv_text(1:20000)
  path <- local_bytes(compress(text, "gzip"))
  withr::local_options(ferrolund.test_hooks = list(block_size = 4096, interrupt_at_block = 3))
  got <- tryCatch(read_list(path, col_types = "irs"), interrupt = function(e) "interrupted")
  expect_identical(got, "interrupted")
  withr::local_options(ferrolund.test_hooks = list(block_size = 4096))
  expect_identical(read_list(path, col_types = "irs"),
                   read_list(local_bytes(text), col_types = "irs"))
})

# A zip64 archive of one deflated member, written byte by byte as zip64
# writers do: sizes and offsets in zip64 fields, the classic end record's
# counts and disk numbers all ones. listed_bytes (8 raw bytes) replaces the
# member's size in the central directory, as a damaged archive may.
zip64_of <- function(text, listed_bytes = NULL) {
  le <- function(x, n) as.raw(floor(x / 256^(seq_len(n) - 1)) %% 256)
  gz <- local_gzip(text)
  packed <- readBin(gz, "raw", file.size(gz))
  # R's gzip header is 10 bytes; the trailer holds the CRC-32, then the size.
  deflated <- packed[11:(length(packed) - 8)]
  crc <- packed[length(packed) - 7:4]
  size <- le(nchar(text, "bytes"), 8)
  name <- charToRaw("a.csv")
  ones <- as.raw(rep(0xff, 4))
  local <- c(charToRaw("PK\3\4"), le(45, 2), le(0, 2), le(8, 2), le(0, 4), crc, ones, ones,
             le(length(name), 2), le(20, 2), name, le(1, 2), le(16, 2), size,
             le(length(deflated), 8), deflated)
  listed <- if (is.null(listed_bytes)) size else listed_bytes
  directory <- c(charToRaw("PK\1\2"), le(0x031e, 2), le(45, 2), le(0, 2), le(8, 2), le(0, 4),
                 crc, ones, ones, le(length(name), 2), le(28, 2), le(0, 10), ones, name,
                 le(1, 2), le(24, 2), listed, le(length(deflated), 8), le(0, 8))
  record <- c(charToRaw("PK\6\6"), le(44, 8), le(45, 2), le(45, 2), le(0, 8), le(1, 8), le(1, 8),
              le(length(directory), 8), le(length(local), 8))
  locator <- c(charToRaw("PK\6\7"), le(0, 4), le(length(local) + length(directory), 8), le(1, 4))
  end <- c(charToRaw("PK\5\6"), as.raw(rep(0xff, 16)), le(0, 2))
  structure(c(local, directory, record, locator, end), deflated_bytes = length(deflated))
}

test_that("a zip64 archive with disk numbers in its zip64 record reads; a size it cannot have is refused", {
  skip_if_not(.Call("RFerrolundFormats", PACKAGE = "ferrolund")[["zip"]], "no zip in this build")
  text <- csv_text(1:3000)
  expect_identical(suppressMessages(read_columns(local_bytes(as.vector(zip64_of(text))))),
                   suppressMessages(read_columns(local_bytes(text))))
  # The size 2^64 - 1 scaled the reservations and the sampler's offsets.
  archive <- zip64_of(text, listed_bytes = as.raw(rep(0xff, 8)))
  path <- local_bytes(as.vector(archive))
  message <- sprintf(paste("File '%s' is not a readable zip archive: its member 'a.csv' claims",
                           "18446744073709551615 bytes, more than its %d compressed bytes can hold"),
                     path, attr(archive, "deflated_bytes"))
  for (col_types in list(NULL, "irs")) {
    expect_module_error(read_columns(path, col_types = col_types), message)
  }
})
