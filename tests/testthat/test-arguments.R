# read_columns()'s result and the arguments that choose what it reads: the
# data frame and its names, col_select, n_max, skip, comment, col_types by
# name, and bytes in memory instead of a file.

# Reads the bytes at several block sizes, so that seams fall inside skipped
# and comment lines too, and checks that every size gives the same answer.
read_at_block_sizes <- function(bytes, ...) {
  path <- local_bytes(bytes, env = parent.frame())
  results <- lapply(c(3, 17, 1048576), function(size) {
    withr::with_options(list(ferrolund.test_hooks = list(block_size = size)),
                        tryCatch(read_columns(path, ...), error = conditionMessage))
  })
  for (other in results[-1]) expect_identical(other, results[[1]])
  results[[1]]
}

frame_of <- function(...) data.frame(..., check.names = FALSE, stringsAsFactors = FALSE)

test_that("the result is a data frame whose empty and repeated names are repaired", {
  path <- local_bytes("")
  utils::write.csv(data.frame(a = 1:2, a = c("x", "y"), check.names = FALSE), path)
  cases <- list(
    list(args = list(),                         names = c("...1", "a...2", "a...3")),
    list(args = list(name_repair = "minimal"),  names = c("", "a", "a"))
  )
  for (case in cases) {
    got <- do.call(read_columns, c(list(path, col_types = "iis"), case$args))
    expect_identical(got, structure(list(1:2, 1:2, c("x", "y")), names = case$names,
                                    class = "data.frame", row.names = c(NA, -2L)))
  }
  expect_identical(read_columns(path, col_types = "iis", as_data_frame = FALSE),
                   list(...1 = 1:2, a...2 = 1:2, a...3 = c("x", "y")))
  expect_identical(read_columns(path, col_types = "sis", quote = ""),
                   frame_of(...1 = c("\"1\"", "\"2\""), a...2 = 1:2, a...3 = c("\"x\"", "\"y\"")))
})

test_that("names are repaired as readr and tibble repair them", {
  cases <- list(
    list(c("", "a", "a", "b...7", "...", "..2", NA, "x"),
         c("...1", "a...2", "a...3", "b", "...5", "...6", "...7", "x")),
    list(c("a...1", "a"),          c("a...1", "a...2")),
    list(c("x", "y"),              c("x", "y")),
    list(c("..1x", "a..."),        c("..1x", "a...")),
    list(character(),              character())
  )
  for (case in cases) expect_identical(repaired_names(case[[1]]), case[[2]], info = case[[1]])
})

test_that("the rows are the records read, also when no column is kept", {
  bytes <- "a,b\n1,x\n2,y\n3,z\n"
  cases <- list(
    list(args = list(col_types = ".."),                     dim = c(3L, 0L)),
    list(args = list(col_select = character()),             dim = c(3L, 0L)),
    list(args = list(col_select = integer(), n_max = 2),    dim = c(2L, 0L)),
    list(args = list(col_types = "..", header = FALSE),     dim = c(4L, 0L)),
    list(args = list(col_types = "is", n_max = 0),          dim = c(0L, 2L))
  )
  for (case in cases) {
    got <- suppressMessages(do.call(read_columns, c(list(local_bytes(bytes)), case$args)))
    expect_identical(dim(got), case$dim, info = deparse(case$args))
  }
  # A record with the wrong number of fields still ends a read that keeps nothing.
  expect_module_error(read_columns(local_bytes("a,b\n1,2\n3\n"), col_types = ".."),
                      "Not enough columns on line 3 (1 field; the first line has 2)")
})

