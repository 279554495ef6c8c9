# Long reads in CSV mode: an interrupt stops the read cleanly, and the
# progress bar is shown only when asked for. Test hooks stand in for time
# and for Ctrl-C.

local_hooks <- function(..., env = parent.frame()) {
  withr::local_options(list(ferrolund.test_hooks = list(...)), .local_envir = env)
}

long_file <- function(env = parent.frame()) {
  local_bytes(paste0("a,b\n", paste0(1:20000, ",x", 1:20000, collapse = "\n"), "\n"), env)
}

test_that("an interrupt between blocks ends the read, and the next read works", {
  path <- long_file()
  expected <- list(a = 1:20000, b = paste0("x", 1:20000))
  for (block in c(1, 2, 7)) {
    local_hooks(block_size = 4096, interrupt_at_block = block)
    got <- tryCatch(read_list(path, col_types = "is"), interrupt = function(e) "interrupted")
    expect_identical(got, "interrupted", info = block)
  }
  local_hooks(block_size = 4096)
  expect_identical(read_list(path, col_types = "is"), expected)
})

test_that("the progress bar is drawn only when asked for, and its line is ended", {
  path <- long_file()
  quiet_read <- function(...) {
    # invisible(): the columns themselves would be printed on the console.
    utils::capture.output(type = "message", invisible(read_list(path, col_types = "is", ...)))
  }
  local_hooks(block_size = 4096, progress_after = 0)
  expect_identical(quiet_read(progress = FALSE), character())
  shown <- paste(quiet_read(progress = TRUE), collapse = "\n")
  size <- sprintf("of %.0f kB", file.size(path) / 1e3)
  expect_match(shown, paste0("^\rReading +\\[=* *\\] +[0-9]+% ", size))
  expect_match(shown, "\rAssembling +\\[=* *\\] +[0-9]+% of 20 k values")
  expect_match(shown, "\rMaking strings \\[=+\\] 100% of 20 k strings$")
  # A short read with the real threshold shows nothing.
  local_hooks(block_size = 4096)
  expect_identical(quiet_read(progress = TRUE), character())
})

test_that("an error ends the bar's line before its message", {
  path <- local_bytes(paste0("a\n", paste0(1:5000, collapse = "\n"), "\nx\n"))
  local_hooks(block_size = 1024, progress_after = 0)
  err <- NULL
  out <- utils::capture.output(type = "message",
                               err <- tryCatch(read_list(path, col_types = "i", progress = TRUE),
                                               error = function(e) e))
  expect_match(conditionMessage(err), "Unable to interpret 'x' (line 5002, col 1)", fixed = TRUE)
  expect_match(paste(out, collapse = "\n"), "\\]  *[0-9]+% of [0-9]+ kB$")
})

test_that("an interrupt while R's strings are made frees them, and the bar counts them", {
  n <- 40000
  path <- local_bytes(paste0("a,b\n", paste0(1:n, ",u", 1:n, "_", n - 1:n, collapse = "\n"), "\n"))
  strings_in_use <- function() {
    invisible(gc())
    gc()[["Ncells", "used"]]
  }
  # Small chunks make a file this short take the threaded read.
  for (threads in c(1L, 3L)) {
    chunks <- if (threads > 1) list(chunk_size = 4096)
    do.call(local_hooks, c(chunks, interrupt_at_string_slice = 2, env = environment()))
    before <- strings_in_use()
    got <- tryCatch(read_columns(path, col_types = "is", num_threads = threads),
                    interrupt = function(e) "interrupted")
    expect_identical(got, "interrupted", info = threads)
    # A slice is 16384 strings: any kept would show as that many cells.
    expect_lt(strings_in_use() - before, 2000)
    do.call(local_hooks, c(chunks, progress_after = 0, env = environment()))
    shown <- paste(utils::capture.output(
      type = "message", got <- read_columns(path, col_types = "is", num_threads = threads,
                                            progress = TRUE)), collapse = "\n")
    expect_identical(got$b, paste0("u", 1:n, "_", n - 1:n), info = threads)
    expect_match(shown, "\rMaking strings \\[=* *\\] +[0-9]+% of 40 k strings", info = threads)
    expect_match(shown, "\rMaking strings \\[=+\\] 100% of 40 k strings$", info = threads)
  }
})

test_that("an interrupt in every phase ends the read, frees what it made, and names the phase", {
  n <- 40000
  text <- paste0("a,b,c\n", paste0(1:n, ",u", 1:n, "_", n - 1:n, ",", 1:n / 4, collapse = "\n"),
                 "\n")
  path <- tempfile(fileext = ".csv.gz")
  connection <- gzfile(path, "wb")
  writeBin(charToRaw(text), connection)
  close(connection)
  withr::defer(unlink(path))
  expected <- suppressMessages(read_columns(path))
  cells_in_use <- function() {
    invisible(gc())
    sum(gc()[, "used"])
  }
  # The second poll of each phase, so that the first has drawn its bar.
  phases <- data.frame(hook = c("interrupt_at_sample_read", "interrupt_at_block",
                                "interrupt_at_string_slice", "interrupt_at_assembly_step"),
                       word = c("Sampling", "Reading", "Making strings", "Assembling"))
  for (threads in c(1L, 3L)) {
    for (i in seq_len(nrow(phases))) {
      info <- paste(phases$hook[i], threads)
      hooks <- list(block_size = 4096, chunk_size = 4096, progress_after = 0)
      hooks[[phases$hook[i]]] <- 2
      withr::local_options(ferrolund.test_hooks = hooks)
      before <- cells_in_use()
      descriptors <- open_descriptors()
      got <- NULL
      shown <- utils::capture.output(type = "message", got <- tryCatch(
        read_columns(path, num_threads = threads, progress = TRUE),
        interrupt = function(e) "interrupted"))
      expect_identical(got, "interrupted", info = info)
      # A slice is 16384 strings and a column 40000 values: any kept would show.
      expect_lt(cells_in_use() - before, 2000)
      expect_identical(open_descriptors(), descriptors, info = info)
      frames <- strsplit(paste(shown, collapse = ""), "\r", fixed = TRUE)[[1]]
      expect_identical(substr(frames[length(frames)], 1, nchar(phases$word[i])), phases$word[i],
                       info = info)
      withr::local_options(ferrolund.test_hooks = list(block_size = 4096, chunk_size = 4096))
      expect_identical(suppressMessages(read_columns(path, num_threads = threads)), expected,
                       info = info)
    }
  }
})
