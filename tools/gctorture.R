# Representative calls, each run once plainly and once under gctorture(TRUE),
# which collects garbage at every allocation: an R object that the package
# fails to protect is then reused at once. Values, errors and console output
# must be the same both ways.
library(ferrolund)

dir <- tempfile("gctorture")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE))
file_of <- function(name, text) {
  path <- file.path(dir, name)
  writeBin(if (is.raw(text)) text else charToRaw(text), path)
  path
}

set.seed(4)
n <- 400
many <- file_of("many.csv", paste0("id,x,name,skip\n", paste0(
  sample(c(-2147483647L, 2147483647L, NA, -5:5), n, TRUE), ",",
  sprintf("%.17g", rnorm(n) * 10^sample(-300:300, n, TRUE)), ",",
  vapply(sample(0:30, n, TRUE), function(k) strrep("s", k), ""), ",z\n", collapse = "")))
small <- file_of("small.csv", "a,b,c\n1,2.5,x\nNA,-0,y\n")
# Quoted records take their own path through the cutter: commas, quotes and
# line ends inside quotes, and missing values of every kind.
csv <- file_of("csv.csv", paste0("\"id\",\"x\",\"name\"\r\n", paste0(
  sample(c("1", "\"2\"", "NA", "", "-"), n, TRUE), ",",
  sample(c("2.5", "\"-0\"", "NA", " ", "-"), n, TRUE), ",",
  sample(c("\"a,b\"", "\"say \"\"hi\"\"\"", "\"l\nm\"", "\"\"", "NA", "", "x"), n, TRUE),
  "\r\n", collapse = "")))
semicolons <- file_of("semicolons.csv", "a;b;c\n1;2,5;\"x;y\"\n;-0,125;z\n")
gzipped <- file.path(dir, "gzipped.csv.gz")
local({
  connection <- gzfile(gzipped, "wb")
  writeBin(readBin(csv, "raw", file.size(csv)), connection)
  close(connection)
})
no_header <- file_of("no-header.csv", "1,2.5,x\n3,4,y\n")
quoted <- file_of("quoted.csv", "\"x,y\",'z'\n1,2\n")
special <- file_of("special.csv", "r\n1.#INF\n-1.#IND\nNaN\n12 NA\n")
bad_value <- file_of("bad-value.csv", "a,b\n1,x\n")
# Typed columns: classes and a time zone set on the vectors, a zone's gap.
typed <- file_of("typed.csv", paste0("l,d,t,big\n", paste0(
  sample(c("TRUE", "F", "NA"), n, TRUE), ",",
  sample(c("2024-02-29", "1900-01-01", ""), n, TRUE), ",",
  sample(c("2024-07-01 12:00:00.25", "2024-01-01T00:00Z", "NA"), n, TRUE), ",",
  sample(c("9007199254740993", "-1", "NA"), n, TRUE), "\n", collapse = "")))
gap <- file_of("gap.csv", "t\n2024-03-10 02:30\n")
short <- file_of("short.csv", "a,b\n1\n")
empty <- file_of("empty.csv", "")
header_only <- file_of("header-only.csv", "a,b\n")
mismatch <- file_of("mismatch.csv", "a,b\n1,2,3\n")
long <- file_of("long.csv", "a\n123456789\n")
nul <- file_of("nul.csv", as.raw(c(charToRaw("a,b\n1,x"), 0, charToRaw("y\n"))))
latin1 <- file_of("latin1.csv", as.raw(c(charToRaw("n,"), 0xE9, charToRaw("\n1,caf"), 0xE9,
                                          charToRaw("\n2,\""), 0x80, charToRaw(",x\"\n"))))
not_utf8 <- file_of("not-utf8.csv", as.raw(c(charToRaw("a,b\n1,x\n2,caf"), 0xE9, charToRaw("\n"))))
utf16 <- file_of("utf16.csv", as.raw(c(0xFF, 0xFE, rbind(charToRaw("a,b\n1,x\n"), 0))))
# More strings than one slice of those made after the parse.
distinct <- file_of("distinct.csv", paste0("s\n", paste0("v", seq_len(20000), collapse = "\n"), "\n"))
missing <- file.path(dir, "missing.csv")
fifo <- file.path(dir, "fifo")
system2("mkfifo", fifo)
# A pipe needs its writer started before the read opens it.
with_writer <- function(call) {
  bquote({
    system(sprintf("printf 'a,b\\n1,x\\n2,y\\n' > %s &", shQuote(.(fifo))))
    .(call)
  })
}

