# Several files read as one result, read_columns(c(f1, f2, ...)): every file
# is read by the same settings, after its header has been checked against the
# first file's and its sample has settled the types together with the
# others'. The files are read one after another, each on the read's threads.

# The CSV-mode read of input's files: list(columns, rows), the columns as one
# data frame (or list, as plan$data_frame asks) and the data records read
# from each file. plan is read_columns()'s read plan with plan$file the
# expanded paths; named: col_types pins some columns by name. file_column,
# the name of the column that will hold each record's file, may name none of
# the files' columns.
read_csv_files <- function(plan, input, named, tz, file_column) {
  count <- length(input$file)
  labels <- file_labels(input$given)
  plan_of <- function(k) {
    plan$file <- input$file[k]
    plan
  }
  samples <- NULL
  if (is.null(plan$col_types)) {
    samples <- lapply(seq_len(count), function(k) {
      in_file(labels, k, settle_column_types(plan_of(k), named = named))
    })
  }
  # A pipe's header cannot be read before the pipe is; its columns are
  # checked once it has been read.
  checked <- count > 1L & !vapply(input$file, is_stream, logical(1), USE.NAMES = FALSE)
  headers <- lapply(seq_len(count), function(k) {
    if (!checked[k]) return(NULL)
    spec <- if (is.null(samples)) plan$col_types else samples[[k]]
    in_file(labels, k, header_names(plan_of(k), if (is.null(spec)) "s" else spec))
  })
  check_same_columns(headers[checked], labels[checked])
  if (any(checked)) check_file_column_free(file_column, headers[[which(checked)[1]]])
  if (!is.null(samples)) {
    spec <- if (count == 1L) samples[[1]] else
      joined_column_types(samples, headers[[1]], labels, plan_of, named)
    if (!is.null(spec)) message(settled_types_message(spec))
    plan$col_types <- if (is.null(spec)) "s" else as.vector(spec)
  }
  check_type_packages(plan$col_types)
  plan["time_zone"] <- list(time_zone_for(plan$col_types, tz))
  data_frame <- plan$data_frame
  # A data frame counts its rows also when it keeps no column.
  plan$data_frame <- TRUE
  remaining <- plan$n_max
  parts <- vector("list", count)
  rows <- numeric(count)
  for (k in seq_len(count)) {
    if (remaining == 0 && k > 1L) break
    part_plan <- plan_of(k)
    part_plan$n_max <- remaining
    part_input <- list(file = input$file[k], text = input$text)
    part <- in_file(labels, k, read_csv_plan(part_plan, part_input))
    if (k > 1L && !checked[k]) {
      check_same_columns(list(names(parts[[1]]), names(part)), labels[c(1, k)])
    }
    rows[k] <- .row_names_info(part, type = 2L)
    remaining <- remaining - rows[k]
    parts[[k]] <- unclass(part)
    rm(part)
  }
  columns <- bound_columns(parts[!vapply(parts, is.null, logical(1))])
  if (!any(checked)) check_file_column_free(file_column, names(columns))
  if (data_frame) {
    columns <- structure(columns, class = "data.frame", row.names = .set_row_names(sum(rows)))
  }
  list(columns = columns, rows = rows)
}

# What a message calls each file: NULL for one file, whose messages stay the
# file's own.
file_labels <- function(given) {
  if (length(given) == 1L) return(NULL)
  sprintf("file '%s' (%d of %d)", given, seq_along(given), length(given))
}

# Evaluates expr for the k-th file; with several files, its errors and
# warnings begin with the file's label and keep their classes.
in_file <- function(labels, k, expr) {
  if (is.null(labels)) return(expr)
  labelled <- function(condition) {
    condition$message <- sprintf("In %s: %s", labels[k], conditionMessage(condition))
    condition
  }
  withCallingHandlers(
    tryCatch(expr, error = function(e) stop(labelled(e))),
    warning = function(w) {
      warning(labelled(w))
      invokeRestart("muffleWarning")
    })
}

