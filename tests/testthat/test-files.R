# read_columns(c(f1, f2, ...)): several files read into one result.

# The files holding these data lines after one header, and the one file of
# them all, each removed when the calling test ends.
local_files <- function(header, ..., env = parent.frame()) {
  bodies <- c(...)
  list(parts = vapply(bodies, function(body) local_bytes(paste0(header, body), env = env), "",
                         USE.NAMES = FALSE),
       whole = local_bytes(paste0(header, paste(bodies, collapse = "")), env = env))
}

# The condition a read raises, with its messages and warnings kept.
files_said <- function(...) {
  said <- read_columns_said(...)
  if (inherits(said$result, "condition")) said$error <- conditionMessage(said$result)
  said
}

test_that("several files read exactly as the one file that joins them", {
  skip_if_not_installed("bit64")
  header <- "i,r,s,l,D,T,I\n"
  files <- local_files(header,
                       "1,1.5,caf\xe9,TRUE,2024-02-29,2024-03-31 03:30:00,9007199254740993\n",
                       "NA,-0,\"a,\"\"b\"\"\nc\",F,1900-02-28,2024-01-01 00:00:00.25,-5\n",
                       "",
                       "3,1e400,,NA,NA,NA,NA\n")
  for (col_types in list("irslDTI", NULL)) {
    for (as_data_frame in c(TRUE, FALSE)) {
      read <- function(file) {
        suppressMessages(read_columns(file, col_types = col_types, encoding = "latin1",
                                      tz = "Europe/Paris", as_data_frame = as_data_frame))
      }
      joined <- read(files$parts)
      expect_identical(joined, read(files$whole))
      expect_identical(attr(joined$T, "tzone"), "Europe/Paris")
      expect_identical(Encoding(joined$s[1]), "UTF-8")
    }
  }
  # skip, comment and header apply to each file; col_select to all
  preamble <- local_files("# made by a logger\na,b\n", "1,x\n", "2,y\n")
  expect_identical(read_columns(preamble$parts, col_types = "is", skip = 1, col_select = "b"),
                   read_columns(I("b\nx\ny\n"), col_types = "s"))
  expect_identical(read_columns(preamble$parts, col_types = "ss", comment = "#", header = FALSE),
                   read_columns(I("a,b\n1,x\na,b\n2,y\n"), col_types = "ss", header = FALSE))
})

test_that("the files' samples settle each column together, as one sample of them all would", {
  skip_if_not_installed("bit64")
  joined_warning <- function(files) {
    paste("Column 'x' (1) is read as strings: no other letter takes the values sampled from",
          "every file", files)
  }
  cases <- list(
    list(bodies = c("1\n", "2.5\n"),                    types = "r"),
    list(bodies = c("1\n", "3000000000\n"),             types = "I"),
    list(bodies = c("3000000000\n", "2.5\n"),           types = "r"),
    # a double would round 2^53 + 1
    list(bodies = c("9007199254740993\n", "2.5\n"),     types = "s",
         warning = function(paths) joined_warning("('I'")),
    list(bodies = c("NA\n", "TRUE\n"),                  types = "l"),
    list(bodies = c("", "2024-01-02\n"),                types = "D"),
    list(bodies = c("NA\n", "NA\n"),                    types = "s",
         message = "Column 'x' (1) held only missing values in the sample"),
    list(bodies = c("TRUE\n", "1\n", "2\n"),            types = "s",
         warning = function(paths) joined_warning(sprintf(
           "('l' in file '%s' (1 of 3) and 'i' in file '%s' (2 of 3))", paths[1], paths[2]))),
    list(bodies = c("2024-01-02\n", "2024-01-02 10:00\n"), types = "s",
         warning = function(paths) joined_warning("('D' in")),
    list(bodies = c("1\n", "2\nx\n"),                  types = "s",
         warning = function(paths) sprintf(paste(
           "In file '%s' (2 of 2): Column 'x' (1) is read as strings: the sampled value 'x'",
           "is not a number"), paths[2]))
  )
  for (case in cases) {
    files <- local_files("x\n", case$bodies)
    said <- files_said(files$parts)
    info <- paste(case$bodies, collapse = "|")
    expect_match(said$messages, sprintf("of %d files: col_types = \"%s\"\n",
                                        length(case$bodies), case$types), fixed = TRUE, info = info)
    if (!is.null(case$message)) expect_match(said$messages, case$message, fixed = TRUE, info = info)
    expected <- if (is.null(case$warning)) character() else case$warning(files$parts)
    expect_length(said$warnings, length(expected))
    if (length(expected)) expect_true(startsWith(said$warnings[1], expected), info = said$warnings[1])
    expect_identical(said$result, suppressMessages(suppressWarnings(
      read_list(files$whole, col_types = case$types))), info = info)
  }
})

