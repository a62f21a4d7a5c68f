# What a run found, as R sees it: each issue's kind, message, spec path and
# place in the file, and the outcome's verification results, handler counts,
# source reads and measurements. One specification per case.

outcome_document <- function(run, measurements = FALSE) {
  jsonlite::fromJSON(value_of(quelt:::run_observations(run, measurements)), simplifyVector = FALSE)
}

# The first issue as "condition | message | spec path | line:column".
issue_line <- function(issues) {
  sprintf("%s | %s | %s | %s:%s", issues$condition[[1]], issues$message[[1]],
          paste(issues$spec_paths[[1]], collapse = ","), issues$line[[1]], issues$column[[1]])
}

dm_csv <- c("USUBJID,AGE,SEX", "S1,34,F", "S2,150,", "S3,61,MM")

# Lines 1-10 are fixed; the columns start on line 11.
dm_spec <- function(columns, dataset = character(), model = "ADaM", domain = "ADSL") {
  c('quelt: "1.0"', "type: spec", paste0("model: ", model), paste0("domain: ", domain),
    "keys: [USUBJID]", "input:", "  DM: {path: dm.csv, types: {AGE: int}}", "base: DM",
    "columns:", "  - {name: USUBJID, type: str, derivation: DM.USUBJID}", columns, dataset,
    "output:", "  path: adsl.csv", "  report: adsl-report.csv", "  columns: [USUBJID, AGE, SEX]")
}
age <- "  - {name: AGE, type: int, derivation: DM.AGE}"
sex <- "  - {name: SEX, type: str, derivation: DM.SEX}"

lb_csv <- c("USUBJID,PARAMCD,LBSEQ,AVAL,ADT", "S1,HGB,1,10,2021-01-01", "S1,HGB,2,11,2021-01-01",
            "S2,HGB,1,12,2021-01-01", "S4,HGB,1,9,2021-01-02")
sl_csv <- c("USUBJID,ARM,TRTSDT", "S1,A,2021-01-03", "S2,B,2021-01-03", "S3,A,2021-01-03")

# Lines 1-13 are fixed; the further columns start on line 14.
lab_spec <- function(columns, out, keys = "[USUBJID, PARAMCD, LBSEQ]") {
  c('quelt: "1.0"', "type: spec", "model: ADaM", "domain: ADLB", paste0("keys: ", keys),
    "input:", "  LB: {path: lb.csv, types: {LBSEQ: int, AVAL: float, ADT: date}}",
    "  SL: {path: sl.csv, key: [USUBJID], types: {TRTSDT: date}}", "base: LB", "columns:",
    "  - {name: USUBJID, type: str, derivation: LB.USUBJID}",
    "  - {name: PARAMCD, type: str, derivation: LB.PARAMCD}",
    "  - {name: LBSEQ, type: int, derivation: LB.LBSEQ}", columns,
    "output:", "  path: adlb.csv", "  report: adlb-report.csv",
    paste0("  columns: [", paste(c("USUBJID", "PARAMCD", "LBSEQ", out), collapse = ", "), "]"))
}

