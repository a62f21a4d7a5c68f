# Declared checks as R sees them: submission metadata checked whether or not
# an output reads its column, every declared check judged and reported when
# one fails, and messages that say what the user wrote wrong.

# Every issue as "condition | message | spec path | line:column".
issue_lines <- function(issues) {
  sprintf("%s | %s | %s | %s:%s", issues$condition, issues$message,
          vapply(issues$spec_paths, paste, "", collapse = ","), issues$line, issues$column)
}

check_lines <- function(folder) {
  check <- value_of(check_spec(file.path(folder, "spec.yaml")))
  issue_lines(value_of(quelt:::check_issues(check)))
}

dm_csv <- c("USUBJID,AGE,SEX", "S1,34,F", "S2,150,", "S3,61,MM")

# Lines 1-11 are fixed; the further columns start on line 12, the output
# section follows them.
dm_spec <- function(columns, root = character(), model = "SDTM", input = "DM",
                    output = "[USUBJID, AGE]") {
  c('quelt: "1.0"', "type: spec", paste0("model: ", model), "domain: VS", "keys: [USUBJID]",
    "input:", paste0("  ", input, ": {path: dm.csv, types: {AGE: int}}"), paste0("base: ", input),
    "columns:", paste0("  - {name: USUBJID, type: str, derivation: ", input, ".USUBJID}"),
    paste0("  - {name: AGE, type: int, derivation: ", input, ".AGE}"), columns, root,
    "output:", "  path: vs.csv", paste0("  columns: ", output))
}

# The SEX column of dm_spec, on lines 12-15, its submission section on line 15.
sex <- function(submission, derivation = "DM.SEX") {
  c("  - name: SEX", "    type: str", paste0("    derivation: ", derivation),
    paste0("    submission: ", submission))
}

test_that("a column with submission metadata is checked whether or not an output reads it", {
  not_output <- paste("submission_not_output_column | column SEX has submission metadata but is",
                      "not an output column | columns.SEX.submission | 15:5")
  cases <- list(
    list("a length that is no positive integer",
         sex("{length: 0, origins: [{type: Collected, source: Investigator}]}"),
         c(not_output,
           paste("submission_length_invalid | column SEX declares a length or significant_digits",
                 "that is not a positive integer | columns.SEX.submission.length | 15:18"))),
    list("an origin its derivation contradicts",
         sex("{origins: [{type: Predecessor, description: DM.AGE}]}"),
         c(not_output,
           paste("origin_contradicts_derivation | an origin of column SEX contradicts the",
                 "column's derivation (the derivation does not read DM.AGE from a declared input",
                 "of that name) | columns.SEX.submission | 15:5"))))
  for (case in cases) {
    folder <- spec_folder(dm_spec(case[[2]]), list(dm.csv = dm_csv))
    expect_identical(check_lines(folder), case[[3]], info = case[[1]])
    run <- value_of(run_spec(file.path(folder, "spec.yaml")))
    expect_identical(value_of(quelt:::run_status(run)), "failed", info = case[[1]])
    expect_identical(issue_lines(value_of(quelt:::run_issues(run))), case[[3]], info = case[[1]])
  }
})

test_that("a message says what the submission section lacks or how the derivation disagrees", {
  root <- paste("submission: {class: BASIC DATA STRUCTURE, label: Subjects,",
                "structure: One record per subject, repeating: false}")
  both <- "[USUBJID, AGE, SEX]"
  refuted <- "origin_contradicts_derivation | an origin of column SEX contradicts the column's derivation"
  cases <- list(
    list("an ADaM section without mandatory",
         dm_spec(sex("{core: Req, length: 2, origins: [{type: Predecessor, description: DM.SEX}]}"),
                 root, model = "ADaM", output = both),
         paste("core_mandatory_conflict | the submission section of column SEX declares no",
               "mandatory setting, which the ADaM model requires | columns.SEX.submission | 15:5")),
    list("a Collected origin without a source under SDTM",
         dm_spec(sex("{origins: [{type: Collected}]}"), output = both),
         paste("origin_source_not_admitted | the Collected origin of column SEX declares no source,",
               "which the SDTM model does not admit | columns.SEX.submission.origins[0] | 15:28")),
    list("a predecessor named DM read through an input named dm",
         dm_spec(sex("{origins: [{type: Predecessor, description: DM.SEX}]}", "dm.SEX"),
                 model = "ADaM", input = "dm", output = both),
         paste(refuted, "(the derivation does not read DM.SEX from a declared input of that name)",
               "| columns.SEX.submission | 15:5")),
    list("a predecessor with a where clause read without a filter",
         dm_spec(sex("{origins: [{type: Predecessor, description: DM.SEX where DM.AGE > 1}]}"),
                 model = "ADaM", output = both),
         paste(refuted, "(the origin describes DM.SEX with a where clause, but the derivation",
               "reads it without a filter) | columns.SEX.submission | 15:5")),
    list("a Predecessor origin on a literal",
         dm_spec(sex("{origins: [{type: Predecessor, description: DM.SEX}]}", "\"'F'\""),
                 model = "ADaM", output = both),
         paste(refuted, "(the derivation admits only the origin types Assigned, Collected,",
               "Not Available, Other, Protocol) | columns.SEX.submission | 15:5")),
    list("a predecessor description without a dataset",
         dm_spec(sex("{origins: [{type: Predecessor, description: SEX}]}"), model = "ADaM",
                 output = both),
         paste("origin_description_missing | the Predecessor origin of column SEX has a description",
               "that is not of the form DATASET.COLUMN, optionally followed by a where clause |",
               "columns.SEX.submission.origins[0].description | 15:48")))
  for (case in cases) {
    folder <- spec_folder(case[[2]], list(dm.csv = dm_csv))
    expect_identical(check_lines(folder), case[[3]], info = case[[1]])
    run <- value_of(run_spec(file.path(folder, "spec.yaml")))
    expect_identical(issue_lines(value_of(quelt:::run_issues(run))), case[[3]], info = case[[1]])
  }
})

