# lazy_strings = TRUE must give the eager read's values, byte for byte and
# mark for mark, however R first reaches them.

# identical() treats a string as equal to its translation: marks and bytes
# are compared too.
expect_same_strings <- function(lazy, eager, info) {
  expect_identical(lazy, eager, info = info)
  for (j in which(vapply(eager, is.character, logical(1)))) {
    expect_identical(Encoding(lazy[[j]]), Encoding(eager[[j]]), info = info)
    expect_identical(lapply(lazy[[j]], charToRaw), lapply(eager[[j]], charToRaw), info = info)
  }
}

# Each way of first reaching the strings of every column, applied to a fresh
# lazy read: the result to compare with the eager read.
touches <- list(
  elements = function(x) lapply(x, function(col) lapply(rev(seq_along(col)), function(i) col[[i]])),
  subset = function(x) lapply(x, function(col) col[rev(seq_along(col))]),
  # Changing a copy makes all its strings; a touched original makes the
  # copy from its cache.
  materialise = function(x) lapply(x, function(col) {
    if (length(col) > 0L) force(col[[1]])
    copy <- col
    if (length(copy) > 0L) copy[1] <- copy[1]
    copy
  }),
  serialize = function(x) unserialize(serialize(x, NULL))
)

latin1 <- as.raw(c(charToRaw("n,s\n1,caf"), 0xE9, charToRaw("\n2,\""), 0xE9, charToRaw(",x\"\n")))
distinct <- paste0("i,s,q\n", paste0(seq_len(300), ",u", seq_len(300), "_\u00e9,\"v,", seq_len(300),
                                     "\n\"", collapse = "\n"), "\n")
cases <- list(
  list(name = "ASCII", bytes = "a,b\n1,x\n2,yy\n3,zzz\n", types = "is"),
  list(name = "UTF-8", bytes = "a\n\u00e9t\u00e9\n\u65e5\u672c\nplain\n", types = "s"),
  list(name = "latin1", bytes = latin1, types = "is", encoding = "latin1"),
  list(name = "native", bytes = latin1, types = "is", encoding = "native"),
  list(name = "NA and empty", bytes = "a,b\n\"\",NA\n,\"NA\"\n\"\",\n-,x\n", types = "ss",
       na = c("NA", "-")),
  list(name = "quoted", bytes = "a\n\"p,q\"\n\"l\r\nm\"\n\"say \"\"hi\"\"\"\n", types = "s"),
  list(name = "empty column", bytes = "a,b\n1,\"\"\n2,\"\"\n", types = "is", na = "NA"),
  list(name = "no rows", bytes = "a,b\n", types = "is"),
  list(name = "distinct", bytes = distinct, types = "iss"),
  list(name = "several files", bytes = list("a,b\n1,x\n2,\n", "a,b\n", "a,b\n3,\"y,z\"\n"),
       types = "is")
)

test_that("a lazy read gives the eager read's strings however they are first reached", {
  for (case in cases) for (threads in c(1L, 3L)) {
    files <- if (is.list(case$bytes)) case$bytes else list(case$bytes)
    path <- vapply(files, local_bytes, "", env = environment())
    read <- function(lazy) {
      withr::with_options(list(ferrolund.test_hooks = list(chunk_size = 64)), read_columns(
        path, case$types, na = if (is.null(case$na)) c("", "NA") else case$na,
        encoding = if (is.null(case$encoding)) "UTF-8" else case$encoding,
        num_threads = threads, lazy_strings = lazy))
    }
    eager <- read(FALSE)
    for (touch in names(touches)) {
      expect_same_strings(touches[[touch]](read(TRUE)), touches[[touch]](eager),
                          info = paste(case$name, threads, touch))
    }
  }
})

test_that("a lazy column needs no file once read", {
  path <- local_bytes("a\nx\ny\n")
  column <- read_columns(path, "s", lazy_strings = TRUE)$a
  unlink(path)
  expect_false(file.exists(path))
  expect_identical(column[[2]], "y")
})
