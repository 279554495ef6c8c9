# The R side of the typed letters: the package that 'I' needs, and the time
# zone that date-times without one are read in.

has_bit64 <- function() requireNamespace("bit64", quietly = TRUE)

# 'I' makes integer64 vectors, a class of the bit64 package.
check_type_packages <- function(col_types) {
  if (is.character(col_types) && length(col_types) == 1L && !is.na(col_types) &&
      grepl("I", col_types, fixed = TRUE) && !has_bit64()) {
    stop(paste("col_types letter 'I' (64-bit integers) needs the bit64 package:",
               "install.packages(\"bit64\")"), call. = FALSE)
  }
}

check_tz <- function(tz) {
  if (!is.character(tz) || length(tz) != 1L || is.na(tz)) {
    stop("`tz` must be one time zone name, such as \"UTC\" or \"Europe/Paris\"", call. = FALSE)
  }
  if (tz != "UTC" && nzchar(tz) && !tz %in% zone_names()) {
    stop(sprintf("Unknown time zone '%s': `tz` must be one of OlsonNames()", tz), call. = FALSE)
  }
}

# OlsonNames() reads the zone database's directory, some 15 ms: once per session.
zone_names <- function() {
  if (is.null(learned_zones$.names)) assign(".names", OlsonNames(), envir = learned_zones)
  learned_zones$.names
}

# The zone as the native read takes it: NULL for UTC, or when no column
# reads date-times; otherwise its offsets, learned once per session.
time_zone_for <- function(col_types, tz) {
  if (identical(tz, "UTC") || !is.character(col_types) || length(col_types) != 1L ||
      is.na(col_types) || !grepl("T", col_types, fixed = TRUE)) {
    return(NULL)
  }
  # "" is the session's zone, which the TZ variable sets (Sys.timezone() may
  # ask the system, noisily).
  key <- if (nzchar(tz)) tz else paste0("\001", Sys.getenv("TZ"))
  zone <- learned_zones[[key]]
  if (is.null(zone)) {
    zone <- learn_time_zone(tz)
    assign(key, zone, envir = learned_zones)
  }
  zone
}

learned_zones <- new.env(parent = emptyenv())

# Seconds east of UTC at each instant, from the wall clock R shows there.
zone_offsets_at <- function(instants, tz) {
  local <- as.POSIXlt(.POSIXct(instants, tz = tz), tz = tz)
  wall <- unclass(as.Date(local)) * 86400 + local$hour * 3600 + local$min * 60 + floor(local$sec)
  as.integer(wall - instants)
}

# The zone's offsets from 1800 to 2440: R's own answers a day apart, and each
# change found to the second by bisection. The native read takes the first
# offset before the span and repeats the last 400 years after it (the
# Gregorian cycle, in which every zone's rules for the future repeat).
learn_time_zone <- function(tz) {
  start <- unclass(as.POSIXct("1800-01-01", tz = "UTC"))
  end <- unclass(as.POSIXct("2440-01-01", tz = "UTC"))
  grid <- seq(start, end, by = 86400)
  offsets <- zone_offsets_at(grid, tz)
  changes <- which(diff(offsets) != 0L)
  low <- grid[changes]
  high <- grid[changes + 1L]
  before <- offsets[changes]
  while (any(high - low > 1)) {
    middle <- floor((low + high) / 2)
    same <- zone_offsets_at(middle, tz) == before
    low[same] <- middle[same]
    high[!same] <- middle[!same]
  }
  list(name = tz, transitions = as.numeric(high),
       offsets = as.integer(c(offsets[1L], offsets[changes + 1L])), span_end = as.numeric(end))
}
