# The number of threads a CSV-mode read uses when `num_threads` is not given:
# the option `ferrolund.num_threads`, else the environment variable
# `FERROLUND_NUM_THREADS`, else about half the cores this process may run on
# (its CPU affinity, which a container or `taskset` narrows); at most 2 under
# `R CMD check`, which sets `_R_CHECK_LIMIT_CORES_`, as CRAN asks.
default_num_threads <- function() {
  threads <- getOption("ferrolund.num_threads")
  if (!is.null(threads)) {
    threads <- thread_count(threads, "the option `ferrolund.num_threads`")
  } else if (nzchar(Sys.getenv("FERROLUND_NUM_THREADS"))) {
    threads <- thread_count(Sys.getenv("FERROLUND_NUM_THREADS"),
                            "the environment variable FERROLUND_NUM_THREADS")
  } else {
    threads <- max(1L, .Call("RFerrolundCores", PACKAGE = "ferrolund") %/% 2L)
  }
  if (limits_cores()) threads <- min(threads, 2L)
  threads
}

# Whether R CMD check asks packages to use at most two cores.
limits_cores <- function() {
  limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_")
  nzchar(limit) && !identical(tolower(limit), "false")
}

# A setting of the thread count as an integer, or an error naming the setting.
thread_count <- function(value, setting) {
  count <- suppressWarnings(as.numeric(value))
  if (length(count) != 1L || is.na(count) || count < 1 || count != trunc(count) ||
      count > .Machine$integer.max) {
    stop(sprintf("%s must be a whole number of at least 1, not '%s'", setting,
                 paste(value, collapse = " ")), call. = FALSE)
  }
  as.integer(count)
}

# The thread count a CSV-mode read uses for num_threads: threads beyond the
# cores this process may run on cannot speed the parse, and each costs a
# window of the data, so a larger count (10000, Inf) reads as that many
# cores, as fread caps nThread. Anything else goes on unchanged, for the
# entry to refuse in its own words.
usable_threads <- function(num_threads) {
  if (!is.numeric(num_threads) || length(num_threads) != 1L || is.na(num_threads)) {
    return(num_threads)
  }
  cores <- .Call("RFerrolundCores", PACKAGE = "ferrolund")
  if (num_threads > cores) cores else num_threads
}