test_that("a failed run's first issue has its kind, message, spec path and place", {
  cases <- list(
    list("a failing range check",
         dm_spec(c("  - name: AGE", "    type: int", "    derivation: DM.AGE",
                   "    verifications:", "      - range: {min: 0, max: 120}", sex)),
         list(dm.csv = dm_csv),
         paste("range_failed | column AGE holds a value outside its range in 1 of the rows",
               "| columns.AGE.verifications[0].range | 15:9"), "S2"),
    list("a failing not_missing check",
         dm_spec(c(age, "  - name: SEX", "    type: str", "    derivation: DM.SEX",
                   "    verifications: [not_missing]")),
         list(dm.csv = dm_csv),
         paste("not_missing_failed | column SEX is missing in 1 of the rows",
               "| columns.SEX.verifications[0].not_missing | 15:21"), "S2"),
    list("a row count outside its bounds",
         dm_spec(c(age, sex), c("verifications:", "  - row_count: {min: 5}")),
         list(dm.csv = dm_csv),
         paste("row_count_failed | the row count is outside the bounds of",
               "verifications[0].row_count in 1 of the counted groups",
               "| verifications[0].row_count | 14:5"), NULL),
    list("a date column that holds other text, from submission metadata",
         dm_spec(c(age, "  - name: SEX", "    type: str", "    derivation: DM.SEX",
                   paste0("    submission: {data_type: date, origins: [{type: Collected, ",
                          "source: Investigator}]}")), model = "SDTM", domain = "VS"),
         list(dm.csv = dm_csv),
         paste("data_type_failed | column SEX holds a value that is not ISO 8601 date text",
               "in 2 of the rows | columns.SEX.submission.data_type | 15:18"), "S1"),
    list("a text longer than its submission length",
         dm_spec(c(age, "  - name: SEX", "    type: str", "    derivation: DM.SEX",
                   "    submission: {length: 1, origins: [{type: Collected, source: Investigator}]}"),
                 model = "SDTM", domain = "VS"),
         list(dm.csv = dm_csv),
         paste("length_failed | column SEX holds a value longer than 1 characters in 1 of the rows",
               "| columns.SEX.verifications.max_length | 12:5"), "S3"),
    list("a value-level entry that selects no row",
         dm_spec(c(age, "  - name: SEX", "    type: str", "    derivation: DM.SEX", "    submission:",
                   "      origins: [{type: Collected, source: Investigator}]", "      value_level:",
                   "        - {id: OLD, where: {USUBJID: [S9]}, length: 4}"),
                 model = "SDTM", domain = "VS"),
         list(dm.csv = dm_csv),
         paste("value_level_unmatched | value-level entry OLD of column SEX selects no row",
               "| columns.SEX.submission.value_level.OLD | 18:11"), NULL),
    list("rows of one key that read different values",
         lab_spec("  - {name: AVAL, type: float, derivation: LB.AVAL}", "AVAL",
                  keys = "[USUBJID, PARAMCD]"),
         list(lb.csv = lb_csv, sl.csv = sl_csv),
         paste("multiple_values_per_key | LBSEQ gives 2 different values for one row",
               "| columns.LBSEQ.derivation | 13:30"), "S1"),
    list("a required match that a subject lacks",
         lab_spec(c("  - name: ARM", "    type: str",
                    "    derivation: {source: {variable: SL.ARM, require_match: true}}"), "ARM"),
         list(lb.csv = lb_csv, sl.csv = sl_csv),
         paste("unmatched_key | lookup intermediate(SL) finds no record in SL, and",
               "require_match is true | columns.ARM.derivation | 16:5"), "S4"),
    list("a lookup that finds two records",
         lab_spec("  - {name: ARM, type: str, derivation: SL.ARM}", "ARM"),
         list(lb.csv = lb_csv, sl.csv = c(sl_csv, "S1,B,2021-01-04")),
         paste("multiple_matches | lookup intermediate(SL) finds 2 matching records in SL and",
               "has no rule to choose one | columns.ARM.derivation | 14:28"), "S1"),
    list("a baseline tied between two rows",
         lab_spec(c("  - {name: AVAL, type: float, derivation: LB.AVAL}",
                    "  - {name: ADT, type: date, derivation: LB.ADT}",
                    "  - {name: TRTSDT, type: date, derivation: SL.TRTSDT}",
                    "  - name: ABLFL", "    type: str", "    derivation:",
                    "      baseline_flag:", "        date: ADT", "        reference: TRTSDT",
                    "        source: AVAL",
                    "        window: {group_by: [USUBJID, PARAMCD], order_by: [ADT]}"), "ABLFL"),
         list(lb.csv = lb_csv, sl.csv = sl_csv),
         paste("ambiguous_baseline | baseline_flag for ABLFL cannot choose between 2 eligible",
               "rows tied on 2021-01-01 | columns.ABLFL.derivation | 19:5"), "S1"),
    list("an expression missing an operand, in a plain scalar",
         dm_spec(c(age, "  - name: SEX", "    type: str", '    derivation: "AGE + * 2"')),
         list(dm.csv = dm_csv),
         paste("invalid_expression | AGE + * 2 does not follow the expression grammar:",
               "expected an operand | columns.SEX.derivation | 14:24"), NULL),
    list("an invalid date literal, in a block scalar",
         dm_spec(c(age, "  - name: SEX", "    type: date", "    derivation: |",
                   "      DATE '2021-02-30'")),
         list(dm.csv = dm_csv),
         paste("invalid_expression | DATE '2021-02-30'\n does not follow the expression grammar:",
               "invalid date literal | columns.SEX.derivation | 15:12"), NULL),
    list("a YAML indentation error",
         c(dm_spec(c(age, sex))[1:12], "   bad: [1"),
         list(dm.csv = dm_csv),
         paste("invalid_yaml | the file is not valid YAML: while parsing a block collection,",
               "did not find expected '-' indicator | $ | 13:4"), NULL))
  for (case in cases) {
    folder <- spec_folder(case[[2]], case[[3]])
    run <- value_of(run_spec(file.path(folder, "spec.yaml")))
    expect_identical(value_of(quelt:::run_status(run)), "failed", info = case[[1]])
    issues <- value_of(quelt:::run_issues(run))
    expect_identical(issue_line(issues), case[[4]], info = case[[1]])
    expect_identical(basename(issues$file[[1]]), "spec.yaml", info = case[[1]])
    expect_false(any(issues$condition %in% c("engine_rejected", "internal")), info = case[[1]])
    if (!is.null(case[[5]])) {
      expect_match(issues$context[[1]], paste0('"USUBJID":"', case[[5]], '"'), fixed = TRUE,
                   info = case[[1]])
    }
  }
})