test_that("a missing report lists every warning verification that needs it", {
  names <- sprintf("A_LONGER_COLUMN_NAME_%d", 1:8)
  columns <- unlist(lapply(names, function(name) {
    c(paste0("  - name: ", name), "    type: int", "    derivation: DM.AGE",
      "    verifications: [{not_missing: {severity: warning}}]")
  }))
  spec <- dm_spec(columns, model = "ADaM",
                  output = paste0("[", paste(c("USUBJID", "AGE", names), collapse = ", "), "]"))
  paths <- sprintf("columns.%s.verifications[0].not_missing", names)
  expect_identical(check_lines(spec_folder(spec, list(dm.csv = dm_csv))),
                   paste("missing_report | the warning verifications", paste(paths, collapse = ", "),
                         "need output.report, which is not declared | output.report | 44:1"))
})

ex_csv <- c("USUBJID,EXSEQ,EXDOSE", "S1,1,10", "S1,1,20", "S2,1,5")

# Lines 1-9 are fixed; the lookup's verification is on line 18, AGE's range
# on line 25 and the dataset verifications on lines 28-29.
checked_spec <- function(unique, range) {
  c('quelt: "1.0"', "type: spec", "model: ADaM", "domain: ADSL", "keys: [USUBJID]", "input:",
    "  DM: {path: dm.csv, types: {AGE: int}}", "  EX: {path: ex.csv, types: {EXSEQ: int, EXDOSE: int}}",
    "base: DM", "intermediates:", "  - id: FIRSTEX", "    dataset: EX", "    key: [USUBJID]",
    "    order_by: [EX.EXSEQ]", "    keep: first", "    derivations: {FDOSE: {type: int, derivation: EX.EXDOSE}}",
    "    verifications:", paste0("      - unique: ", unique), "columns:",
    "  - {name: USUBJID, type: str, derivation: DM.USUBJID}", "  - name: AGE", "    type: int",
    "    derivation: DM.AGE", "    verifications:", paste0("      - range: ", range),
    "  - {name: DOSE, type: int, derivation: FIRSTEX.FDOSE}", "verifications:",
    "  - row_count: {min: 5}", "  - assert: {require: AGE > 40}",
    "output: {path: adsl.csv, report: adsl-report.csv, columns: [USUBJID, AGE, DOSE]}")
}