test_that("col_select keeps the columns named or numbered, in its order, and examines no other", {
  bytes <- "id,name,score,note\n1,Ada,x,a\n2,Grace,y,b\n"
  cases <- list(
    list(select = c("name", "id"),  types = "is.s", want = frame_of(name = c("Ada", "Grace"), id = 1:2)),
    list(select = c(4, 1),          types = "iiis", want = frame_of(note = c("a", "b"), id = 1:2)),
    list(select = 2L,               types = NULL,   want = frame_of(name = c("Ada", "Grace"))),
    list(select = "id",             types = NULL,   want = frame_of(id = 1:2))
  )
  for (case in cases) {
    got <- suppressMessages(read_columns(local_bytes(bytes), col_types = case$types,
                                         col_select = case$select))
    expect_identical(got, case$want, info = deparse(case$select))
  }
  # The sample settles the chosen columns only: "x" never widens score.
  expect_message(read_columns(local_bytes(bytes), col_select = c("id", "note")),
                 settled_types_message_text(2, "i..s"), fixed = TRUE)
  expect_identical(read_columns(local_bytes("1,x\n2,y\n"), header = FALSE, col_types = "is",
                                col_select = "col_002"), frame_of(col_002 = c("x", "y")))
  # A name the file holds twice is chosen by position.
  twice <- local_bytes("a,a,b\n1,2,3\n")
  expect_identical(read_columns(twice, col_types = "iii", col_select = 2, name_repair = "minimal"),
                   frame_of(a = 2L))
  errors <- list(
    list(select = "c",  msg = "Column 'c' of `col_select` is not in the file, whose columns are 'a', 'a', 'b'"),
    list(select = "a",  msg = paste("Column name 'a' of `col_select` is ambiguous: columns 1 and 2",
                                    "are both named so; choose one by position")),
    list(select = 4,    msg = "Position 4 of `col_select` is not a column of the file, which has 3")
  )
  for (case in errors) {
    expect_module_error(read_columns(twice, col_types = "iii", col_select = case$select), case$msg)
    expect_module_error(suppressMessages(read_columns(twice, col_select = case$select)), case$msg)
  }
})

test_that("col_types by name pins those columns and samples the others", {
  bytes <- "zip,when,n\n01234,x,1\n98765,y,2\n"
  expect_message(got <- read_columns(local_bytes(bytes), col_types = c(zip = "s")),
                 settled_types_message_text(2, "ssi"), fixed = TRUE)
  expect_identical(got, frame_of(zip = c("01234", "98765"), when = c("x", "y"), n = 1:2))
  expect_message(got <- read_columns(local_bytes(bytes), col_types = c(n = "r", zip = "s"),
                                     col_select = c("n", "zip")),
                 settled_types_message_text(2, "s.r"), fixed = TRUE)
  expect_identical(got, frame_of(n = c(1, 2), zip = c("01234", "98765")))
  # The plain rules sample the same way.
  expect_identical(suppressMessages(read_columns(local_bytes(bytes), col_types = c(zip = "s"),
                                                 quote = "")),
                   frame_of(zip = c("01234", "98765"), when = c("x", "y"), n = 1:2))
  # A pinned letter is the read's: a value that does not fit it ends the read.
  expect_module_error(suppressMessages(read_columns(local_bytes(bytes), col_types = c(when = "i"))),
                      "Unable to interpret 'x' (line 2, col 2) as type 'i'; column 'when' would read it as 's'")
  expect_module_error(read_columns(local_bytes(bytes), col_types = c(date = "s")),
                      "Column 'date' of `col_types` is not in the file, whose columns are 'zip', 'when', 'n'")
})