calls <- list(
  quote(read_columns(many, "irs.")),
  quote(read_columns(many)),
  quote(read_columns(many, "..s.")),
  quote(read_columns(many, "i...", max_line_length = 64L)),
  quote(read_columns(small, "irs")),
  quote(read_columns(csv, "irs")),
  quote(read_columns(csv, "irs", na = c("", "NA", "-"))),
  quote(read_columns(csv, "iis")),
  quote(read_columns(small, "", quote = "")),
  quote(read_columns(quoted, "ii", quote = "")),
  quote(read_columns(small)),
  quote(read_columns(semicolons, "irs", delim = ";", decimal_mark = ",")),
  quote(read_columns(semicolons, delim = ";", decimal_mark = ",")),
  quote(read_columns(semicolons, "s")),
  quote(read_columns(gzipped, "irs")),
  quote(read_columns(gzipped)),
  quote(read_columns(no_header, "irs", header = FALSE)),
  quote(read_columns(no_header, header = FALSE)),
  quote(read_columns(quoted, "ii")),
  quote(read_columns(special, "r")),
  quote(read_columns(header_only, "ir")),
  quote(read_columns(nul, "is")),
  quote(read_columns(small, "irs", num_threads = 2L)),
  # Tiny chunks make a threaded read of many batches, and its first error.
  quote(local({
    options(ferrolund.test_hooks = list(chunk_size = 64))
    on.exit(options(ferrolund.test_hooks = NULL))
    list(read_columns(many, "irs.", num_threads = 3L),
         tryCatch(read_columns(csv, "iis", num_threads = 3L), error = conditionMessage),
         read_columns(many, "irs.", col_select = c(3, 1), n_max = 40, num_threads = 3L),
         read_columns(many, "irs.", col_select = integer(), num_threads = 3L))
  })),
  quote(read_columns(bad_value, "ii")),
  quote(read_columns(typed, "lDTI")),
  quote(read_columns(typed, "lDTI", tz = "America/New_York", as_data_frame = TRUE)),
  quote(read_columns(typed)),
  quote(read_columns(gap, "T", tz = "America/New_York")),
  quote(read_columns(short, "ii")),
  quote(read_columns(empty)),
  quote(read_columns(dir, "i")),
  quote(read_columns("/dev/null", "i")),
  quote(read_columns(missing, "i")),
  quote(read_columns(small, "ii")),
  quote(read_columns(header_only)),
  quote(read_columns(mismatch)),
  quote(read_columns(small, "...")),
  quote(read_columns(small, "i.x")),
  quote(read_columns(long, "i", max_line_length = 5L)),
  quote(read_columns(small, "irs", max_line_length = 0L)),
  quote(read_columns(small, "irs", num_threads = 0L)),
  quote(read_columns(small, 1)),
  quote(read_columns(small, "irs", header = list())),
  quote(read_columns(csv, "irs", col_select = c("name", "id"), n_max = 7)),
  quote(read_columns(csv, col_select = 3:2, as_data_frame = FALSE)),
  quote(read_columns(many, c(name = "s"), n_max = 50, name_repair = "minimal")),
  quote(read_columns(I("pre\n#c\n,a,a\n1,\"x\ny\",2\n#d\n3,z,4\n"), skip = 1, comment = "#")),
  quote(read_columns(charToRaw("a,b\n1,x\n"), "is")),
  quote(read_columns(latin1, "is", encoding = "latin1")),
  quote(read_columns(latin1, "is", encoding = "windows-1252")),
  quote(read_columns(latin1, "is")),
  quote(read_columns(not_utf8)),
  quote(read_columns(not_utf8, "is")),
  quote(read_columns(utf16, "is")),
  quote(read_columns(distinct, "s", encoding = "native")),
  # Strings made by R's first use: one element, a subset, a changed copy,
  # sorting, a serialized copy; on threads from many batches.
  quote(local({
    x <- read_columns(csv, "irs", lazy_strings = TRUE)
    y <- x$name
    y[2] <- "z"
    list(x$name[[3]], x$name[7:1], y, sort(x$name), unserialize(serialize(x, NULL)), x)
  })),
  quote(local({
    options(ferrolund.test_hooks = list(chunk_size = 64))
    on.exit(options(ferrolund.test_hooks = NULL))
    x <- read_columns(latin1, "is", encoding = "latin1", lazy_strings = TRUE, num_threads = 3L)
    list(x, unique(read_columns(distinct, "s", lazy_strings = TRUE, num_threads = 3L)$s),
         read_columns(c(small, small), "irs", lazy_strings = TRUE))
  })),
  with_writer(quote(read_columns(fifo, "is"))),
  with_writer(quote(read_columns(fifo, "is", header = FALSE))),
  # the plain rules look at a pipe's first bytes, then read them again
  with_writer(quote(read_columns(fifo, "is", quote = ""))),
  # sampling refuses a pipe before opening it, so no writer is started
  quote(read_columns(fifo))
)

run <- function(call, torture) {
  value <- NULL
  output <- utils::capture.output(type = "output", messages <- utils::capture.output(
    type = "message", {
      gctorture(torture)
      value <- tryCatch(eval(call), error = function(e) list(conditionMessage(e), class(e)))
      gctorture(FALSE)
    }))
  list(value = value, output = output, messages = messages)
}

started <- Sys.time()
differences <- 0
for (call in calls) {
  plain <- run(call, FALSE)
  tortured <- run(call, TRUE)
  if (!identical(plain, tortured)) {
    differences <- differences + 1
    cat("differs under gctorture:", deparse(call), "\n")
    utils::str(list(plain = plain, tortured = tortured))
  }
}
cat(sprintf("gctorture: %d calls, %d differences, %.0f s\n", length(calls), differences,
            as.numeric(Sys.time() - started, units = "secs")))
if (differences > 0) quit(status = 1)
