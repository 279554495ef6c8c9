# The readers under comparison, each with explicit column types. A shape's
# letters are this package's own: i integer, r double, s string, D Date,
# T date-time, l logical, I 64-bit integer.
shape_types <- function(shape) {
  switch(shape,
         ints = rep("i", 10), reals = rep("r", 10), mixed = rep(c("i", "r", "s"), 4),
         strings = rep("s", 10), wide = rep("i", 1000), quoted = rep(c("i", "r", "s"), 4),
         text = rep("s", 8), unique = c("i", "s", "s"),
         dates = c("D", "D", "T", "T", "T", "T", "l", "l", "I", "I"))
}

# The shapes whose fields hold quotes, commas and line ends inside quotes.
quoted_shapes <- c("quoted", "text", "unique")
# The shapes that the plain mode cannot read: quotes, and the letters it lacks.
csv_only_shapes <- c(quoted_shapes, "dates")

# The thread axis (bench/threads.R): name -> list(package to load,
# function(path, types, threads)). Each gets its column types, as above.
thread_readers <- list(
  ferrolund = list(package = "ferrolund", read = function(path, types, threads) {
    ferrolund::read_columns(path, col_types = paste(types, collapse = ""), num_threads = threads,
                            progress = FALSE)
  }),
  fread = list(package = "data.table", read = function(path, types, threads) {
    data.table::fread(path, sep = ",", colClasses = fread_classes(types), nThread = threads,
                      showProgress = FALSE)
  }),
  vroom = list(package = "vroom", read = function(path, types, threads) {
    vroom::vroom(path, delim = ",", col_types = readr_letters(types), num_threads = threads,
                 altrep = FALSE, progress = FALSE)
  })
)

# name -> list(package to load, function(path, types) reading the file,
# shapes it cannot read: the plain mode cuts at every comma, quotes kept).
# Each reads on one thread but fread_2; ours is pinned to one, since by
# default it uses about half the cores.
readers <- list(
  ferrolund = list(package = "ferrolund", read = function(path, types) {
    ferrolund::read_columns(path, col_types = paste(types, collapse = ""), quote = "\"",
                            num_threads = 1L)
  }),
  ferrolund_plain = list(package = "ferrolund", skip = csv_only_shapes, read = function(path, types) {
    ferrolund::read_columns(path, col_types = paste(types, collapse = ""), quote = "")
  }),
  fread_1 = list(package = "data.table", read = function(path, types) {
    thread_readers$fread$read(path, types, 1L)
  }),
  fread_2 = list(package = "data.table", read = function(path, types) {
    thread_readers$fread$read(path, types, 2L)
  }),
  vroom_1 = list(package = "vroom", read = function(path, types) {
    thread_readers$vroom$read(path, types, 1L)
  }),
  readr_1 = list(package = "readr", read = function(path, types) {
    readr::read_csv(path, col_types = readr_letters(types), num_threads = 1, lazy = FALSE,
                    progress = FALSE)
  }),
  read.csv = list(package = NULL, read = function(path, types) {
    utils::read.csv(path, colClasses = base_classes(types))
  })
)

# A reader of `readers` by name, or "<name>@<threads>" for one of
# `thread_readers` with that many threads: list(package, function(path, types)).
reader_named <- function(name) {
  parts <- regmatches(name, regexec("^(.+)@([0-9]+)$", name))[[1]]
  if (length(parts) == 0) return(readers[[name]])
  reader <- thread_readers[[parts[[2]]]]
  threads <- as.integer(parts[[3]])
  list(package = reader$package, read = function(path, types) reader$read(path, types, threads))
}

# Extra peak memory over the result's size that a read may take.
memory_goal <- c(ints = 1.5, reals = 1.5, mixed = 1.5, strings = 2.5, wide = 1.5, quoted = 1.5,
                 text = 2.5, dates = 1.5)

# The readers that run on a shape.
shape_readers <- function(shape) {
  Filter(function(name) !shape %in% readers[[name]]$skip, names(readers))
}

# read.csv has no 64-bit integers: a double is the nearest it comes.
base_classes <- function(types) {
  unname(c(i = "integer", r = "numeric", s = "character", D = "Date", T = "POSIXct",
           l = "logical", I = "numeric")[types])
}
# fread's own Date is IDate, whose days compare as ours.
fread_classes <- function(types) {
  unname(c(i = "integer", r = "numeric", s = "character", D = "IDate", T = "POSIXct",
           l = "logical", I = "integer64")[types])
}
readr_letters <- function(types) {
  paste(c(i = "i", r = "d", s = "c", D = "D", T = "T", l = "l", I = "I")[types], collapse = "")
}

# The compressed files: these shapes, each as <shape>-<MB>.csv.<extension>,
# made from the uncompressed file by the tool at its usual level. The same
# tool decompresses it to /dev/null for the decompression baseline.
compressed_shapes <- c("mixed", "strings")
compressions <- list(
  gz = list(name = "gzip", tool = "gzip", level = "-6"),
  zst = list(name = "zstd", tool = "zstd", level = "-3")
)

compression_of <- function(path) compressions[[tools::file_ext(path)]]
uncompressed_path <- function(path) tools::file_path_sans_ext(path)

# name -> list(formats it reads, by extension; function(path, types)). Ours
# shows its progress where it can, as an interactive read would; the
# uncompressed read and the decompression to /dev/null are the baseline that
# ours is held to. fread reads .gz through R.utils; neither peer reads zstd.
compressed_readers <- list(
  ferrolund = list(formats = names(compressions), read = function(path, types) {
    if ("progress" %in% names(formals(ferrolund::read_columns))) {
      ferrolund::read_columns(path, col_types = paste(types, collapse = ""), quote = "\"",
                              num_threads = 1L, progress = TRUE)
    } else {
      readers$ferrolund$read(path, types)
    }
  }),
  ferrolund_uncompressed = list(formats = names(compressions), read = function(path, types) {
    readers$ferrolund$read(uncompressed_path(path), types)
  }),
  decompress = list(formats = names(compressions), read = function(path, types) {
    status <- system2(compression_of(path)$tool, c("-dc", shQuote(path)), stdout = FALSE)
    if (status != 0) stop("decompressing ", path, " failed", call. = FALSE)
    NULL
  }),
  fread_1 = list(formats = "gz", read = function(path, types) readers$fread_1$read(path, types)),
  vroom_1 = list(formats = "gz", read = function(path, types) readers$vroom_1$read(path, types))
)
