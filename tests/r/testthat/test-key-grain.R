# Specifications without `rows`, as R sees their runs: one output row per
# complete key of the base input's rows. Rows of one key that agree give
# that row; rows that read different values of a field fail at the column
# that reads it, named by their key; a row whose key has a missing part
# stays a row of its own.

# Every issue as "condition | message | spec path | line:column".
issue_lines <- function(issues) {
  sprintf("%s | %s | %s | %s:%s", issues$condition, issues$message,
          vapply(issues$spec_paths, paste, "", collapse = ","), issues$line, issues$column)
}

# Lines 1-10 are fixed; AVAL is on line 11.
lab_spec <- c('quelt: "1.0"', "type: spec", "model: ADaM", "domain: ADLB",
              "keys: [USUBJID, PARAMCD]", "input:", "  LB: {path: lb.csv, types: {AVAL: int}}",
              "columns:", "  - {name: USUBJID, type: str, derivation: LB.USUBJID}",
              "  - {name: PARAMCD, type: str, derivation: LB.PARAMCD}",
              "  - {name: AVAL, type: int, derivation: LB.AVAL}",
              "output:", "  path: adlb.csv", "  columns: [USUBJID, PARAMCD, AVAL]")

# Two subjects' items: 001 with its age and sex at screening and its
# weight at week 1, 002 with its age and sex.
subjects_odm <- c(
  '<?xml version="1.0" encoding="UTF-8"?>',
  '<ODM xmlns="http://www.cdisc.org/ns/odm/v1.3" FileOID="F" ODMVersion="1.3.2">',
  '<ClinicalData StudyOID="ST" MetaDataVersionOID="MDV">',
  '<SubjectData SubjectKey="001">',
  '<StudyEventData StudyEventOID="SCR"><FormData FormOID="DM"><ItemGroupData ItemGroupOID="DM">',
  '<ItemData ItemOID="AGE" Value="34"/><ItemData ItemOID="SEX" Value="F"/>',
  '</ItemGroupData></FormData></StudyEventData>',
  '<StudyEventData StudyEventOID="WK1"><FormData FormOID="VS"><ItemGroupData ItemGroupOID="VS">',
  '<ItemData ItemOID="WEIGHT" Value="70"/></ItemGroupData></FormData></StudyEventData>',
  '</SubjectData>',
  '<SubjectData SubjectKey="002">',
  '<StudyEventData StudyEventOID="SCR"><FormData FormOID="DM"><ItemGroupData ItemGroupOID="DM">',
  '<ItemData ItemOID="AGE" Value="61"/><ItemData ItemOID="SEX" Value="M"/>',
  '</ItemGroupData></FormData></StudyEventData>',
  '</SubjectData></ClinicalData></ODM>')

subjects_spec <- c('quelt: "1.0"', "type: spec", "model: SDTM", "domain: DM", "keys: [USUBJID]",
                   "input: {odm: odm.xml}", "columns:",
                   "  - {name: STUDYID, type: str, derivation: odm.StudyOID}",
                   "  - {name: USUBJID, type: str, derivation: odm.SubjectKey}",
                   "  - {name: AGE, type: str, derivation: {odm: odm.AGE}}",
                   "  - {name: SEX, type: str, derivation: {odm: odm.SEX}}",
                   "output: {path: dm.csv, columns: [STUDYID, USUBJID, AGE, SEX]}")

run_folder <- function(spec, files) {
  folder <- spec_folder(spec, files)
  value_of(run_spec(file.path(folder, "spec.yaml")))
}

test_that("rows of one complete key give one output row", {
  cases <- list(
    list("a long ODM input gives one row per subject", subjects_spec, list(odm.xml = subjects_odm),
         data.frame(STUDYID = c("ST", "ST"), USUBJID = c("001", "002"), AGE = c("34", "61"),
                    SEX = c("F", "M"), stringsAsFactors = FALSE)),
    list("rows that agree fold, in the order of their first row", lab_spec,
         list(lb.csv = c("USUBJID,PARAMCD,AVAL", "S1,HGB,10", "S2,HGB,12", "S1,HGB,10",
                         "S1,ALB,40")),
         data.frame(USUBJID = c("S1", "S2", "S1"), PARAMCD = c("HGB", "HGB", "ALB"),
                    AVAL = c(10L, 12L, 40L), stringsAsFactors = FALSE)))
  for (case in cases) {
    run <- run_folder(case[[2]], case[[3]])
    expect_identical(value_of(quelt:::run_status(run)), "succeeded", info = case[[1]])
    expect_equal(nrow(value_of(quelt:::run_issues(run))), 0, info = case[[1]])
    expect_equal(value_of(quelt:::run_output(run)), case[[4]], info = case[[1]])
  }
})

test_that("rows of one key that read different values fail at the column, with the key", {
  cases <- list(
    list("two values", c("S1,HGB,10", "S2,HGB,12", "S1,HGB,11")),
    list("a value and a missing one", c("S1,HGB,10", "S2,HGB,12", "S1,HGB,")))
  for (case in cases) {
    run <- run_folder(lab_spec, list(lb.csv = c("USUBJID,PARAMCD,AVAL", case[[2]])))
    expect_identical(value_of(quelt:::run_status(run)), "failed", info = case[[1]])
    issues <- value_of(quelt:::run_issues(run))
    expect_identical(issue_lines(issues),
                     paste("multiple_values_per_key | AVAL gives 2 different values for one row",
                           "| columns.AVAL.derivation | 11:29"), info = case[[1]])
    context <- jsonlite::fromJSON(issues$context[[1]], simplifyVector = FALSE)
    expect_identical(context$keys, list(list(PARAMCD = "HGB", USUBJID = "S1")), info = case[[1]])
  }
})

test_that("rows whose key has a missing part stay rows of their own", {
  run <- run_folder(lab_spec, list(lb.csv = c("USUBJID,PARAMCD,AVAL", "S1,,10", "S1,,10")))
  expect_identical(value_of(quelt:::run_status(run)), "failed")
  # Both rows reach the key checks, though they agree.
  expect_identical(issue_lines(value_of(quelt:::run_issues(run))),
                   c("missing_key | key column PARAMCD is missing in 2 of the rows | keys[1] | 5:17",
                     "duplicate_key | the output keys repeat in 1 of the rows | keys | 5:1"))
})