test_that("a check answers an expression's and a document's faults where they lie", {
  cases <- list(
    list(dm_spec(c(age, "  - name: SEX", "    type: str", '    derivation: "AGE + * 2"')),
         paste("invalid_expression | AGE + * 2 does not follow the expression grammar:",
               "expected an operand | columns.SEX.derivation | 14:24")),
    list(c(dm_spec(c(age, sex))[1:12], "   bad: [1"),
         paste("invalid_yaml | the file is not valid YAML: while parsing a block collection,",
               "did not find expected '-' indicator | $ | 13:4")))
  for (case in cases) {
    folder <- spec_folder(case[[1]], list(dm.csv = dm_csv))
    check <- value_of(check_spec(file.path(folder, "spec.yaml")))
    expect_identical(value_of(quelt:::check_status(check)), "failed")
    expect_identical(issue_line(value_of(quelt:::check_issues(check))), case[[2]])
  }
})

test_that("the outcome holds every verification result, passing and failing, and warnings fail nothing", {
  folder <- spec_folder(
    dm_spec(c("  - name: AGE", "    type: int", "    derivation: DM.AGE",
              "    verifications:", "      - {range: {min: 0, max: 200, id: agecheck}}",
              "  - name: SEX", "    type: str", "    derivation: DM.SEX",
              "    verifications:", "      - {not_missing: {severity: warning}}")),
    list(dm.csv = dm_csv))
  run <- value_of(run_spec(file.path(folder, "spec.yaml")))
  expect_identical(value_of(quelt:::run_status(run)), "succeeded")
  expect_equal(nrow(value_of(quelt:::run_issues(run))), 0)
  outcome <- outcome_document(run)
  results <- outcome$verifications
  expect_identical(vapply(results, `[[`, "", "spec_path"),
                   c("columns.AGE.verifications[0].range",
                     "columns.SEX.verifications[0].not_missing"))
  expect_identical(results[[1]]$verification_id, "agecheck")
  expect_null(results[[1]]$failure)
  expect_identical(results[[2]]$severity, "warning")
  expect_identical(results[[2]]$failure$offending_keys, list(list(USUBJID = "S2")))
  expect_identical(results[[2]]$failure$context$column, "SEX")
  # Every read input is listed with its declared path.
  reads <- outcome$source_reads
  expect_identical(vapply(reads, `[[`, "", "path"), "dm.csv")
  expect_identical(reads[[1]]$outcome, "captured")
  # The run report lists both checks with their outcome and the failing keys.
  report <- value_of(quelt:::run_report(run))
  checks <- report[report$KIND == "check", ]
  expect_identical(checks$OUTCOME, c("held", "violated"))
  expect_identical(checks$SEVERITY, c("error", "warning"))
  expect_identical(checks$KEYS[[2]], '[{"USUBJID":"S2"}]')
})

