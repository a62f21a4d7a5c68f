# Replays generated cases through the R routines: property (a) no internal or
# engine refusal for a form, (b) every issue placed, and the R answer agrees
# with the facade's (admitted, ran).
suppressMessages(library(quelt))
raw_text <- function(text) charToRaw(enc2utf8(text))
invisible(quelt:::interface_handshake(list(version = 1L, required = character(), optional = character())))
idle <- function(...) list(code = 0L, value = NULL)
caps <- list(idle, idle, idle)
args <- commandArgs(TRUE)
root <- args[[1]]
folders <- list.dirs(root, recursive = FALSE)
cases <- 0; admitted <- 0; ran <- 0; held <- 0; faults <- character()
bad_issue <- function(tbl, where) {
  out <- character()
  if (is.null(tbl) || nrow(tbl) == 0) return(out)
  for (i in seq_len(nrow(tbl))) {
    c <- tbl$condition[[i]]; m <- tbl$message[[i]]
    if (c %in% c("internal", "engine_rejected") || grepl("internal host boundary failure", m, fixed = TRUE))
      out <- c(out, paste0("(a) ", where, ": ", c, " ", m))
    if (length(tbl$spec_paths[[i]]) == 0 || is.na(tbl$file[[i]]) || is.na(tbl$line[[i]]) || is.na(tbl$column[[i]]))
      out <- c(out, paste0("(b) ", where, " unplaced: ", c, " ", m))
  }
  out
}
for (folder in folders) {
  cases <- cases + 1
  facade <- scan(file.path(folder, "facade.txt"), quiet = TRUE)
  p <- normalizePath(file.path(folder, "spec.yaml"))
  found <- character()
  ck <- quelt:::spec_check(raw_text(p), NULL, NULL, raw_text("4.2.0"), NULL)
  if (!is.null(ck$error)) { found <- c(found, paste("(a) check error:", ck$error$message)) } else {
    st <- quelt:::check_status(ck$value)$value
    issues <- quelt:::check_issues(ck$value)$value
    found <- c(found, bad_issue(issues, "check"))
    ok <- is.null(issues) || nrow(issues) == 0
    if (ok != (facade[[1]] == 1)) found <- c(found, paste("check disagrees with the facade:", st))
    if (ok) {
      admitted <- admitted + 1
      r <- quelt:::spec_run(raw_text(p), NULL, raw_text("4.2.0"), caps, NULL, FALSE, NULL)
      if (!is.null(r$error)) { found <- c(found, paste("(a) run error:", r$error$message)) } else {
        rs <- quelt:::run_status(r$value)$value
        found <- c(found, bad_issue(quelt:::run_issues(r$value)$value, "run"))
        succeeded <- identical(rs, "succeeded") || identical(rs, "succeeded_with_warnings")
        if (succeeded) ran <- ran + 1
        if (succeeded != (facade[[2]] == 1)) found <- c(found, paste("run disagrees with the facade:", rs))
      }
    }
  }
  if (length(found) == 0) held <- held + 1 else faults <- c(faults, paste(basename(folder), found[[1]]))
}
cat(sprintf("R sample: %d cases, %d admitted, %d ran, %d held every property\n", cases, admitted, ran, held))
if (length(faults)) cat(faults, sep = "\n")