test_that("n_max counts records, not lines, and the read and the sample stop there", {
  bytes <- 'a,b\n1,"x\ny"\n2,"z\r\nw"\n3,v\nnot,a,record\n'
  cases <- list(
    list(n_max = 2,   header = TRUE,  want = frame_of(a = 1:2, b = c("x\ny", "z\r\nw"))),
    list(n_max = 3,   header = TRUE,  want = frame_of(a = 1:3, b = c("x\ny", "z\r\nw", "v"))),
    list(n_max = 0,   header = TRUE,  want = frame_of(a = integer(), b = character())),
    list(n_max = 1,   header = FALSE, want = frame_of(col_001 = "a", col_002 = "b"))
  )
  for (case in cases) {
    got <- read_at_block_sizes(bytes, col_types = if (case$header) "is" else "ss",
                               n_max = case$n_max, header = case$header)
    expect_identical(got, case$want, info = case$n_max)
    if (case$n_max > 0) {
      expect_identical(suppressMessages(read_at_block_sizes(bytes, n_max = case$n_max,
                                                            header = case$header)),
                       case$want, info = case$n_max)
    }
  }
  expect_identical(read_at_block_sizes(bytes, col_types = "ss", n_max = 4),
                   "Too many columns on line 7 (3 fields; the first line has 2)")
  # Records past n_max are never sampled: in the head, and in one pass
  # through a file longer than the sample.
  tail <- "x,x\n"
  for (rows in c(50, 3000)) {
    path <- local_bytes(paste0("a,b\n", counting_lines(seq_len(rows)), tail))
    expect_message(got <- read_columns(path, n_max = rows, sample_lines = 200),
                   'col_types = "ii"', fixed = TRUE)
    expect_identical(nrow(got), as.integer(rows))
    # The tail widens both columns, and the sample warns of it.
    expect_warning(expect_message(read_columns(path, sample_lines = 200), '"ss"', fixed = TRUE),
                   "is read as strings")
  }
})

test_that("skip and comment drop physical lines, and messages keep the file's line numbers", {
  cases <- list(
    list("skip, quote and CR LF in the preamble",
         'report "q1\r\nmade today\na,b\n1,2\n', list(skip = 2),
         frame_of(a = 1L, b = 2L)),
    list("comment lines anywhere, quotes in them",
         '#"open\na,b\n# x,y\n1,2\n#\n3,#4\n', list(comment = "#"),
         frame_of(a = c(1L, 3L), b = c("2", "#4"))),
    list("a comment byte inside quotes is data",
         'a,b\n1,"x\n#y"\n', list(comment = "#"),
         frame_of(a = 1L, b = "x\n#y")),
    list("skip, then comment lines before the header",
         'title\n#note\na\n#c\n\n1\n', list(skip = 1, comment = "#"),
         frame_of(a = c(NA, 1L))),
    list("line numbers count skipped and comment lines",
         'pre\na,b\n#c\n"x\ny",1\n#d\n2,z\n', list(skip = 1, comment = "#", col_types = "si"),
         "Unable to interpret 'z' (line 7, col 2) as type 'i'; column 'b' would read it as 's'")
  )
  for (case in cases) {
    # "#4" widens a sampled column, which warns.
    got <- suppressWarnings(suppressMessages(do.call(read_at_block_sizes,
                                                     c(list(case[[2]]), case[[3]]))))
    expect_identical(got, case[[4]], info = case[[1]])
  }
  expect_module_error(read_columns(I("a\n1\n"), skip = 5, col_types = "i"),
                      "Unable to read first line from file '<text>'")
})

test_that("literal text and raw vectors read as a file of their bytes would", {
  bytes <- paste0("a,b\n", counting_lines(1:5000), "2.5,1\n")
  path <- local_bytes(bytes)
  file_said <- capture_messages(from_file <- read_columns(path, sample_lines = 200))
  for (input in list(I(bytes), charToRaw(bytes))) {
    expect_identical(capture_messages(got <- read_columns(input, sample_lines = 200)), file_said)
    expect_identical(got, from_file)
  }
  expect_identical(read_columns(I("a,b\n1,2\n")), frame_of(a = 1L, b = 2L)) |>
    expect_message("col_types")
  expect_module_error(read_columns(I("a,b\n1,2\n3\n"), col_types = "ii"),
                      "Not enough columns on line 3 (1 field; the first line has 2)")
  expect_module_error(read_columns(raw(), col_types = "i"),
                      "Unable to read first line from file '<raw vector>'")
  gzipped <- local_gzip("a\n1\n")
  packed <- readBin(gzipped, "raw", file.size(gzipped))
  compressed_msg <- paste("<raw vector> holds gzip-compressed data, which is read from a file only:",
                          "write the bytes to a file and read that")
  expect_module_error(read_columns(packed, col_types = "i"), compressed_msg)
  expect_module_error(read_columns(packed), compressed_msg)
})