# The names of the file's columns as its first record gives them (before
# repair). spec, the letters to expect, lets a file of another count raise
# the read's own error about it; only their count matters.
header_names <- function(plan, spec) {
  if (is.character(spec) && length(spec) == 1L) spec <- strrep("s", nchar(spec, "bytes"))
  plan[c("col_types", "n_max", "progress", "data_frame")] <- list(spec, 0, FALSE, FALSE)
  plan[c("col_select", "pinned", "time_zone")] <- list(NULL)
  names(read_csv_plan(plan, list(file = plan$file, text = plan$text)))
}

# The files' column names against the first file's, each a character vector.
check_same_columns <- function(headers, labels) {
  if (length(headers) < 2L) return(invisible())
  first <- headers[[1]]
  for (k in seq_along(headers)[-1]) {
    names <- headers[[k]]
    if (length(names) != length(first)) {
      stop(sprintf(paste("The files must have the same columns: %s has %d and %s has %d;",
                         "read them one at a time to combine them otherwise"),
                   labels[k], length(names), labels[1], length(first)), call. = FALSE)
    }
    differ <- which(names != first)
    if (length(differ)) {
      j <- differ[1]
      stop(sprintf(paste("The files must have the same column names in the same order: column",
                         "%d is '%s' in %s and '%s' in %s; to combine them by position, read",
                         "them with `header = FALSE, skip = 1`"),
                   j, names[j], labels[k], first[j], labels[1]), call. = FALSE)
    }
  }
}

# The letters that the files' samples settle together: each column the
# first letter of the widening order that takes every file's sampled values,
# as a sample of them all would settle it. A file that sampled no value of a
# column (only missing values, or no records) leaves it open. A column of
# whole numbers beyond 32 bits in one file and decimals in another reads as
# doubles only if a double holds every one of those whole numbers exactly,
# which a sample of those files without the 64-bit letter tells. The result
# has the attributes of settle_column_types()'s, for the message.
joined_column_types <- function(samples, names, labels, plan_of, named) {
  columns <- length(names)
  open <- function(sample) {
    if (is.null(sample) || attr(sample, "sampled_lines") == 0) return(rep(TRUE, columns))
    seq_len(columns) %in% attr(sample, "all_missing")$column
  }
  letters <- vapply(samples, function(sample) {
    if (is.null(sample)) rep("s", columns) else strsplit(as.vector(sample), "")[[1]]
  }, character(columns))
  letters <- matrix(letters, nrow = columns)
  opened <- matrix(vapply(samples, open, logical(columns)), nrow = columns)
  spec <- vapply(seq_len(columns), function(j) joined_letter(letters[j, !opened[j, ]]), "")
  undecided <- which(is.na(spec))
  if (length(undecided)) {
    wide <- which(colSums(!opened[undecided, , drop = FALSE] &
                            letters[undecided, , drop = FALSE] == "I") > 0L)
    without <- matrix("r", nrow = columns, ncol = length(samples))
    for (k in wide) {
      resampled <- suppressWarnings(in_file(labels, k, settle_column_types(
        replace(plan_of(k), "integer64", list(FALSE)), named = named)))
      without[, k] <- strsplit(as.vector(resampled), "")[[1]]
    }
    for (j in undecided) {
      wide_here <- !opened[j, ] & letters[j, ] == "I"
      spec[j] <- if (all(without[j, wide_here] == "r")) "r" else "s"
    }
  }
  warn_about_joined(letters, opened, spec, names, labels)
  count_of <- function(what) {
    sum(vapply(samples, function(s) if (is.null(s)) 0 else as.double(attr(s, what)), numeric(1)))
  }
  noted <- vapply(seq_len(columns), function(j) {
    any(vapply(samples, function(s) j %in% attr(s, "all_missing")$column, logical(1)))
  }, logical(1))
  missing <- which(rowSums(!opened) == 0L & noted)
  structure(paste(spec, collapse = ""), sampled_lines = count_of("sampled_lines"),
            blocks_dropped = count_of("blocks_dropped"),
            files = length(samples), decimal_comma = joined_notes(samples, spec, "decimal_comma"),
            all_missing = list(column = missing, name = names[missing]))
}