test_that("every declared check is judged and reported when one of error severity fails", {
  lookup <- paste("duplicate_intermediate_records | the unique verification of intermediate",
                  "FIRSTEX finds USUBJID, EXSEQ repeated in EX |",
                  "intermediates.FIRSTEX.verifications[0].unique | 18:9")
  range <- paste("range_failed | column AGE holds a value outside its range in 1 of the rows |",
                 "columns.AGE.verifications[0].range | 25:9")
  dataset <- c(paste("row_count_failed | the row count is outside the bounds of",
                     "verifications[0].row_count in 1 of the counted groups |",
                     "verifications[0].row_count | 28:5"),
               paste("assert_failed | the assert predicate is not TRUE in 1 of the rows |",
                     "verifications[1].assert | 29:5"))
  paths <- c("intermediates.FIRSTEX.verifications[0].unique", "columns.AGE.verifications[0].range",
             "verifications[0].row_count", "verifications[1].assert")
  # A subject's row given twice folds into one row.
  repeated_subject <- c(dm_csv, "S3,61,MM")
  # unique | range | DM's rows | the run's issues | each check's outcome and severity
  cases <- list(
    list("[USUBJID, EXSEQ]", "{min: 0, max: 120}", dm_csv, c(lookup, range, dataset),
         c("violated error", "violated error", "violated error", "violated error")),
    list("[USUBJID, EXDOSE]", "{min: 0, max: 120}", dm_csv, c(range, dataset),
         c("held error", "violated error", "violated error", "violated error")),
    list("{columns: [USUBJID, EXSEQ], severity: warning}", "{min: 0, max: 200}", dm_csv,
         dataset, c("violated warning", "held error", "violated error", "violated error")),
    list("[USUBJID, EXDOSE]", "{min: 0, max: 200}", repeated_subject, dataset,
         c("held error", "held error", "violated error", "violated error")))
  for (case in cases) {
    spec <- checked_spec(case[[1]], case[[2]])
    folder <- spec_folder(spec, list(dm.csv = case[[3]], ex.csv = ex_csv))
    run <- value_of(run_spec(file.path(folder, "spec.yaml")))
    expect_identical(value_of(quelt:::run_status(run)), "failed", info = case[[1]])
    expect_identical(issue_lines(value_of(quelt:::run_issues(run))), case[[4]], info = case[[1]])
    results <- jsonlite::fromJSON(value_of(quelt:::run_observations(run, FALSE)),
                                  simplifyVector = FALSE)$verifications
    expect_identical(vapply(results, `[[`, "", "spec_path"), paths, info = case[[1]])
    report <- value_of(quelt:::run_report(run))
    checks <- report[report$KIND == "check", ]
    expect_identical(checks$SPEC_PATH, paths, info = case[[1]])
    expect_identical(paste(checks$OUTCOME, checks$SEVERITY), case[[5]], info = case[[1]])
  }
})

test_that("a project codelist failure is reported with every failing row's key", {
  folder <- spec_folder(character(), list(
    project.yaml = c("quelt: '1.0'", "type: project",
                     "study: {id: S1, name: One, description: Study one, protocol_name: P1}",
                     "codelists:", "  - codelists:",
                     paste("      - {id: SEX, name: Sex, data_type: text, extensible: false,",
                           "items: [{value: F, extended: false}, {value: M, extended: false}]}"),
                     "sdtm:", "  specs: [dm.yaml]",
                     "  standards: [{name: SDTMIG, version: '3.3', status: Final}]",
                     "  define: define.xml", "  transport: xpt"),
    dm.yaml = c('quelt: "1.0"', "type: spec", "model: SDTM", "domain: DM", "keys: [USUBJID]",
                "input:", "  src: raw.csv",
                paste("submission: {label: Demographics, class: SPECIAL PURPOSE,",
                      "structure: One record per subject, repeating: false}"),
                "columns:",
                paste("  - {name: USUBJID, type: str, label: Subject, derivation: src.USUBJID,",
                      "submission: {core: Req, length: 4, origins: [{type: Assigned, source: Sponsor}]}}"),
                paste("  - {name: SEX, type: str, label: Sex, derivation: src.SEX, submission:",
                      "{core: Req, length: 1, codelist: SEX, origins: [{type: Assigned, source: Sponsor}]}}"),
                "output: {path: dm.csv, columns: [USUBJID, SEX]}"),
    # The third row keeps its SEX checked although its key cell is missing.
    raw.csv = c("USUBJID,SEX", "S1,F", "S2,U", ",X", "S4,M")))
  run <- value_of(quelt:::project_run(raw_text(file.path(folder, "project.yaml")), NULL,
                                      raw_text("4.2.0"), capabilities, NULL, NULL))
  expect_identical(value_of(quelt:::project_run_status(run)), "failed")
  issues <- value_of(quelt:::project_run_member_issues(run, raw_text("DM")))
  expect_identical(issue_lines(issues), c(
    paste("allowed_values_failed | column SEX holds a value outside its allowed values |",
          "columns.SEX.submission.codelist | 11:96"),
    "missing_key | key column USUBJID is missing in 1 of the rows | keys[0] | 5:8"))
  expect_identical(as.character(issues$context[[1]]),
                   paste0('{"column":"SEX","failure_count":2,"keys":[{"USUBJID":"S2"},',
                          '{"USUBJID":null}],"values":["U","X"]}'))
})

