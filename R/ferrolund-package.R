#' @keywords internal
#' @details
#' The one function, [read_columns()], reads a comma-separated file, quoted
#' fields included, into a named list (or a data frame) of integer, double and character
#' vectors. Reading is strict: the first value that does not fit its column
#' ends the call with an error naming the value, the line and the column.
#' @useDynLib ferrolund
#' @importFrom Rcpp evalCpp
"_PACKAGE"
