# What spec_check admits runs, and what it refuses is the user's own finding,
# listed once, at the spec path, line and column where it was written. Each
# case is checked and run; both must answer alike.

# Every issue as "rule | condition | message | spec path | line:column".
issue_lines <- function(issues) {
  sprintf("%s | %s | %s | %s | %s:%s", issues$rule, issues$condition, issues$message,
          vapply(issues$spec_paths, paste, "", collapse = ","), issues$line, issues$column)
}

# Both answers of one specification: the status and issues of its check and
# of its run.
check_and_run <- function(spec, files) {
  path <- file.path(spec_folder(spec, files), "spec.yaml")
  check <- value_of(check_spec(path))
  run <- value_of(run_spec(path))
  list(check = list(status = value_of(quelt:::check_status(check)),
                    issues = issue_lines(value_of(quelt:::check_issues(check)))),
       run = list(status = value_of(quelt:::run_status(run)),
                  issues = issue_lines(value_of(quelt:::run_issues(run)))))
}

subjects_csv <- c("USUBJID,AGE,SEX", "S1,34,F", "S2,150,", "S3,61,M")

# Lines 1-11 are fixed; the further columns start on line 12.
subjects_spec <- function(columns, out, rest = character()) {
  c('quelt: "1.0"', "type: spec", "model: ADaM", "domain: ADSL", "keys: [USUBJID]", "input:",
    "  DM: {path: dm.csv, types: {AGE: int}}", "base: DM", "columns:",
    "  - {name: USUBJID, type: str, derivation: DM.USUBJID}", "  # the columns under test",
    columns, rest, "output:", "  path: adsl.csv",
    paste0("  columns: [", paste(c("USUBJID", out), collapse = ", "), "]"))
}

# `levels` case expressions, each nested in the `then` of the one before.
nested_case <- function(levels, innermost) {
  expression <- innermost
  for (level in seq_len(levels)) {
    expression <- sprintf("{case: [{when: 'DM.AGE > %d', then: %s}, {otherwise: null}]}",
                          level, expression)
  }
  expression
}

test_that("nested case expressions are checked and run however deep the YAML admits", {
  for (levels in c(4, 8, 16)) {
    for (innermost in c("{flag: 'DM.AGE > 2'}", "\"'Y'\"")) {
      answers <- check_and_run(
        subjects_spec(paste0("  - {name: F, type: str, derivation: ",
                             nested_case(levels, innermost), "}"), "F"),
        list(dm.csv = subjects_csv))
      info <- paste(levels, "levels over", innermost)
      expect_identical(answers$check$status, "succeeded", info = info)
      expect_identical(answers$run$status, "succeeded", info = info)
      expect_identical(c(answers$check$issues, answers$run$issues), character(), info = info)
    }
  }
})

test_that("a derivation's own fault is listed once, by the check and the run alike", {
  column <- function(derivation) paste0("  - {name: X, type: str, derivation: ", derivation, "}")
  cases <- list(
    list("a str_pad width below one", column("{str_pad: {source: DM.SEX, width: -1}}"),
         paste("TEXT-2 | invalid_field_type | columns.X.derivation.str_pad.width has a value of",
               "the wrong type or form (expected a positive integer width) |",
               "columns.X.derivation.str_pad.width | 12:65")),
    list("a str_substr start below one", column("{str_substr: {source: DM.SEX, start: 0}}"),
         paste("TEXT-13 | invalid_field_type | columns.X.derivation.str_substr.start has a value",
               "of the wrong type or form (expected a positive integer start) |",
               "columns.X.derivation.str_substr.start | 12:68")),
    list("a str_substr start beside a piece",
         column("{str_substr: {source: DM.SEX, piece: 0, start: 1}}"),
         paste("TEXT-16 | unknown_field | start is not a known field or reference at",
               "columns.X.derivation.str_substr.start | columns.X.derivation.str_substr.start |",
               "12:78")),
    list("a window order term of another input",
         column("{row_number: {window: {order_by: [AE.X]}}}"),
         paste("NAME-3 | unknown_field | AE.X is not a known field or reference at",
               "columns.X.derivation.row_number.window.order_by[0] |",
               "columns.X.derivation.row_number.window.order_by[0] | 12:72")),
    list("a pattern outside the portable subset",
         column("{str_extract: {source: DM.SEX, pattern: '(?=a)'}}"),
         paste("TEXT-6 | invalid_regex | the pattern '(?=a)' is not a valid regular expression |",
               "columns.X.derivation.str_extract.pattern | 12:69")),
    list("a replacement's pattern outside the subset",
         column("{str_replace: {source: DM.SEX, pattern: '(?=a)', replacement: b}}"),
         paste("TEXT-6 | invalid_regex | the pattern '(?=a)' is not a valid regular expression |",
               "columns.X.derivation.str_replace.pattern | 12:69")),
    list("a group past the pattern's groups",
         column("{str_extract: {source: DM.SEX, pattern: '(a)', group: 3}}"),
         paste("TEXT-10 | regex_group_out_of_range | group 3 is not a capture group of (a)",
               "(group count 1) | columns.X.derivation.str_extract.group | 12:85")))
  for (case in cases) {
    answers <- check_and_run(subjects_spec(case[[2]], "X"), list(dm.csv = subjects_csv))
    for (answer in answers) {
      expect_identical(answer$status, "failed", info = case[[1]])
      expect_identical(answer$issues, case[[3]], info = case[[1]])
    }
  }
})

