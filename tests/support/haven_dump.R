# Reads a SAS transport file with haven and prints, per column, its name,
# label, SAS format and R class, then its cells: numbers with 17 significant
# digits, dates as YYYY-MM-DD, date-times as YYYY-MM-DDTHH:MM:SS in UTC,
# texts as they are, missing cells as NA.
suppressPackageStartupMessages(library(haven))
data <- read_xpt(commandArgs(trailingOnly = TRUE)[1])
cat("dataset ", attr(data, "label"), " ", nrow(data), "\n", sep = "")
for (name in names(data)) {
  x <- data[[name]]
  format_sas <- attr(x, "format.sas")
  cat("column ", name, " | ", attr(x, "label"), " | ",
      if (is.null(format_sas)) "-" else format_sas, " | ", class(x)[1], "\n", sep = "")
  cells <- if (inherits(x, "Date")) {
    format(x, "%Y-%m-%d")
  } else if (inherits(x, "POSIXct")) {
    format(x, "%Y-%m-%dT%H:%M:%S", tz = "UTC")
  } else if (is.numeric(x)) {
    sprintf("%.17g", x)
  } else {
    x
  }
  cells[is.na(x)] <- "NA"
  cat(paste0("  ", cells), sep = "\n")
}