test_that("a failing verification derived from submission metadata is among the results", {
  folder <- spec_folder(
    dm_spec(c(age, "  - name: SEX", "    type: str", "    derivation: DM.SEX", "    submission:",
              "      origins: [{type: Collected, source: Investigator}]", "      value_level:",
              "        - {id: OLD, where: {USUBJID: [S9]}}"), model = "SDTM", domain = "VS"),
    list(dm.csv = dm_csv))
  run <- value_of(run_spec(file.path(folder, "spec.yaml")))
  results <- outcome_document(run)$verifications
  unmatched <- Filter(function(result) !is.null(result$failure), results)
  expect_length(unmatched, 1)
  expect_identical(unmatched[[1]]$spec_path, "columns.SEX.submission.value_level.OLD")
  expect_identical(unmatched[[1]]$target, "SEX")
  expect_identical(unmatched[[1]]$failure$context$entry, "OLD")
  report <- value_of(quelt:::run_report(run))
  violated <- report[report$KIND == "check" & report$OUTCOME == "violated", ]
  expect_identical(violated$SPEC_PATH, "columns.SEX.submission.value_level.OLD")
  expect_identical(violated$CONDITION, "value_level_unmatched")
})

test_that("a derivation nested past a depth limit is reported as that limit", {
  # A level of case operations is three YAML levels: the steps the schema
  # walks take on one node do not count, so only the YAML limit is reached.
  derivation <- '{flag: "AGE > 2"}'
  for (level in seq_len(20)) {
    derivation <- sprintf("{case: [{when: AGE > 1, then: %s}]}", derivation)
  }
  folder <- spec_folder(
    dm_spec(c(age, paste0("  - {name: SEX, type: str, derivation: ", derivation, "}"))),
    list(dm.csv = dm_csv))
  check <- value_of(check_spec(file.path(folder, "spec.yaml")))
  run <- value_of(run_spec(file.path(folder, "spec.yaml")))
  for (issues in list(value_of(quelt:::check_issues(check)), value_of(quelt:::run_issues(run)))) {
    expect_equal(nrow(issues), 1)
    context <- jsonlite::fromJSON(issues$context[[1]])
    expect_identical(context[c("code", "phase", "resource", "limit")],
                     list(code = "resource_limit", phase = "yaml_decode",
                          resource = "yaml_depth", limit = 64L))
  }
})

test_that("the outcome counts each handler's outcome under its read's spec path", {
  folder <- spec_folder(lab_spec("  - {name: ARM, type: str, derivation: SL.ARM}", "ARM"),
                        list(lb.csv = lb_csv, sl.csv = sl_csv))
  run <- value_of(run_spec(file.path(folder, "spec.yaml")))
  expect_identical(value_of(quelt:::run_status(run)), "succeeded")
  counts <- outcome_document(run)$handler_counts
  expect_identical(counts, list(list(count = 1L, handler = "absent",
                                     spec_path = "columns.ARM.derivation.source")))
  expect_identical(vapply(outcome_document(run)$source_reads, `[[`, "", "path"),
                   c("lb.csv", "sl.csv"))
})

test_that("the measurements count project-function calls, partitions and the output stage", {
  folder <- fixture_folder("r_function_project")
  caps <- list(
    function(versions, calls) list(0L, list()),
    function(call, parameters) list(0L, function(arguments) list(0L, arguments$x * 10)),
    function(condition) list(charToRaw(class(condition)[1]), charToRaw(conditionMessage(condition))))
  run <- value_of(quelt:::spec_run(raw_text(file.path(folder, "spec.yaml")),
                                   raw_text(file.path(folder, "project.yaml")), raw_text("4.2.0"),
                                   caps, NULL, FALSE, NULL))
  expect_identical(value_of(quelt:::run_status(run)), "succeeded")
  measurements <- outcome_document(run, TRUE)$measurements
  calls <- measurements$function_calls
  by_stage <- setNames(lapply(calls, function(entry) c(entry$entered, entry$succeeded)),
                       vapply(calls, `[[`, "", "stage"))
  # Two test cases at activation, then the three rows with an argument.
  expect_identical(by_stage$activation, c(2L, 2L))
  expect_identical(by_stage$execution_derivation, c(3L, 3L))
  expect_identical(measurements$partitions$strategy, "whole_table")
  # The output is prepared after the last execution stage, in a stage of its own.
  stages <- measurements$stages
  phases <- vapply(stages, `[[`, "", "phase")
  output <- stages[[which(phases == "output_preparation")]]
  verification <- stages[[which(phases == "verification")]]
  expect_gte(output$entered_ns, verification$completed_ns)
  expect_gt(output$completed_ns, output$entered_ns)
})

