# Runs the ADLB specification beside this script over its LB and ADSL inputs,
# saves the declared output into the folder `output/` beside it, and prints
# the run's summary. Run it with `scripts/run-example.sh`, or:
#   Rscript examples/adlb/run.R
library(quelt)

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- dirname(normalizePath(script))
specification <- charToRaw(enc2utf8(file.path(here, "adlb.yaml")))
version <- charToRaw(paste(R.version$major, R.version$minor, sep = "."))

answer_of <- function(answer) {
  if (!is.null(answer$error)) stop(answer$error$message, call. = FALSE)
  answer$value
}

# The package's host capabilities: they check a project's lock against the
# installed packages and bind its R functions (this specification has none).
capabilities <- quelt:::host_capabilities()

dir.create(file.path(here, "output"), showWarnings = FALSE)
run <- answer_of(quelt:::spec_run(specification, NULL, version, capabilities, NULL, FALSE, NULL))
if (answer_of(quelt:::run_status(run)) == "succeeded") {
  for (path in answer_of(quelt:::run_save(run))) cat("saved", path, "\n")
}
writeLines(answer_of(quelt:::run_summary(run)))
if (answer_of(quelt:::run_status(run)) != "succeeded") quit(status = 1)