test_that("a row derivation of a column that is not declared is refused where it is written", {
  answers <- check_and_run(
    subjects_spec("  - {name: N, type: str}", "N",
                  c("rows:", "  - id: r", "    dataset: DM", "    derivations:",
                    "      USUBJID: DM.USUBJID", "      N: \"'a'\"", "      NOPE: \"1\"")),
    list(dm.csv = subjects_csv))
  for (answer in answers) {
    expect_identical(answer$status, "failed")
    expect_identical(answer$issues, paste("SPEC-5 | undeclared_column | NOPE is not a declared",
                                          "column | rows.r.derivations.NOPE | 19:7"))
  }
})

test_that("a schema link naming the specification itself is refused as a self reference", {
  spec <- subjects_spec(character(), character())
  spec[7] <- "  DM: {path: dm.csv, schema: spec.yaml}"
  answers <- check_and_run(spec, list(dm.csv = subjects_csv))
  for (answer in answers) {
    expect_identical(answer$status, "failed")
    expect_identical(answer$issues,
                     paste("INPUT-10 | invalid_producer_contract | the schema link of input DM",
                           "is not a valid producer contract | input.DM.schema | 7:22"))
  }
  path <- file.path(spec_folder(spec, list(dm.csv = subjects_csv)), "spec.yaml")
  issues <- value_of(quelt:::check_issues(value_of(check_spec(path))))
  expect_identical(jsonlite::fromJSON(issues$context[[1]])$reason, "self_reference")
})

test_that("an assert reading a field its lookup does not carry is refused by the check", {
  spec <- function(require) {
    c('quelt: "1.0"', "type: spec", "model: ADaM", "domain: ADSL", "keys: [USUBJID]", "input:",
      "  DM: {path: dm.csv, types: {AGE: int}}", "  LB: {path: lb.csv, types: {LBSTRESN: float}}",
      "base: DM", "intermediates:",
      "  - {id: LB1, dataset: LB, key: [USUBJID], columns: [LBSTRESN]}", "columns:",
      "  - {name: USUBJID, type: str, derivation: DM.USUBJID}",
      "  - {name: V, type: float, derivation: LB1.LBSTRESN}", "verifications:",
      paste0('  - assert: {require: "', require, '"}'), "output:", "  path: adsl.csv",
      "  columns: [USUBJID, V]")
  }
  files <- list(dm.csv = subjects_csv, lb.csv = c("USUBJID,LBSTRESN", "S1,3", "S2,4"))
  for (field in c("LB1.NOPE", "LB1.USUBJID")) {
    answers <- check_and_run(spec(paste(field, "> 1")), files)
    for (answer in answers) {
      expect_identical(answer$status, "failed", info = field)
      expect_identical(answer$issues,
                       paste("CHECK-4 | unknown_field |", field, "is not a known field or",
                             "reference at verifications[0].assert.require |",
                             "verifications[0].assert.require | 16:14"), info = field)
    }
  }
  expect_identical(check_and_run(spec("LB1.LBSTRESN > 0"), files)$check$issues, character())
})