# The letter that takes the values of files that settled these letters: NA
# for 'I' beside 'r', which only the values themselves decide.
joined_letter <- function(settled) {
  settled <- unique(settled)
  if (length(settled) == 1L) return(settled)
  if (length(settled) == 0L || !all(settled %in% c("i", "I", "r"))) return("s")
  if (!"r" %in% settled) "I" else if (!"I" %in% settled) "r" else NA_character_
}

# The notes of a kind that hold for a string column in every file that
# noted anything of it, from the first file.
joined_notes <- function(samples, spec, kind) {
  notes <- lapply(samples, function(s) attr(s, kind))
  first <- Filter(function(n) length(n$column) > 0L, notes)
  if (length(first) == 0L) return(list(column = integer()))
  first <- first[[1]]
  keep <- spec[first$column] == "s" & vapply(first$column, function(j) {
    all(vapply(notes, function(n) is.null(n) || j %in% n$column, logical(1)))
  }, logical(1))
  lapply(first, `[`, keep)
}

# One warning for the columns that only the files together make strings:
# each file alone settled another letter.
warn_about_joined <- function(letters, opened, spec, names, labels) {
  joined <- which(spec == "s" & rowSums(!opened & letters == "s") == 0L & rowSums(!opened) > 1L)
  if (length(joined) == 0L) return(invisible())
  sentences <- vapply(joined, function(j) {
    files <- which(!opened[j, ])
    files <- files[!duplicated(letters[j, files])]
    settled <- sprintf("'%s' in %s", letters[j, files], labels[files])
    sprintf(paste("Column '%s' (%d) is read as strings: no other letter takes the values",
                  "sampled from every file (%s and %s)"), names[j], j,
            paste(settled[-length(settled)], collapse = ", "), settled[length(settled)])
  }, character(1))
  warning(paste(sentences, collapse = ". "), call. = FALSE)
}

# The files' columns in one list, each the files' values in file order with
# the first file's attributes (class, tzone): unlist() copies the values as
# they are, strings with their encodings. Each file's column is let go once
# it is copied, so that no more than one column is held twice.
bound_columns <- function(parts) {
  columns <- parts[[1]]
  attr(columns, "row.names") <- NULL
  if (length(parts) == 1L) return(columns)
  for (j in seq_along(columns)) {
    pieces <- lapply(parts, `[[`, j)
    for (k in seq_along(parts)) parts[[k]][j] <- list(NULL)
    # Lazy string columns stay lazy, sharing the texts of each file's read.
    column <- .Call("RFerrolundJoinLazyStrings", pieces, PACKAGE = "ferrolund")
    if (is.null(column)) column <- unlist(pieces, use.names = FALSE)
    attributes(column) <- attributes(pieces[[1]])
    rm(pieces)
    columns[[j]] <- column
  }
  columns
}

# The source of each record as a string column, first: the path as the
# caller gave it.
with_file_column <- function(columns, name, given, rows) {
  source <- rep.int(given, rows)
  attributes_kept <- attributes(columns)
  result <- c(structure(list(source), names = name), unclass(columns))
  attributes_kept$names <- names(result)
  attributes(result) <- attributes_kept
  result
}

check_file_column_free <- function(file_column, names) {
  if (!is.null(file_column) && file_column %in% names) {
    stop(sprintf("`file_column = \"%s\"` names a column of the files: choose another name",
                 file_column), call. = FALSE)
  }
}

check_file_column <- function(file_column) {
  if (is.null(file_column)) return(invisible())
  if (!is.character(file_column) || length(file_column) != 1L || is.na(file_column) ||
      !nzchar(file_column)) {
    stop("`file_column` must be NULL or the name of the column that holds each record's file",
         call. = FALSE)
  }
}