test_that("a project save's issues name the member they came from", {
  from <- file.path(Sys.getenv("QUELT_SOURCE_DIR"), "tests", "fixtures", "r_project")
  folder <- tempfile("quelt-project-")
  dir.create(folder)
  file.copy(list.files(from, full.names = TRUE), folder, recursive = TRUE)
  file.remove(file.path(folder, "raw.csv"))
  run <- value_of(quelt:::project_run(raw_text(file.path(folder, "project.yaml")), NULL,
                                      raw_text("4.2.0"), capabilities, NULL, NULL))
  saved <- quelt:::project_run_save(run)
  issues <- saved$error$issues
  expect_gt(nrow(issues), 0)
  contexts <- lapply(issues$context, jsonlite::fromJSON)
  entries <- vapply(contexts, function(context) basename(context$entry), "")
  expect_identical(entries[[1]], "dm_spec.yaml")
  expect_identical(entries[[length(entries)]], "spec.yaml")
  expect_true(all(entries %in% c("dm_spec.yaml", "spec.yaml")))
  expect_identical(vapply(contexts, `[[`, "", "source"), vapply(contexts, `[[`, "", "entry"))
})

test_that("the outcome's activation section says what the lock, the bindings and the test cases did", {
  folder <- fixture_folder("r_function_project")
  run_with <- function(lock, times) {
    caps <- list(
      lock,
      function(call, parameters) list(0L, function(arguments) list(0L, arguments$x * times)),
      function(condition) list(charToRaw(class(condition)[1]), charToRaw(conditionMessage(condition))))
    value_of(quelt:::spec_run(raw_text(file.path(folder, "spec.yaml")),
                              raw_text(file.path(folder, "project.yaml")), raw_text("4.2.0"),
                              caps, NULL, FALSE, NULL))
  }
  verified <- function(versions, calls) list(0L, list())
  section_of <- function(run) {
    section <- outcome_document(run)$activation
    list(lock = section$lock,
         bindings = vapply(section$bindings, function(b) paste(b[["function"]], b$outcome), ""),
         tests = vapply(section$tests, function(t) paste(t$case, t$outcome, t$invoked), ""))
  }

  # Every case passes (the missing argument short-circuits without a call).
  passed <- run_with(verified, 10)
  expect_identical(value_of(quelt:::run_status(passed)), "succeeded")
  expect_identical(section_of(passed), list(
    lock = "verified", bindings = "f_tenfold bound",
    tests = c("normal passed TRUE", "boundary passed TRUE", "missing passed FALSE")))
  first <- outcome_document(passed)$activation$tests[[1]]
  expect_true(endsWith(first$source, "functions/f_tenfold.yaml"))
  expect_identical(first$call, "fixtures::f_tenfold")

  # A wrong result fails the run; the section still records every case.
  mismatched <- run_with(verified, 11)
  expect_identical(value_of(quelt:::run_status(mismatched)), "failed")
  expect_identical(section_of(mismatched)$tests,
                   c("normal result_mismatch TRUE", "boundary passed TRUE", "missing passed FALSE"))
  wrong <- outcome_document(mismatched)$activation$tests[[1]]
  expect_identical(wrong$actual, list(int = "22"))
  expect_identical(wrong$expected, list(int = "20"))

  # A lock the host refuses ends activation before any binding.
  refused <- run_with(function(versions, calls) stop("no lock here"), 10)
  expect_identical(value_of(quelt:::run_status(refused)), "failed")
  expect_identical(section_of(refused), list(lock = "rejected", bindings = character(),
                                             tests = character()))

  # A specification that calls no project function has no section.
  plain <- spec_folder(dm_spec(c(age, sex)), list(dm.csv = dm_csv))
  expect_null(outcome_document(value_of(run_spec(file.path(plain, "spec.yaml"))))$activation)
})

