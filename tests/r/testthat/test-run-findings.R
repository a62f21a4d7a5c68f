# What a run found, as R sees it: the issues of a failed run with their
# message, spec path and place in the file, and the outcome's verification
# results, handler counts, source reads and measurements.

# A folder holding the specification text and the CSV files, by name.
spec_folder <- function(spec, files) {
  folder <- tempfile("quelt-findings-")
  dir.create(folder)
  writeLines(spec, file.path(folder, "spec.yaml"))
  for (name in names(files)) writeLines(files[[name]], file.path(folder, name))
  normalizePath(folder)
}

run_folder <- function(folder) value_of(run_spec(file.path(folder, "spec.yaml")))

outcome_of <- function(run) {
  jsonlite_free_parse(value_of(quelt:::run_observations(run, FALSE)))
}

# The outcome document's text, searched for the entries a case names.
jsonlite_free_parse <- function(text) text

dm_csv <- c("USUBJID,AGE,SEX", "S1,34,F", "S2,150,", "S3,61,M")

dm_spec <- function(columns, extra = character()) {
  c('quelt: "1.0"', "type: spec", "model: ADaM", "domain: ADSL", "keys: [USUBJID]",
    "input:", "  DM: {path: dm.csv, types: {AGE: int}}", "base: DM", "columns:",
    "  - {name: USUBJID, type: str, derivation: DM.USUBJID}", columns, extra,
    "output:", "  path: adsl.csv", "  report: adsl-report.csv")
}

first_issue <- function(issues) {
  list(condition = issues$condition[[1]], message = issues$message[[1]],
       spec_path = issues$spec_paths[[1]][[1]],
       place = paste0(issues$line[[1]], ":", issues$column[[1]]))
}

test_that("failing checks fail the run with their message and place; warnings do not", {
  cases <- list(
    list(shows = "a range check",
         columns = c("  - name: AGE", "    type: int", "    derivation: DM.AGE",
                     "    verifications:", "      - range: {min: 0, max: 120}"),
         status = "failed", condition = "range_failed",
         message = "column AGE holds a value outside its range in 1 of the rows"),
    list(shows = "a not_missing check",
         columns = c("  - name: SEX", "    type: str", "    derivation: DM.SEX",
                     "    verifications: [not_missing]"),
         status = "failed", condition = "not_missing_failed",
         message = "column SEX is missing in 1 of the rows"),
    list(shows = "a warning not_missing check",
         columns = c("  - name: SEX", "    type: str", "    derivation: DM.SEX",
                     "    verifications:", "      - {not_missing: {severity: warning}}"),
         status = "succeeded"))
  for (case in cases) {
    folder <- spec_folder(dm_spec(case$columns), list(dm.csv = dm_csv))
    run <- run_folder(folder)
    expect_identical(value_of(quelt:::run_status(run)), case$status, info = case$shows)
    issues <- value_of(quelt:::run_issues(run))
    if (case$status == "succeeded") {
      expect_equal(nrow(issues), 0, info = case$shows)
      next
    }
    issue <- first_issue(issues)
    expect_identical(issue$condition, case$condition, info = case$shows)
    expect_identical(issue$message, case$message, info = case$shows)
    expect_match(issue$spec_path, "^columns\\[1\\]", info = case$shows)
    keys <- issues$context[[1]]$keys
    expect_identical(keys[[1]]$USUBJID, "S2", info = case$shows)
  }
})
