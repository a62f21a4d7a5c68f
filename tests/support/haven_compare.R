# Reads pairs of SAS transport files with haven and compares each pair
# column by column: names, the attributes haven gives (label, format.sas),
# missing cells, numeric values bit for bit and texts byte for byte. Prints
# one line per pair: "same <rows>x<columns>" or the differences joined by
# "; ".
suppressPackageStartupMessages(library(haven))
compare_pair <- function(first, second) {
a <- read_xpt(first)
b <- read_xpt(second)
out <- character()
if (!identical(attr(a, "label"), attr(b, "label"))) out <- c(out, "dataset labels differ")
if (!identical(names(a), names(b))) {
  out <- c(out, paste("names:", paste(names(a), collapse = ","), "|", paste(names(b), collapse = ",")))
} else if (nrow(a) != nrow(b)) {
  out <- c(out, paste("rows:", nrow(a), nrow(b)))
} else {
  for (name in names(a)) {
    x <- a[[name]]
    y <- b[[name]]
    ax <- attributes(x)
    ay <- attributes(y)
    if (!identical(ax, ay)) {
      out <- c(out, paste0(name, " attributes: ", paste(deparse(ax), collapse = ""), " | ",
                           paste(deparse(ay), collapse = "")))
      next
    }
    nx <- is.na(x)
    ny <- is.na(y)
    if (!identical(nx, ny)) {
      out <- c(out, paste0(name, " missing cells differ at row ", which(nx != ny)[1]))
      next
    }
    vx <- unclass(x)[!nx]
    vy <- unclass(y)[!ny]
    attributes(vx) <- NULL
    attributes(vy) <- NULL
    same <- if (is.numeric(vx)) {
      identical(writeBin(as.double(vx), raw()), writeBin(as.double(vy), raw()))
    } else {
      identical(vx, vy)
    }
    if (!same) out <- c(out, paste0(name, " values differ"))
  }
}
if (length(out) == 0) paste0("same ", nrow(a), "x", ncol(a)) else paste(out, collapse = "; ")
}
args <- commandArgs(trailingOnly = TRUE)
for (i in seq(1, length(args), by = 2)) cat(compare_pair(args[i], args[i + 1]), "\n", sep = "")