test_that("the run report profiles each output column", {
  folder <- spec_folder(dm_spec(c(age, sex)), list(dm.csv = dm_csv))
  run <- value_of(run_spec(file.path(folder, "spec.yaml")))
  expect_identical(value_of(quelt:::run_status(run)), "succeeded")
  report <- value_of(quelt:::run_report(run))
  columns <- report[report$KIND == "column", ]
  expect_identical(columns$SPEC_PATH, c("columns.USUBJID", "columns.AGE", "columns.SEX"))
  # COUNT is the missing cells, TOTAL the rows; a text column has its longest text.
  expect_identical(as.integer(columns$COUNT), c(0L, 0L, 1L))
  expect_identical(as.integer(columns$TOTAL), c(3L, 3L, 3L))
  expect_identical(columns$DETAILS, c('{"max_length":2}', "{}", '{"max_length":2}'))
  # A failed run profiles none.
  failed <- spec_folder(dm_spec(c("  - name: AGE", "    type: int", "    derivation: DM.AGE",
                                  "    verifications: [not_missing]", sex)),
                        list(dm.csv = c("USUBJID,AGE,SEX", "S1,,F")))
  failed_run <- value_of(run_spec(file.path(failed, "spec.yaml")))
  expect_identical(value_of(quelt:::run_status(failed_run)), "failed")
  failed_report <- value_of(quelt:::run_report(failed_run))
  expect_equal(sum(failed_report$KIND == "column"), 0)
})

test_that("a pair relation read by name and a pair key of another type are refused where written", {
  ex_csv <- c("USUBJID,EXSEQ,EXDOSE", "S1,1,10", "S1,2,20", "S2,1,5")
  # Lines 1-10 are fixed; the pair P over `left` and EX2 starts on line 11,
  # its key on line 14, and the columns follow on line 18.
  pair_spec <- function(left, key, lookups, column) {
    c('quelt: "1.0"', "type: spec", "domain: ADSL", "keys: [USUBJID]", "input:",
      "  DM: dm.csv", "  EX: {path: ex.csv, key: [USUBJID], types: {EXSEQ: int}}",
      "  EX2: {path: ex.csv, types: {EXDOSE: int}}", "base: DM", "intermediates:",
      "  - id: P", paste0("    dataset: ", left), "    inner_join: EX2", paste0("    key: ", key),
      "    derivations:", paste0("      USUBJID: {type: str, derivation: ", left, ".USUBJID}"),
      "      DOSE: {type: int, derivation: EX2.EXDOSE}", lookups, "columns:",
      "  - {name: USUBJID, type: str, derivation: DM.USUBJID}", column,
      "output: {path: adsl.csv, columns: [USUBJID, DOSE]}")
  }
  last <- "  - {id: LAST, dataset: P, key: [USUBJID], order_by: [P.DOSE], keep: last}"
  cases <- list(
    list("a column reading the pair by name",
         pair_spec("DM", "[USUBJID]", character(),
                   "  - {name: DOSE, type: int, derivation: P.DOSE}"),
         paste("no_applicable_keys | the lookup of P has no applicable key (read it through a",
               "named intermediate or an aggregate with a `key` of its own) |",
               "columns.DOSE.derivation.source | 20:29")),
    list("an undeclared key field of the right side against a declared int",
         pair_spec("EX", "[USUBJID, EXSEQ]", last,
                   "  - {name: DOSE, type: int, derivation: LAST.DOSE}"),
         paste("incompatible_input_type | intermediates.P.key reads a value of type str, which",
               "it does not accept | intermediates.P.key | 14:5")))
  for (case in cases) {
    folder <- spec_folder(case[[2]], list(dm.csv = dm_csv, ex.csv = ex_csv))
    check <- value_of(check_spec(file.path(folder, "spec.yaml")))
    run <- value_of(run_spec(file.path(folder, "spec.yaml")))
    expect_identical(value_of(quelt:::check_status(check)), "failed", info = case[[1]])
    expect_identical(value_of(quelt:::run_status(run)), "failed", info = case[[1]])
    expect_identical(issue_line(value_of(quelt:::check_issues(check))), case[[3]],
                     info = case[[1]])
    expect_identical(issue_line(value_of(quelt:::run_issues(run))), case[[3]], info = case[[1]])
  }
  # The same key over fields neither side declares checks and runs.
  folder <- spec_folder(pair_spec("DM", "[USUBJID]", last,
                                  "  - {name: DOSE, type: int, derivation: LAST.DOSE}"),
                        list(dm.csv = dm_csv, ex.csv = ex_csv))
  expect_identical(value_of(quelt:::check_status(value_of(check_spec(file.path(folder, "spec.yaml"))))),
                   "succeeded")
  run <- value_of(run_spec(file.path(folder, "spec.yaml")))
  expect_identical(value_of(quelt:::run_status(run)), "succeeded")
})
