# What the check and the run answer for a specification whose mistake shows
# only once its files are read, composed or written: the catalogued finding
# at the spec path, file, line and column where the mistake is written, never
# a bare engine refusal or an internal fault. One folder per case.

# A fresh folder holding spec.yaml, the named files and the named links
# (each to a file or folder of the folder).
entry_folder <- function(spec, files = list(), links = list()) {
  folder <- tempfile("quelt-entry-")
  dir.create(folder)
  writeLines(spec, file.path(folder, "spec.yaml"))
  for (name in names(files)) writeLines(files[[name]], file.path(folder, name))
  for (name in names(links)) file.symlink(file.path(folder, links[[name]]), file.path(folder, name))
  normalizePath(folder)
}

# Every issue as "condition | message | spec paths | file | line:column".
issue_lines <- function(issues) {
  sprintf("%s | %s | %s | %s | %s:%s", issues$condition, issues$message,
          vapply(issues$spec_paths, paste, "", collapse = ","), basename(issues$file),
          issues$line, issues$column)
}

check_lines <- function(folder) {
  check <- value_of(check_spec(file.path(folder, "spec.yaml")))
  issue_lines(value_of(quelt:::check_issues(check)))
}
run_lines <- function(folder, stream = FALSE) {
  run <- value_of(run_spec(file.path(folder, "spec.yaml"), stream = stream))
  expect_identical(value_of(quelt:::run_status(run)), "failed")
  issue_lines(value_of(quelt:::run_issues(run)))
}

# Lines 1-4 are fixed; the rest of the specification follows.
header <- c('quelt: "1.0"', "type: spec")
adsl <- c("model: ADaM", "domain: ADSL", "keys: [USUBJID]", "input:",
          "  DM: {path: dm.csv, types: {AGE: int}}", "columns:",
          "  - {name: USUBJID, type: str, derivation: DM.USUBJID}",
          "  - {name: AGE, type: int, label: Age, derivation: DM.AGE}",
          "output:", "  path: adsl.csv", "  columns: [USUBJID, AGE]")
dm_csv <- c("USUBJID,AGE", "S1,34", "S2,61")

test_that("an output column that is not declared fails every run with the check's finding", {
  spec <- c(header, "model: ADaM", "domain: ADSL", "keys: [USUBJID]", "input:",
            "  A: a.csv", "  B: {path: b.csv, key: [USUBJID]}", "base: A", "columns:",
            "  - {name: USUBJID, type: str, derivation: A.USUBJID}",
            "  - {name: X, type: str, derivation: B.Y}",
            "output:", "  path: o.csv", "  columns: [USUBJID, X, NOPE]")
  folder <- entry_folder(spec, list(a.csv = c("USUBJID,X", "S1,a"), b.csv = c("USUBJID,Y", "S1,c"),
                                    project.yaml = c('quelt: "1.0"', "type: project",
                                                     "adam: {specs: [spec.yaml]}")))
  expected <- "undeclared_column | NOPE is not a declared column | output.columns[2] | spec.yaml | 15:25"
  expect_identical(check_lines(folder), expected)
  expect_identical(run_lines(folder), expected)
  expect_identical(run_lines(folder, stream = TRUE), expected)
  project <- value_of(quelt:::project_run(raw_text(file.path(folder, "project.yaml")), NULL,
                                          raw_text("4.2.0"), capabilities, NULL, NULL))
  expect_identical(issue_lines(value_of(quelt:::project_run_issues(project))), expected)
})

test_that("a clear that cannot be cleared is refused at its item", {
  cases <- list(
    list("[columns, output.relative_to]",
         c("invalid_clear | field columns cannot be cleared | clear[0] | spec.yaml | 4:9",
           "invalid_clear | field relative_to cannot be cleared | clear[1] | spec.yaml | 4:18")),
    list("[columns.AGE]", "invalid_clear | field AGE cannot be cleared | clear[0] | spec.yaml | 4:9"))
  for (case in cases) {
    folder <- entry_folder(c(header, "parent: base.yaml", paste0("clear: ", case[[1]])),
                           list(base.yaml = c(header, adsl), dm.csv = dm_csv))
    expect_identical(check_lines(folder), case[[2]], info = case[[1]])
    expect_identical(run_lines(folder), case[[2]], info = case[[1]])
  }
})

test_that("a parent or fragment that cannot be read is reported where it is named or written", {
  no_yaml <- paste("invalid_yaml | the file is not valid YAML: while parsing a flow sequence,",
                   "did not find expected ',' or ']' | $")
  # Each case: what it shows, the entry, its further files and links, the issue.
  cases <- list(
    list("a parent that is no YAML", c(header, "parent: p.yaml"),
         list(p.yaml = c(header, "domain: [ADSL")), list(), paste(no_yaml, "| p.yaml | 4:1")),
    list("a fragment that is no YAML", c(header, adsl, "include: [f.yaml]"),
         list(f.yaml = c(header, "label: [x")), list(), paste(no_yaml, "| f.yaml | 4:1")),
    list("a parent with a backslash", c(header, "parent: 'sub\\real.yaml'"), list(), list(),
         paste("resource_path_not_normalized | sub\\real.yaml is not a normalized relative path",
               "| parent | spec.yaml | 3:1")),
    list("a parent with an empty segment", c(header, "parent: sub//real.yaml"), list(), list(),
         paste("resource_path_not_normalized | sub//real.yaml is not a normalized relative path",
               "| parent | spec.yaml | 3:1")),
    list("a parent on a drive", c(header, "parent: 'C:/real.yaml'"), list(), list(),
         "resource_path_uri_scheme | C:/real.yaml is a URI, not a file path | parent | spec.yaml | 3:1"),
    list("a parent that is a link", c(header, "parent: link.yaml"), list(),
         list(link.yaml = "real.yaml"),
         "resource_path_symlink | link.yaml is a symbolic link | parent | spec.yaml | 3:1"))
  for (case in cases) {
    folder <- entry_folder(case[[2]], c(list(real.yaml = c(header, adsl), dm.csv = dm_csv), case[[3]]),
                           case[[4]])
    expect_identical(check_lines(folder), case[[5]], info = case[[1]])
    expect_identical(run_lines(folder), case[[5]], info = case[[1]])
  }
})
