# Runs one testthat file against the installed quelt package in this fresh
# R session; CTest runs each file as its own test. The file's helpers come
# from its folder.
args <- commandArgs(trailingOnly = TRUE)
result <- testthat::test_file(args[[1]], reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                              stop_on_failure = TRUE)
invisible(result)
