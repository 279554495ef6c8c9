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
  expect_match(shown, paste0("^\r\\[=* *\\] +[0-9]+% ", size))
  expect_match(shown, paste0("\r\\[=+\\] 100% ", size, "$"))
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
    expect_match(shown, "\\] +[0-9]+% of [0-9]+ k strings", info = threads)
    expect_match(shown, "\r\\[=+\\] 100% of [0-9]+ kB$", info = threads)
  }
})
