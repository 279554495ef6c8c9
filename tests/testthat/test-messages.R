# The CSV-mode read's messages say what to do next; the module's own texts
# (read_entry(), and read_columns(quote = "")) stay as they were.

test_that("a path that does not open names the working directory when it is relative", {
  dir <- withr::local_tempdir()
  writeLines(c("a", "1"), file.path(dir, "here.csv"))
  withr::local_dir(dir)
  wd <- getwd()
  cases <- list(
    list("nope.csv", sprintf("Unable to open file 'nope.csv' (the working directory is '%s')", wd)),
    list("sub/nope.csv",
         sprintf("Unable to open file 'sub/nope.csv' (the working directory is '%s')", wd)),
    list(file.path(wd, "nope.csv"), sprintf("Unable to open file '%s'", file.path(wd, "nope.csv"))),
    list(".", "Unable to read '.': it is a directory"),
    list(wd, sprintf("Unable to read '%s': it is a directory", wd))
  )
  for (case in cases) {
    # Sampled or pinned, the read raises it.
    for (col_types in list(NULL, "i")) {
      expect_module_error(read_columns(case[[1]], col_types = col_types), case[[2]])
    }
  }
  expect_identical(read_list("here.csv", col_types = "i"), list(a = 1L))
  expect_module_error(read_entry("nope.csv", "i"), "Unable to open file 'nope.csv'")
  expect_module_error(read_columns("nope.csv", col_types = "i", quote = ""),
                      "Unable to open file 'nope.csv'")
})

test_that("an invalid letter is refused with the valid ones listed", {
  valid <- paste("the letters are 'l' for logicals, 'i' for 32-bit integers,",
                 "'I' for 64-bit integers, 'r' for doubles, 'D' for dates, 'T' for date-times,",
                 "'s' for strings and '.' to skip the column")
  path <- local_bytes("a,b,c\n1,2,3\n")
  for (case in list(c("ixs", "x", 2), c("Xis", "X", 1), c("is?", "?", 3))) {
    expect_module_error(read_columns(path, col_types = case[1]),
                        sprintf("Invalid column type '%s' (column %s): %s", case[2], case[3], valid))
  }
  expect_module_error(read_columns(path, col_types = "ixs", quote = ""), "Invalid column type 'x'")
})

test_that("a value that does not fit names its column and the letter that would read it", {
  cases <- list(
    list("id,price\n1,2\n2,22.8\n",  "ii", list(),
         "Unable to interpret '22.8' (line 3, col 2) as type 'i'; column 'price' would read it as 'r'"),
    list("id,price\n1,2\n2,2e99\n",  "ii", list(),
         "Unable to interpret '2e99' (line 3, col 2) as type 'i'; column 'price' would read it as 'r'"),
    list("id,price\n1,2\n2,n/a\n",   "ir", list(),
         "Unable to interpret 'n/a' (line 3, col 2) as type 'r'; column 'price' would read it as 's'"),
    list("id,note\nx,1\n",           "is", list(),
         "Unable to interpret 'x' (line 2, col 1) as type 'i'; column 'id' would read it as 's'"),
    list('a,b\n1,"3.5"\n',           "ii", list(),
         "Unable to interpret '3.5' (line 2, col 2) as type 'i'; column 'b' would read it as 'r'"),
    # Read by the read's own rules: the decimal comma, the missing texts.
    list("a;b\n1;2,5\n",             "ii", list(delim = ";", decimal_mark = ","),
         "Unable to interpret '2,5' (line 2, col 2) as type 'i'; column 'b' would read it as 'r'"),
    list("a;b\n1;2.5\n",             "ii", list(delim = ";", decimal_mark = ","),
         "Unable to interpret '2.5' (line 2, col 2) as type 'i'; column 'b' would read it as 's'"),
    list("a,b\n1,\n",                "ii", list(na = "NA"),
         "Unable to interpret '' (line 2, col 2) as type 'i'; column 'b' would read it as 's'"),
    list("1,2\n1,2.5\n",             "ii", list(header = FALSE),
         "Unable to interpret '2.5' (line 2, col 2) as type 'i'; column 'col_002' would read it as 'r'")
  )
  for (case in cases) {
    expect_module_error(do.call(read_columns, c(list(local_bytes(case[[1]]), col_types = case[[2]]),
                                                case[[3]])),
                        case[[4]])
  }
  expect_module_error(read_columns(local_bytes("id,price\n1,2\n2,22.8\n"), col_types = "ii",
                                   quote = ""),
                      "Unable to interpret '22.8\n' (line 3, col 2) as type 'i'")
})

test_that("a record with too few fields gives both counts, wherever its fields end", {
  cases <- list(
    list("a,b,c\n1,2,3\n4,5\n",       "Not enough columns on line 3 (2 fields; the first line has 3)"),
    list("a,b,c\n1\n",                "Not enough columns on line 2 (1 field; the first line has 3)"),
    list('a,b,c\n"1","2"\n',          "Not enough columns on line 2 (2 fields; the first line has 3)"),
    list('a,b,c\n"x\ny",2\n',         "Not enough columns on line 2 (2 fields; the first line has 3)"),
    list("a,b,c\n1,2,3\n4,5",         "Not enough columns on line 3 (2 fields; the first line has 3)")
  )
  for (case in cases) {
    expect_module_error(read_columns(local_bytes(case[[1]]), col_types = "iii"), case[[2]])
  }
  expect_module_error(read_columns(local_bytes("a,b,c\n1,2,3\n4,5\n"), col_types = "iii",
                                   quote = ""),
                      "Not enough columns on line 3")
})

test_that("a spreadsheet program's file is named as such, with what to do", {
  way_out <- paste(", not a text file: save the sheet as CSV in the spreadsheet program and read",
                   "that file, or read the sheet with readxl::read_excel()")
  xls <- local_bytes(as.raw(c(0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, rep(0, 504))))
  message <- sprintf("File '%s' is an Excel 97-2003 workbook (xls) or another Office document%s",
                     xls, way_out)
  # suppressWarnings(): the delimiter hint looks at the first line as text.
  for (col_types in list(NULL, "s")) {
    expect_module_error(suppressWarnings(read_columns(xls, col_types = col_types)), message)
  }
  zip <- Sys.which("zip")
  if (!nzchar(zip)) skip("zip is not installed")
  dir <- withr::local_tempdir()
  dir.create(file.path(dir, "xl"))
  writeLines("<Types/>", file.path(dir, "[Content_Types].xml"))
  writeLines("<workbook/>", file.path(dir, "xl", "workbook.xml"))
  xlsx <- file.path(dir, "book.xlsx")
  withr::with_dir(dir, system2(zip, c("-q", "-r", "book.xlsx", "[Content_Types].xml", "xl")))
  expect_module_error(read_columns(xlsx),
                      sprintf("File '%s' is an Excel workbook (xlsx)%s", xlsx, way_out))
})