test_that("a warning unique verification that finds repeats leaves a succeeded run its results", {
  spec <- checked_spec("{columns: [USUBJID, EXSEQ], severity: warning}", "{min: 0, max: 200}")
  spec <- spec[!spec %in% c("verifications:", "  - row_count: {min: 5}",
                            "  - assert: {require: AGE > 40}")]
  folder <- spec_folder(spec, list(dm.csv = dm_csv, ex.csv = ex_csv))
  run <- value_of(run_spec(file.path(folder, "spec.yaml")))
  expect_identical(value_of(quelt:::run_status(run)), "succeeded")
  expect_identical(nrow(value_of(quelt:::run_issues(run))), 0L)
  path <- "intermediates.FIRSTEX.verifications[0].unique"
  results <- jsonlite::fromJSON(value_of(quelt:::run_observations(run, FALSE)),
                                simplifyVector = FALSE)$verifications
  expect_identical(vapply(results, `[[`, "", "spec_path"), c(path, "columns.AGE.verifications[0].range"))
  expect_identical(results[[1]]$failure$offending_keys, list(list(EXSEQ = 1L, USUBJID = "S1")))
  report <- value_of(quelt:::run_report(run))
  checks <- report[report$KIND == "check", ]
  expect_identical(paste(checks$SPEC_PATH, checks$OUTCOME, checks$SEVERITY, checks$COUNT),
                   c(paste(path, "violated warning 1"),
                     "columns.AGE.verifications[0].range held error 0"))
})

test_that("a kept report is ASCII text, the data texts it holds escaped", {
  spec <- checked_spec("{columns: [USUBJID, EXSEQ], severity: warning}", "{min: 0, max: 200}")
  spec <- spec[!spec %in% c("verifications:", "  - row_count: {min: 5}",
                            "  - assert: {require: AGE > 40}")]
  folder <- spec_folder(spec)
  accented <- "S\u00e91"
  for (file in list(list("dm.csv", dm_csv), list("ex.csv", ex_csv))) {
    lines <- enc2utf8(gsub("S1", accented, file[[2]], fixed = TRUE))
    writeBin(charToRaw(paste0(paste(lines, collapse = "\n"), "\n")), file.path(folder, file[[1]]))
  }
  run <- value_of(run_spec(file.path(folder, "spec.yaml")))
  expect_identical(value_of(quelt:::run_status(run)), "succeeded")
  text <- value_of(quelt:::run_observations(run, FALSE))
  expect_true(all(charToRaw(text) < as.raw(0x80)))
  expect_true(grepl("S\\u00e91", text, fixed = TRUE))
  results <- jsonlite::fromJSON(text, simplifyVector = FALSE)$verifications
  expect_identical(results[[1]]$failure$offending_keys, list(list(EXSEQ = 1L, USUBJID = accented)))
})

test_that("an assert whose formula fails is the check's own failure, however it reads", {
  # Lines 1-16 are fixed; the assert is on line 18.
  spec <- function(require) {
    c('quelt: "1.0"', "type: spec", "model: ADaM", "domain: ADSL", "keys: [USUBJID]", "input:",
      "  DM: {path: dm.csv, types: {AGE: int}}", "  EX: {path: ex.csv, types: {EXSEQ: int, EXDOSE: int}}",
      "base: DM", "intermediates:",
      "  - {id: FIRSTEX, dataset: EX, key: [USUBJID], order_by: [EX.EXSEQ], keep: first}",
      "columns:", "  - {name: USUBJID, type: str, derivation: DM.USUBJID}",
      "  - {name: AGE, type: int, derivation: DM.AGE, verifications: [{range: {min: 0, max: 200}}]}",
      "  - {name: DOSE, type: int, derivation: FIRSTEX.EXDOSE}", "verifications:",
      "  - row_count: {min: 1}", paste0('  - assert: {require: "', require, '"}'),
      "output: {path: adsl.csv, report: adsl-report.csv, columns: [USUBJID, AGE, DOSE]}")
  }
  big <- "4611686018427387904"
  # The formula | the value it overflows with at the first row
  cases <- list(list(paste("AGE *", big, "> 1"), "156797324626531188736"),
                list(paste("FIRSTEX.EXDOSE *", big, "> 1"), "46116860184273879040"))
  for (case in cases) {
    folder <- spec_folder(spec(case[[1]]), list(dm.csv = dm_csv, ex.csv = ex_csv))
    run <- value_of(run_spec(file.path(folder, "spec.yaml")))
    expect_identical(value_of(quelt:::run_status(run)), "failed", info = case[[1]])
    issues <- value_of(quelt:::run_issues(run))
    expect_identical(issue_lines(issues),
                     paste("integer_overflow |", case[[2]], "is outside the int range",
                           "-9223372036854775808 to 9223372036854775807 |",
                           "verifications[1].assert.require | 18:14"), info = case[[1]])
    context <- jsonlite::fromJSON(issues$context[[1]], bigint_as_char = TRUE)
    expect_identical(sort(names(context)), c("expr", "maximum", "minimum", "value"), info = case[[1]])
    # The checks judged before the failing one keep their results.
    report <- value_of(quelt:::run_report(run))
    checks <- report[report$KIND == "check", ]
    expect_identical(paste(checks$SPEC_PATH, checks$OUTCOME),
                     c("columns.AGE.verifications[0].range held", "verifications[0].row_count held"),
                     info = case[[1]])
  }
})
