# Calls read_columns and keeps what it said: the result (or the error), the
# console output, the messages and the warnings, each as text.
read_columns_said <- function(...) {
  messages <- character()
  warnings <- character()
  result <- NULL
  output <- utils::capture.output(
    result <- withCallingHandlers(
      tryCatch(read_columns(...), error = identity),
      message = function(m) {
        messages <<- c(messages, conditionMessage(m))
        invokeRestart("muffleMessage")
      },
      warning = function(w) {
        warnings <<- c(warnings, conditionMessage(w))
        invokeRestart("muffleWarning")
      }))
  list(result = result, output = output, messages = messages, warnings = warnings)
}

settled_message <- function(lines, spec) {
  sprintf("Column types settled from %d sampled lines: col_types = \"%s\"\n", lines, spec)
}

# Data lines "k,k" for k in `rows`, one line per row, after a header "a,b".
counting_lines <- function(rows) paste0(rows, ",", rows, "\n", collapse = "")

sample_leftovers <- function() list.files(tempdir(), pattern = "^ferrolund-sample-")