test_that("a lookup's columns bound every read of it, whatever its input file holds", {
  # Lines 1-13 are fixed; V is declared on line 14 and the rows start on 16.
  spec <- function(v, rows = character()) {
    c('quelt: "1.0"', "type: spec", "model: ADaM", "domain: ADSL", "keys: [USUBJID]", "input:",
      "  DM: {path: dm.csv, types: {AGE: int}}", "  LB: {path: lb.csv, types: {LBSTRESN: float}}",
      "base: DM", "intermediates:",
      "  - {id: LB1, dataset: LB, key: [USUBJID], columns: [LBSTRESN]}", "columns:",
      if (length(rows)) "  - {name: USUBJID, type: str}" else
        "  - {name: USUBJID, type: str, derivation: DM.USUBJID}",
      if (length(rows)) "  - {name: V, type: float}" else
        paste0("  - {name: V, type: float, derivation: ", v, "}"),
      rows, "output:", "  path: adsl.csv", "  columns: [USUBJID, V]")
  }
  rows <- function(v) c("rows:", "  - id: r", "    dataset: DM",
                        paste0("    derivations: {USUBJID: DM.USUBJID, V: ", v, "}"))
  files <- list(dm.csv = subjects_csv, lb.csv = c("USUBJID,LBSTRESN,XYZ", "S1,3,7", "S2,4,8"))
  hidden <- function(field, path, place) {
    paste("LOOKUP-11 | unknown_field |", field, "is not a known field or reference at", path, "|",
          path, "|", place)
  }
  cases <- list(
    list("an expression", spec('"LB1.XYZ + 1"'), files,
         hidden("LB1.XYZ", "columns.V.derivation", "14:28")),
    list("an expression, the field absent from the file", spec('"LB1.XYZ + 1"'),
         list(dm.csv = subjects_csv, lb.csv = c("USUBJID,LBSTRESN", "S1,3", "S2,4")),
         hidden("LB1.XYZ", "columns.V.derivation", "14:28")),
    list("the lookup's key in an expression", spec('"LB1.USUBJID + 1"'), files,
         hidden("LB1.USUBJID", "columns.V.derivation", "14:28")),
    list("a case value", spec('{case: [{when: "DM.AGE > 1", then: "LB1.XYZ * 2"}]}'), files,
         hidden("LB1.XYZ", "columns.V.derivation.case[0].then", "14:69")),
    list("a row derivation", spec(rows = rows('"LB1.XYZ + 1"')), files,
         hidden("LB1.XYZ", "rows.r.derivations.V", "18:40")))
  for (case in cases) {
    answers <- check_and_run(case[[2]], case[[3]])
    for (answer in answers) {
      expect_identical(answer$status, "failed", info = case[[1]])
      expect_identical(answer$issues, case[[4]], info = case[[1]])
    }
  }
  shown <- check_and_run(spec('"LB1.LBSTRESN + 1"'), files)
  expect_identical(c(shown$check$status, shown$run$status), c("succeeded", "succeeded"))
})

test_that("a predicate over a field the check cannot see is typed as its file gives it", {
  files <- list(dm.csv = subjects_csv, ex.csv = c("USUBJID,EXDOSE,ROUTE", "S1,5,ORAL", "S2,6,IV"))
  spec <- function(condition) {
    subjects_spec(paste0("  - {name: F, type: str, derivation: {flag: \"", condition, "\"}}"), "F",
                  rest = character())
  }
  with_ex <- function(lines) append(lines, "  EX: {path: ex.csv, key: [USUBJID], types: {EXDOSE: int}}", 7)
  answers <- check_and_run(with_ex(spec("EX.ROUTE > 5")), files)
  for (answer in answers) {
    expect_identical(answer$status, "failed")
    expect_identical(answer$issues,
                     paste("FORMULA-5 | incompatible_input_type | columns.F.derivation.flag.condition",
                           "reads a value of type int, which it does not accept |",
                           "columns.F.derivation.flag.condition | 13:39"))
  }
  answer <- check_and_run(with_ex(spec("EX.ROUTE = 'IV'")), files)
  expect_identical(c(answer$check$status, answer$run$status), c("succeeded", "succeeded"))
  # A file that carries its columns' types leaves the field's type open to
  # the check; only the file tells that it lacks the field.
  json <- paste0('{"datasetJSONVersion":"1.1","datasetJSONCreationDateTime":"2024-01-01T00:00:00",',
                 '"itemGroupOID":"IG.EX","records":2,"name":"EX","label":"EX","columns":[',
                 '{"itemOID":"IT.USUBJID","name":"USUBJID","label":"","dataType":"string"},',
                 '{"itemOID":"IT.EXDOSE","name":"EXDOSE","label":"","dataType":"integer"}],',
                 '"rows":[["S1",5],["S2",6]]}')
  absent <- check_and_run(append(spec("EX.ROUTE > 5"), "  EX: {path: ex.json, key: [USUBJID]}", 7),
                          list(dm.csv = subjects_csv, ex.json = json))
  expect_identical(c(absent$check$status, absent$run$status), c("succeeded", "failed"))
  expect_identical(absent$run$issues,
                   paste("FORMULA-9 | unknown_field | EX.ROUTE is not a known field or reference at",
                         "columns.F.derivation.flag.condition | columns.F.derivation.flag.condition",
                         "| 13:39"))
})

