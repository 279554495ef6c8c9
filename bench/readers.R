# The readers under comparison, each with explicit column types. A shape's
# letters are this package's own: i integer, r double, s string.
shape_types <- function(shape) {
  switch(shape,
         ints = rep("i", 10), reals = rep("r", 10), mixed = rep(c("i", "r", "s"), 4),
         strings = rep("s", 10), wide = rep("i", 1000), quoted = rep(c("i", "r", "s"), 4),
         text = rep("s", 8))
}

# The shapes whose fields hold quotes, commas and line ends inside quotes.
quoted_shapes <- c("quoted", "text")

# name -> list(package to load, function(path, types) reading the file,
# shapes it cannot read: the plain mode cuts at every comma, quotes kept)
readers <- list(
  ferrolund = list(package = "ferrolund", read = function(path, types) {
    ferrolund::read_columns(path, col_types = paste(types, collapse = ""), quote = "\"")
  }),
  ferrolund_plain = list(package = "ferrolund", skip = quoted_shapes, read = function(path, types) {
    ferrolund::read_columns(path, col_types = paste(types, collapse = ""), quote = "")
  }),
  fread_1 = list(package = "data.table", read = function(path, types) {
    data.table::fread(path, sep = ",", colClasses = fread_classes(types), nThread = 1,
                      showProgress = FALSE)
  }),
  fread_2 = list(package = "data.table", read = function(path, types) {
    data.table::fread(path, sep = ",", colClasses = fread_classes(types), nThread = 2,
                      showProgress = FALSE)
  }),
  vroom_1 = list(package = "vroom", read = function(path, types) {
    vroom::vroom(path, delim = ",", col_types = readr_letters(types), num_threads = 1,
                 altrep = FALSE, progress = FALSE)
  }),
  readr_1 = list(package = "readr", read = function(path, types) {
    readr::read_csv(path, col_types = readr_letters(types), num_threads = 1, lazy = FALSE,
                    progress = FALSE)
  }),
  read.csv = list(package = NULL, read = function(path, types) {
    utils::read.csv(path, colClasses = base_classes(types))
  })
)

# The readers that run on a shape.
shape_readers <- function(shape) {
  Filter(function(name) !shape %in% readers[[name]]$skip, names(readers))
}

base_classes <- function(types) {
  unname(c(i = "integer", r = "numeric", s = "character")[types])
}
fread_classes <- base_classes
readr_letters <- function(types) {
  paste(c(i = "i", r = "d", s = "c")[types], collapse = "")
}