test_that("files whose columns differ, or that fail, are named in the error", {
  first <- local_bytes("id,name\n1,Ada\n")
  cases <- list(
    list(second = "id\n2\n",
         msg = paste("The files must have the same columns: file 'SECOND' (2 of 2) has 1 and",
                     "file 'FIRST' (1 of 2) has 2; read them one at a time to combine them otherwise")),
    list(second = "id,Name\n2,Grace\n",
         msg = paste("The files must have the same column names in the same order: column 2 is",
                     "'Name' in file 'SECOND' (2 of 2) and 'name' in file 'FIRST' (1 of 2); to",
                     "combine them by position, read them with `header = FALSE, skip = 1`")),
    list(second = "id,name\n2,Grace\nx,Linus\n", col_types = "is", class = "Rcpp::exception",
         msg = paste("In file 'SECOND' (2 of 2): Unable to interpret 'x' (line 3, col 1) as type",
                     "'i'; column 'id' would read it as 's'")),
    list(second = "id,name\n2,\"Grace\n", class = "Rcpp::exception",
         msg = "In file 'SECOND' (2 of 2): Unterminated quoted field starting on line 2, col 2"),
    list(second = "id,name,note\n2,Grace,x\n", col_types = "is", class = "Rcpp::exception",
         msg = paste("In file 'SECOND' (2 of 2): Number of columns in first line (3) is not equal",
                     "to the column specification length (2)"))
  )
  for (case in cases) {
    second <- local_bytes(case$second)
    err <- condition_of(suppressMessages(read_columns(c(first, second), col_types = case$col_types)))
    expected <- sub("FIRST", first, sub("SECOND", second, case$msg, fixed = TRUE), fixed = TRUE)
    expect_identical(conditionMessage(err), expected)
    if (!is.null(case$class)) {
      expect_identical(class(err), c(case$class, "C++Error", "error", "condition"))
      # alone, the file's message is its own
      alone <- condition_of(suppressMessages(read_columns(second, col_types = case$col_types)))
      expect_identical(conditionMessage(err), paste0("In file '", second, "' (2 of 2): ",
                                                     conditionMessage(alone)))
    }
  }
  missing <- file.path(tempdir(), "no-such-file.csv")
  expect_match(conditionMessage(condition_of(read_columns(c(first, missing)))),
               sprintf("In file '%s' (2 of 2): Unable to open file", missing), fixed = TRUE)
  expect_error(read_columns(c(first, first), quote = ""), "reading several files needs `quote")
})

test_that("file_column adds each record's file first, and n_max counts the records of all files", {
  files <- local_files("a,b\n", "1,x\n2,y\n", "3,z\n", "4,w\n")
  paths <- files$parts
  cases <- list(
    list(n_max = Inf, rows = c(2, 1, 1)),
    list(n_max = 3,   rows = c(2, 1, 0)),
    list(n_max = 1,   rows = c(1, 0, 0)),
    list(n_max = 0,   rows = c(0, 0, 0))
  )
  for (case in cases) {
    got <- read_columns(paths, col_types = "is", n_max = case$n_max, file_column = "path")
    whole <- read_columns(files$whole, col_types = "is", n_max = case$n_max)
    expect_identical(got, structure(c(list(path = rep(paths, case$rows)), whole),
                                    class = "data.frame", row.names = .set_row_names(sum(case$rows))),
                     info = case$n_max)
  }
  # a file past n_max is not read, though its header is checked
  bad <- local_bytes("a,b\nx,y\n")
  expect_identical(nrow(read_columns(c(paths[1], bad), col_types = "is", n_max = 2)), 2L)
  expect_identical(read_columns(paths[1:2], col_types = "..", file_column = "f", as_data_frame = FALSE),
                   list(f = rep(paths[1:2], 2:1)))
  expect_identical(read_columns(paths[1], col_types = "is", file_column = "f")$f, rep(paths[1], 2))
  expect_error(read_columns(paths, col_types = "is", file_column = "b"),
               "`file_column = \"b\"` names a column of the files: choose another name", fixed = TRUE)
  expect_error(read_columns(paths, file_column = NA), "`file_column` must be NULL or the name")
})

test_that("a pipe among the files is read once, its columns checked after its read", {
  skip_on_os("windows")
  fifo_path <- tempfile()
  system2("mkfifo", fifo_path)
  on.exit(unlink(fifo_path), add = TRUE)
  first <- local_bytes("a,b\n1,x\n")
  feed <- function(bytes, ...) {
    system(sprintf("cat %s > %s &", shQuote(local_bytes(bytes, env = parent.frame(2))),
                   shQuote(fifo_path)))
    tryCatch(read_columns(c(first, fifo_path), col_types = "is", ...), error = identity)
  }
  expect_identical(feed("a,b\n2,y\n3,z\n", file_column = "f"),
                   data.frame(f = c(first, fifo_path, fifo_path), a = 1:3, b = c("x", "y", "z")))
  expect_identical(conditionMessage(feed("a,c\n2,y\n")), sprintf(paste(
    "The files must have the same column names in the same order: column 2 is 'c' in file",
    "'%s' (2 of 2) and 'b' in file '%s' (1 of 2); to combine them by position, read them",
    "with `header = FALSE, skip = 1`"), fifo_path, first))
})

test_that("an interrupt in a later file ends the whole read and leaves no file open", {
  short <- local_bytes("a,b\n1,x\n")
  long <- local_bytes(paste0("a,b\n", paste0(1:20000, ",x", 1:20000, collapse = "\n"), "\n"))
  withr::local_options(list(ferrolund.test_hooks = list(block_size = 4096, interrupt_at_block = 3)))
  descriptors <- open_descriptors()
  got <- tryCatch(read_columns(c(short, long), col_types = "is"),
                  interrupt = function(e) "interrupted", error = conditionMessage)
  expect_identical(got, "interrupted")
  expect_identical(open_descriptors(), descriptors)
})