test_that("the arguments are checked in R, each message naming its argument", {
  path <- local_bytes("a\n1\n")
  whole <- function(name) sprintf("`%s` must be a whole number of at least 0", name)
  types_msg <- paste("`col_types` must be NULL, one string of letters such as \"irs\", or",
                     "letters named by column such as c(zip = \"s\")")
  select_msg <- paste("`col_select` must be NULL, column names, or column positions counted",
                      "from 1, each given once")
  comment_msg <- paste("`comment` must be \"\" (none) or one single-byte character other",
                       "than the delimiter, the quote and a line end")
  plain_msg <- function(what, verb = "needs") {
    sprintf("%s %s `quote = \"\\\"\"`: the plain rules read a file's every line and column",
            what, verb)
  }
  cases <- list(
    list(list(header = NA),                   "`header` must be TRUE or FALSE"),
    list(list(header = 1),                    "`header` must be TRUE or FALSE"),
    list(list(file = NA_character_),          "`file` must be a path, literal text in I(), or a raw vector, not NA"),
    list(list(file = I(c("a", "1"))),         "`file` as literal text in I() must be one string; join lines with paste(lines, collapse = \"\\n\")"),
    list(list(max_line_length = NA),          "`max_line_length` must be a whole number of at least 1"),
    list(list(max_line_length = 3.7),         "`max_line_length` must be a whole number of at least 1"),
    list(list(max_line_length = 0),           "`max_line_length` must be a whole number of at least 1"),
    list(list(col_types = NA_character_),     paste0(types_msg, ", not NA")),
    list(list(col_types = c(a = NA)),         paste0(types_msg, "; named, each name once with one letter")),
    list(list(col_types = c(a = "ii")),       paste0(types_msg, "; named, each name once with one letter")),
    list(list(col_types = c(a = "i", "s")),   paste0(types_msg, "; named, each name once with one letter")),
    list(list(col_types = c(a = "i", a = "s")), paste0(types_msg, "; named, each name once with one letter")),
    list(list(col_select = NA),               select_msg),
    list(list(col_select = c(1, 1)),          select_msg),
    list(list(col_select = 0),                select_msg),
    list(list(col_select = 1.5),              select_msg),
    list(list(col_select = c(x = "a")),       select_msg),
    list(list(col_select = TRUE),             select_msg),
    list(list(n_max = -1),                    paste0(whole("n_max"), ", or Inf")),
    list(list(n_max = NA),                    paste0(whole("n_max"), ", or Inf")),
    list(list(n_max = 2.5),                   paste0(whole("n_max"), ", or Inf")),
    list(list(skip = Inf),                    whole("skip")),
    list(list(skip = "1"),                    whole("skip")),
    list(list(comment = "##"),                comment_msg),
    list(list(comment = ","),                 comment_msg),
    list(list(comment = ";", delim = ";"),    comment_msg),
    list(list(comment = NA_character_),       comment_msg),
    list(list(name_repair = "universal"),     "`name_repair` must be \"unique\" or \"minimal\""),
    list(list(quote = "", col_select = 1),    plain_msg("`col_select`")),
    list(list(quote = "", n_max = 1, skip = 1), plain_msg("`n_max`, `skip`", "need")),
    list(list(quote = "", comment = "#"),     plain_msg("`comment`")),
    list(list(quote = "", file = I("a\n1\n")), plain_msg("literal text or a raw vector"))
  )
  for (case in cases) {
    args <- utils::modifyList(list(file = path, col_types = "i"), case[[1]])
    err <- condition_of(do.call(read_columns, args))
    expect_identical(conditionMessage(err), case[[2]], info = deparse(case[[1]]))
    expect_identical(class(err), c("simpleError", "error", "condition"))
  }
})
