# The run report's rows as run_report answers them, and the outcome
# document's record of the reads, as run_observations answers it.

outcome_document <- function(run) {
  jsonlite::fromJSON(value_of(quelt:::run_observations(run, FALSE)), simplifyVector = FALSE)
}

lb_csv <- c("USUBJID,PARAMCD,AVAL", "S1,HGB,10", "S1,ALB,4", "S2,HGB,12", "S3,HGB,")
sl_csv <- c("USUBJID,ARM", "S1,A", "S2,B")

# An ADLB over LB with two row templates (the second keeps HGB rows only),
# and an ADSL input that no derivation reads.
lab_spec <- function(aval = "LB.AVAL") {
  c('quelt: "1.0"', "type: spec", "model: ADaM", "domain: ADLB", "keys: [USUBJID, PARAMCD, DTYPE]",
    "input:", "  LB: {path: lb.csv, types: {AVAL: int}}", "  SL: sl.csv", "base: LB", "columns:",
    "  - {name: USUBJID, type: str}", "  - {name: PARAMCD, type: str}",
    "  - {name: DTYPE, type: str}", "  - {name: AVAL, type: int}",
    "rows:", "  - id: observed", "    dataset: LB", "    derivations:",
    "      USUBJID: LB.USUBJID", "      PARAMCD: LB.PARAMCD", "      DTYPE: \"'OBS'\"",
    paste0("      AVAL: ", aval),
    "  - id: doubled", "    dataset: LB", "    filter: \"LB.PARAMCD = 'HGB'\"", "    derivations:",
    "      USUBJID: LB.USUBJID", "      PARAMCD: LB.PARAMCD", "      DTYPE: \"'DBL'\"",
    "      AVAL: \"LB.AVAL * 2\"",
    "output:", "  path: adlb.csv", "  report: adlb-report.csv", "  columns: [USUBJID, PARAMCD, DTYPE, AVAL]")
}

rows_of <- function(report, kind) {
  rows <- report[report$KIND == kind, c("SPEC_PATH", "NAME", "COUNT", "TOTAL")]
  rownames(rows) <- NULL
  rows$COUNT <- as.integer(rows$COUNT)
  rows$TOTAL <- as.integer(rows$TOTAL)
  rows
}

test_that("the run report counts the rows of each row template and lists every declared input", {
  folder <- spec_folder(lab_spec(), list(lb.csv = lb_csv, sl.csv = sl_csv))
  run <- value_of(run_spec(file.path(folder, "spec.yaml")))
  expect_identical(value_of(quelt:::run_status(run)), "succeeded")
  report <- value_of(quelt:::run_report(run))
  # COUNT is the rows a template kept, TOTAL the driver rows it started from.
  expect_identical(rows_of(report, "rows"),
                   data.frame(SPEC_PATH = c("rows.observed", "rows.doubled"),
                              NAME = c("observed", "doubled"), COUNT = c(4L, 3L),
                              TOTAL = c(4L, 4L)))
  # The input no derivation reads is listed as declared, without counts.
  inputs <- report[report$KIND == "input", ]
  expect_identical(inputs$SPEC_PATH, c("input.LB", "input.SL"))
  expect_identical(as.integer(inputs$COUNT), c(4L, NA))
  expect_identical(inputs$DETAILS[[2]], '{"bytes":null,"path":"sl.csv","profile":"csv"}')
  # The report file holds the same rows.
  saved <- value_of(quelt:::run_save(run))
  written <- read.csv(file.path(folder, "adlb-report.csv"), stringsAsFactors = FALSE)
  expect_identical(written$KIND, report$KIND)
})

