# Prints, for every ODM XML file under a folder, the md5 of the data frame
# `read_odm` answers (or its error message), one line a file, so that two
# builds' readings of a corpus can be compared line by line:
#
#   R_LIBS=<build>/r-library Rscript --vanilla bench/odm_corpus_digests.R ../shared/testdata/odm
args <- commandArgs(trailingOnly = TRUE)
library(quelt)
files <- sort(list.files(args[[1]], pattern = "[.]xml$", recursive = TRUE, full.names = TRUE))
for (file in files) {
  answer <- quelt:::read_odm(charToRaw(enc2utf8(normalizePath(file))), NULL, 1, 2^40, 256)
  outcome <- if (is.null(answer$error)) {
    digest_file <- tempfile()
    saveRDS(answer$value, digest_file, compress = FALSE)
    sprintf("%d rows, md5 %s", nrow(answer$value), unname(tools::md5sum(digest_file)))
  } else {
    paste("error:", answer$error$message)
  }
  cat(sprintf("%s: %s\n", sub(paste0("^", args[[1]], "/?"), "", file), outcome))
}
