# A fresh copy of a fixture folder in a temporary directory, so that a save
# writes beside its own copy of the specification.
fixture_folder <- function(name = "r_routines") {
  from <- file.path(Sys.getenv("QUELT_SOURCE_DIR"), "tests", "fixtures", name)
  to <- tempfile("quelt-")
  dir.create(to)
  file.copy(list.files(from, full.names = TRUE), to, recursive = TRUE)
  normalizePath(to)
}

# The three host capabilities, answering a value whenever called.
idle <- function(...) list(code = 0L, value = NULL)
capabilities <- list(idle, idle, idle)

run_spec <- function(path, stream = FALSE, plans = NULL, progress = NULL) {
  quelt:::spec_run(raw_text(path), NULL, raw_text("4.2.0"), capabilities, plans, stream, progress)
}
check_spec <- function(path, parent = NULL, progress = NULL) {
  quelt:::spec_check(raw_text(path), NULL, if (is.null(parent)) NULL else raw_text(parent),
                     raw_text("4.2.0"), progress)
}

# The answer's value; its error message as a test failure.
value_of <- function(answer) {
  if (!is.null(answer$error)) stop("routine failed: ", answer$error$message)
  answer$value
}
message_of <- function(answer) {
  expect_null(answer$value)
  answer$error$message
}

# The lab fixture's output computed in R from its input.
lab_expected <- function(folder) {
  lb <- read.csv(file.path(folder, "lb.csv"), stringsAsFactors = FALSE)
  data.frame(USUBJID = lb$USUBJID, PARAMCD = lb$PARAMCD, LBSEQ = lb$LBSEQ, AVAL = lb$AVAL,
             DOUBLED = lb$AVAL * 2, stringsAsFactors = FALSE)
}

# A handle as R gets it back from a saved object.
restored <- function(object) {
  path <- tempfile(fileext = ".rds")
  saveRDS(object, path)
  readRDS(path)
}

# A fresh folder holding spec.yaml, the named files and the named links
# (each to an absolute path, or to a file or folder of the folder).
spec_folder <- function(spec, files = list(), links = list()) {
  folder <- tempfile("quelt-spec-")
  dir.create(folder)
  writeLines(spec, file.path(folder, "spec.yaml"))
  for (name in names(files)) writeLines(files[[name]], file.path(folder, name))
  for (name in names(links)) {
    target <- links[[name]]
    if (!startsWith(target, "/")) target <- file.path(normalizePath(folder), target)
    file.symlink(target, file.path(folder, name))
  }
  normalizePath(folder)
}