test_that("a specification without rows reports its one template, and a failed run counts none", {
  spec <- c('quelt: "1.0"', "type: spec", "model: ADaM", "domain: ADSL", "keys: [USUBJID]",
            "input:", "  SL: sl.csv", "base: SL", "filter: \"SL.ARM = 'A'\"", "columns:",
            "  - {name: USUBJID, type: str, derivation: SL.USUBJID}",
            "  - {name: ARM, type: str, derivation: SL.ARM}",
            "output:", "  path: adsl.csv", "  columns: [USUBJID, ARM]")
  folder <- spec_folder(spec, list(sl.csv = sl_csv))
  report <- value_of(quelt:::run_report(value_of(run_spec(file.path(folder, "spec.yaml")))))
  expect_identical(rows_of(report, "rows"),
                   data.frame(SPEC_PATH = "base", NAME = "base", COUNT = 1L, TOTAL = 2L))

  # A run that fails lists its templates with no counts.
  failed <- spec_folder(lab_spec("\"LB.AVAL / 0\""), list(lb.csv = lb_csv, sl.csv = sl_csv))
  failed_run <- value_of(run_spec(file.path(failed, "spec.yaml")))
  expect_identical(value_of(quelt:::run_status(failed_run)), "failed")
  expect_identical(rows_of(value_of(quelt:::run_report(failed_run)), "rows"),
                   data.frame(SPEC_PATH = c("rows.observed", "rows.doubled"),
                              NAME = c("observed", "doubled"), COUNT = c(NA_integer_, NA_integer_),
                              TOTAL = c(NA_integer_, NA_integer_)))
})

test_that("each source read names the folder its path was resolved from", {
  folder <- spec_folder(lab_spec(), list(lb.csv = lb_csv, sl.csv = sl_csv))
  reads <- outcome_document(value_of(run_spec(file.path(folder, "spec.yaml"))))$source_reads
  expect_identical(vapply(reads, `[[`, "", "path"), "lb.csv")
  expect_identical(vapply(reads, `[[`, "", "base_directory"), folder)
})

test_that("a source read names the file it read when another folder's fragment declares the input", {
  spec <- lab_spec()
  spec <- spec[spec != "  LB: {path: lb.csv, types: {AVAL: int}}"]
  spec <- append(spec, "include: [parts/lb.yaml]", after = match("input:", spec) - 1)
  folder <- spec_folder(spec, list(sl.csv = sl_csv))
  dir.create(file.path(folder, "parts", "data"), recursive = TRUE)
  writeLines(c('quelt: "1.0"', "type: spec", "input:", "  LB: {path: data/lb.csv, types: {AVAL: int}}"),
             file.path(folder, "parts", "lb.yaml"))
  writeLines(lb_csv, file.path(folder, "parts", "data", "lb.csv"))
  run <- value_of(run_spec(file.path(folder, "spec.yaml")))
  expect_identical(value_of(quelt:::run_status(run)), "succeeded")
  reads <- outcome_document(run)$source_reads
  expect_identical(vapply(reads, `[[`, "", "path"), "parts/data/lb.csv")
})

test_that("a report file that cannot be written is the one target reported, where it is declared", {
  spec <- sub("report: adlb-report.csv", "report: absent/adlb-report.csv", lab_spec(), fixed = TRUE)
  folder <- spec_folder(spec, list(lb.csv = lb_csv, sl.csv = sl_csv))
  run <- value_of(run_spec(file.path(folder, "spec.yaml")))
  expect_identical(value_of(quelt:::run_status(run)), "failed")
  issues <- value_of(quelt:::run_issues(run))
  expect_identical(sprintf("%s | %s | %s:%s", issues$condition, paste(issues$spec_paths), issues$line,
                           issues$column), "resource_path_missing | output.report | 33:3")
  expect_match(issues$context[[1]], "a folder on its path does not exist", fixed = TRUE)
  # The derived output stays readable; nothing is saved.
  expect_identical(nrow(value_of(quelt:::run_output(run))), 7L)
  expect_match(message_of(quelt:::run_save(run)), "absent/adlb-report.csv does not exist", fixed = TRUE)
  expect_false(file.exists(file.path(folder, "adlb.csv")))
})