test_that("a case predicate's name is judged by every input the specification reads", {
  files <- list(dm.csv = c("USUBJID,AGE", "S1,34", "S2,61"),
                ex.csv = c("USUBJID,EXDOSE,AGE", "S1,5,1", "S2,6,2"))
  # Lines 1-11 are fixed; the case column is on line 12, the rows from 14.
  spec <- function(ex, when, rows = character(), column_case = length(rows) == 0) {
    c('quelt: "1.0"', "type: spec", "model: ADaM", "domain: ADSL", "keys: [USUBJID]", "input:",
      "  DM: {path: dm.csv, types: {AGE: int}}", paste0("  EX: ", ex), "base: DM", "columns:",
      "  - {name: USUBJID, type: str, derivation: DM.USUBJID}",
      if (column_case) {
        paste0("  - {name: F, type: str, derivation: {case: [{when: '", when,
               "', then: \"'Y'\"}, {otherwise: \"'N'\"}]}}")
      } else {
        "  - {name: F, type: str}"
      },
      "  - {name: D, type: int, derivation: EX.EXDOSE}", rows,
      "output:", "  path: o.csv", "  columns: [USUBJID, F, D]")
  }
  keyed <- "{path: ex.csv, key: [USUBJID], types: {EXDOSE: int, AGE: int}}"
  unkeyed <- "{path: ex.csv, types: {EXDOSE: int, AGE: int}}"
  row <- function(when) {
    c("rows:", "  - id: r", "    dataset: DM", "    derivations:", "      USUBJID: DM.USUBJID",
      paste0("      F: {case: [{when: \"", when, "\", then: \"'Y'\"}, {otherwise: \"'N'\"}]}"))
  }
  at <- "columns.F.derivation.case[0].when"
  cases <- list(
    list("a bare name only a keyed joined input declares", spec(keyed, "EXDOSE > 1"),
         paste("FORMULA-9 | unresolvable_name | EXDOSE must be qualified, for example as",
               "EX.EXDOSE |", at, "| 12:47"),
         list(identifier = "EXDOSE", suggestion = "EX.EXDOSE")),
    list("a bare name the base and a keyed joined input declare", spec(keyed, "AGE > 1"),
         paste("FORMULA-9 | unknown_field | AGE is not a known field or reference at", at, "|",
               at, "| 12:47"),
         list(identifier = "AGE")),
    list("a bare name the base and an unkeyed input declare", spec(unkeyed, "AGE > 1"),
         c(paste("FORMULA-9 | unresolvable_name | AGE must be qualified, for example as DM.AGE |",
                 at, "| 12:47"),
           paste("LOOKUP-5 | no_applicable_keys | the lookup of EX has no applicable key",
                 "(declare `key` on the input) | columns.D.derivation.source | 13:26")),
         list(identifier = "AGE", suggestion = "DM.AGE")),
    list("a row template's predicate reading a joined input",
         spec(keyed, rows = row("EX.EXDOSE > 1")),
         paste("FORMULA-9 | unknown_field | EX.EXDOSE is not a known field or reference at",
               "rows.r.derivations.F.case[0].when | rows.r.derivations.F.case[0].when | 19:19"),
         list(drivers = "DM", identifier = "EX.EXDOSE")),
    list("a column over declared rows reading a joined input",
         spec(keyed, "EX.EXDOSE > 1", c("rows:", "  - id: r", "    dataset: DM",
                                         "    derivations: {USUBJID: DM.USUBJID}"), TRUE),
         paste("FORMULA-9 | unknown_field | EX.EXDOSE is not a known field or reference at", at,
               "|", at, "| 12:47"),
         list(identifier = "EX.EXDOSE")))
  for (case in cases) {
    answers <- check_and_run(case[[2]], files)
    for (answer in answers) {
      expect_identical(answer$status, "failed", info = case[[1]])
      expect_identical(answer$issues, case[[3]], info = case[[1]])
    }
    path <- file.path(spec_folder(case[[2]], files), "spec.yaml")
    issues <- value_of(quelt:::check_issues(value_of(check_spec(path))))
    expect_identical(jsonlite::fromJSON(issues$context[[1]]), case[[4]], info = case[[1]])
  }
  # Qualified, the joined read runs.
  answer <- check_and_run(spec(keyed, "EX.EXDOSE > 5"), files)
  expect_identical(c(answer$check$status, answer$run$status), c("succeeded", "succeeded"))
})