test_that("a run stopped by its inputs records the reads it made beside the failure", {
  spec <- c('quelt: "1.0"', "type: spec", "model: ADaM", "domain: ADLB", "keys: [USUBJID, PARAMCD]",
            "input:", "  LB: lb.csv", "  SL: {path: sl.csv, types: {ARM: int}}", "base: LB",
            "columns:", "  - {name: USUBJID, type: str, derivation: LB.USUBJID}",
            "  - {name: PARAMCD, type: str, derivation: LB.PARAMCD}",
            "  - {name: ARM, type: int, derivation: SL.ARM}",
            "output:", "  path: adlb.csv", "  columns: [USUBJID, PARAMCD, ARM]")
  outcome_of <- function(files) {
    run <- value_of(run_spec(file.path(spec_folder(spec, files), "spec.yaml")))
    expect_identical(value_of(quelt:::run_status(run)), "failed")
    issues <- value_of(quelt:::run_issues(run))
    list(issues = sprintf("%s | %s", issues$condition, issues$spec_paths),
         document = outcome_document(run))
  }
  reads_of <- function(document) {
    vapply(document$source_reads, function(read) paste(read$path, read$outcome), "")
  }
  # SL's ARM is no integer: both files were read, the failure is SL's.
  undecodable <- outcome_of(list(lb.csv = lb_csv, sl.csv = sl_csv))
  expect_identical(undecodable$issues, "field_parse_failed | input.SL.types.ARM")
  expect_identical(reads_of(undecodable$document), c("lb.csv captured", "sl.csv captured"))
  # The outcome's diagnostics, and their copy in its node, are the run's.
  conditions <- function(list) vapply(list, `[[`, "", "condition")
  expect_identical(conditions(undecodable$document$diagnostics), "field_parse_failed")
  expect_identical(conditions(undecodable$document$nodes[[1]]$diagnostics), "field_parse_failed")
  expect_identical(undecodable$document$verifications, list())
  # SL's ARM reads well but SL declares no key to join on: the plan is
  # refused once both inputs were read.
  refused <- outcome_of(list(lb.csv = lb_csv, sl.csv = c("USUBJID,ARM", "S1,1")))
  expect_identical(refused$issues, "no_applicable_keys | columns.ARM.derivation.source")
  expect_identical(reads_of(refused$document), c("lb.csv captured", "sl.csv captured"))
  # SL is missing: no source was opened, none is listed.
  unopened <- outcome_of(list(lb.csv = lb_csv))
  expect_identical(unopened$issues, "resource_path_missing | input.SL.path")
  expect_identical(unopened$document$source_reads, list())
  expect_identical(conditions(unopened$document$diagnostics), "resource_path_missing")
})

test_that("the outcome document holds a source table for each input read, its rows as decoded", {
  folder <- spec_folder(lab_spec(), list(lb.csv = lb_csv, sl.csv = sl_csv))
  run <- value_of(run_spec(file.path(folder, "spec.yaml")))
  tables <- outcome_document(run)$tables
  sources <- Filter(function(table) identical(table$stage, "source"), tables)
  # SL is read by no derivation and never read: LB alone.
  expect_identical(vapply(sources, `[[`, "", "name"), "LB")
  lb <- sources[[1]]
  expect_identical(unlist(lb$columns), c("USUBJID", "PARAMCD", "AVAL"))
  expect_identical(unlist(lb$type), c("str", "str", "int"))
  cell <- function(row, column) lb$rows[[row]][[column]]
  expect_identical(length(lb$rows), 4L)
  expect_identical(cell(1, 1), list(type = "str", value = "S1"))
  expect_identical(cell(3, 3)$value, 12L)
  expect_identical(cell(4, 3), list(type = "missing", value = NULL))
})

test_that("a source table whose input changed or went after the run holds no rows and says why", {
  folder <- spec_folder(lab_spec(), list(lb.csv = lb_csv, sl.csv = sl_csv))
  run <- value_of(run_spec(file.path(folder, "spec.yaml")))
  lb_entry <- function() {
    tables <- outcome_document(run)$tables
    Filter(function(table) identical(table$name, "LB"), tables)[[1]]
  }
  writeLines(sub("S3,HGB,", "S3,HGB,7", lb_csv), file.path(folder, "lb.csv"))
  changed <- lb_entry()
  expect_null(changed$rows)
  expect_identical(changed$condition, "resource_path_content_changed")
  writeLines(lb_csv, file.path(folder, "lb.csv"))
  expect_identical(length(lb_entry()$rows), 4L)
  unlink(file.path(folder, "lb.csv"))
  gone <- lb_entry()
  expect_null(gone$rows)
  expect_identical(gone$condition, "resource_path_missing")
  output <- Filter(function(table) identical(table$stage, "derived"), outcome_document(run)$tables)
  expect_identical(length(output[[1]]$rows), 7L)
})
