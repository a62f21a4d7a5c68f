# What the check admits runs, and what it refuses the run refuses alike: the
# user's own finding with its spec path, line and column, never an engine
# refusal without a place. One specification per case.

# The first issue as "condition | message | spec path | line:column".
first_issue <- function(issues) {
  sprintf("%s | %s | %s | %s:%s", issues$condition[[1]], issues$message[[1]],
          paste(issues$spec_paths[[1]], collapse = ","), issues$line[[1]], issues$column[[1]])
}

# The check's and the run's status, and the run's saved output.
checked_and_run <- function(spec, files) {
  path <- file.path(spec_folder(spec, files), "spec.yaml")
  check <- value_of(check_spec(path))
  run <- value_of(run_spec(path))
  list(check = value_of(quelt:::check_status(check)), check_issues = quelt:::check_issues(check),
       run = value_of(quelt:::run_status(run)), run_issues = quelt:::run_issues(run),
       saved = if (value_of(quelt:::run_status(run)) == "succeeded") {
         read.csv(value_of(quelt:::run_save(run)), stringsAsFactors = FALSE)
       })
}

# The check and the run both refuse, with `expected` as their first issue.
expect_both_refuse <- function(spec, files, expected, info) {
  answer <- checked_and_run(spec, files)
  expect_identical(answer$check, "failed", info = info)
  expect_identical(answer$run, "failed", info = info)
  expect_identical(first_issue(value_of(answer$check_issues)), expected, info = info)
  expect_identical(first_issue(value_of(answer$run_issues)), expected, info = info)
}

header <- c('quelt: "1.0"', "type: spec", "model: ADaM", "domain: ADSL", "keys: [USUBJID]")

test_that("inputs holding the same columns are each read as themselves", {
  files <- list(a.csv = c("USUBJID,X", "S1,a", "S2,b"), b.csv = c("USUBJID,X", "S1,c", "S2,d"),
                c.csv = c("USUBJID,X", "S1,e", "S2,f"), p.csv = c("USUBJID,X", "S1,g", "S1,h", "S2,i"))
  three <- c("  - {name: USUBJID, type: str}", "  - {name: X, type: str}",
             "  - {name: Y, type: str}")
  out <- c("output:", "  path: o.csv", "  columns: [USUBJID, X, Y]")
  cases <- list(
    list("a keyed lookup beside the base",
         c("input:", "  A: a.csv", "  B: {path: b.csv, key: [USUBJID]}", "base: A", "columns:",
           "  - {name: USUBJID, type: str, derivation: A.USUBJID}",
           "  - {name: X, type: str, derivation: B.X}", "  - {name: Y, type: str, derivation: A.X}"),
         c("c", "d"), c("a", "b")),
    list("two keyed lookups, the base declared between them",
         c("input:", "  B: {path: b.csv, key: [USUBJID]}", "  A: a.csv",
           "  C: {path: c.csv, key: [USUBJID]}", "base: A", "columns:",
           "  - {name: USUBJID, type: str, derivation: A.USUBJID}",
           "  - {name: X, type: str, derivation: B.X}", "  - {name: Y, type: str, derivation: C.X}"),
         c("c", "d"), c("e", "f")),
    list("a row template over the base reading the lookup",
         c("input:", "  A: a.csv", "  B: {path: b.csv, key: [USUBJID]}", "base: A", "columns:", three,
           "rows:", "  - id: r", "    dataset: A", "    derivations: {USUBJID: A.USUBJID, X: B.X, Y: A.X}"),
         c("c", "d"), c("a", "b")),
    list("an aggregate over the other input",
         c("input:", "  A: a.csv", "  B: {path: p.csv, key: [USUBJID]}", "base: A", "columns:",
           "  - {name: USUBJID, type: str, derivation: A.USUBJID}",
           "  - {name: X, type: str, derivation: {aggregate: {expr: 'MAX(B.X)', group_by: [B.USUBJID]}}}",
           "  - {name: Y, type: str, derivation: A.X}"),
         c("h", "i"), c("a", "b")),
    list("a pair of the two inputs read through a lookup",
         c("input:", "  A: a.csv", "  B: p.csv", "base: A", "intermediates:", "  - id: P",
           "    dataset: A", "    inner_join: B", "    key: [USUBJID]", "    derivations:",
           "      USUBJID: {type: str, derivation: A.USUBJID}", "      V: {type: str, derivation: B.X}",
           "  - {id: LAST, dataset: P, key: [USUBJID], order_by: [P.V], keep: last}", "columns:",
           "  - {name: USUBJID, type: str, derivation: A.USUBJID}",
           "  - {name: X, type: str, derivation: LAST.V}", "  - {name: Y, type: str, derivation: A.X}"),
         c("h", "i"), c("a", "b")))
  for (case in cases) {
    answer <- checked_and_run(c(header, case[[2]], out), files)
    expect_identical(answer$check, "succeeded", info = case[[1]])
    expect_identical(answer$run, "succeeded", info = case[[1]])
    expect_identical(answer$saved$USUBJID, c("S1", "S2"), info = case[[1]])
    expect_identical(answer$saved$X, case[[3]], info = case[[1]])
    expect_identical(answer$saved$Y, case[[4]], info = case[[1]])
  }
})

test_that("a row's read of an input without key is refused where the row reads it", {
  files <- list(dm.csv = c("USUBJID,AGE", "S1,3", "S2,4"),
                ae.csv = c("USUBJID,AETERM,N", "S1,HEAD,1", "S2,COLD,2"))
  # Lines 1-13 are fixed but for TERM's declaration on line 12; the rows
  # start on line 14.
  spec <- function(ae, lines, term = "  - {name: TERM, type: str}") {
    c(header, "input:", "  DM: {path: dm.csv, types: {AGE: int}}", paste0("  AE: ", ae), "base: DM",
      "columns:", "  - {name: USUBJID, type: str}", term, "  - {name: M, type: int}", lines,
      "output:", "  path: o.csv", "  columns: [USUBJID, TERM, M]")
  }
  unkeyed <- "{path: ae.csv, types: {N: int}}"
  rows <- function(...) c("rows:", "  - id: r", "    dataset: DM", "    derivations:",
                          "      USUBJID: DM.USUBJID", ...)
  no_key <- function(path, place) {
    paste("no_applicable_keys | the lookup of AE has no applicable key (declare `key` on the input) |",
          path, "|", place)
  }
  cases <- list(
    list("a row derivation", spec(unkeyed, rows("      TERM: AE.AETERM", "      M: DM.AGE")),
         no_key("rows.r.derivations.TERM.source", "19:7")),
    list("an expression of a row derivation",
         spec(unkeyed, rows("      TERM: DM.USUBJID", "      M: \"AE.N + 1\"")),
         no_key("rows.r.derivations.M", "20:7")),
    list("a case value of a row derivation",
         spec(unkeyed, rows("      M: DM.AGE",
                            "      TERM: {case: [{when: \"DM.AGE > 1\", then: AE.AETERM}, {otherwise: \"'x'\"}]}")),
         no_key("rows.r.derivations.TERM.case[0].then.source", "20:42")),
    list("a candidate of a row derivation",
         spec(unkeyed, rows("      M: DM.AGE",
                            "      TERM: {first_available: {sources: [AE.AETERM, DM.USUBJID]}}")),
         no_key("rows.r.derivations.TERM.first_available.sources[0]", "20:42")),
    list("a row filter",
         spec(unkeyed, c("rows:", "  - id: r", "    dataset: DM", "    filter: \"AE.AETERM = 'HEAD'\"",
                         "    derivations: {USUBJID: DM.USUBJID, TERM: DM.USUBJID, M: DM.AGE}")),
         no_key("rows.r.filter", "17:5")),
    list("a column over declared rows",
         spec(unkeyed, rows("      M: DM.AGE"), "  - {name: TERM, type: str, derivation: AE.AETERM}"),
         no_key("columns.TERM.derivation.source", "12:29")),
    list("a key the row does not derive",
         spec("{path: ae.csv, key: [USUBJID, N], types: {N: int}}",
              rows("      TERM: AE.AETERM", "      M: DM.AGE")),
         paste("unknown_field | N is not a known field or reference at rows.r.derivations.TERM.source",
               "| rows.r.derivations.TERM.source | 19:7")))
  for (case in cases) expect_both_refuse(case[[2]], files, case[[3]], case[[1]])

  # Declared with its key, or driving the rows through an intermediate, the
  # input is read.
  keyed <- checked_and_run(spec("{path: ae.csv, key: [USUBJID], types: {N: int}}",
                                rows("      TERM: AE.AETERM", "      M: \"AE.N + 1\"")), files)
  expect_identical(c(keyed$check, keyed$run), c("succeeded", "succeeded"))
  expect_identical(keyed$saved$TERM, c("HEAD", "COLD"))
  expect_identical(keyed$saved$M, c(2L, 3L))
  driven <- checked_and_run(
    c(header, "input:", "  DM: dm.csv", "  AE: ae.csv", "base: DM", "intermediates:",
      "  - {id: AEX, dataset: AE}", "columns:", "  - {name: USUBJID, type: str}",
      "  - {name: TERM, type: str}", "rows:", "  - id: r", "    dataset: AEX",
      "    derivations: {USUBJID: AEX.USUBJID, TERM: AE.AETERM}",
      "output:", "  path: o.csv", "  columns: [USUBJID, TERM]"), files)
  expect_identical(c(driven$check, driven$run), c("succeeded", "succeeded"))
  expect_identical(driven$saved$TERM, c("HEAD", "COLD"))
})

test_that("a reduction reading a name its relation does not hold is refused at its expression", {
  files <- list(lb.csv = c("USUBJID,SEQ,AVAL,N", "S1,1,1.5,1", "S1,2,2.5,2", "S2,1,3,3"),
                dm.csv = c("USUBJID,AGE", "S1,3", "S2,4"))
  # Over the output rows (lines 1-12 fixed, the reduction on line 13).
  output_rows <- function(expr) {
    c(header[1:4], "keys: [USUBJID, SEQ]", "input:",
      "  LB: {path: lb.csv, types: {SEQ: int, AVAL: float, N: int}}", "base: LB", "columns:",
      "  - {name: USUBJID, type: str, derivation: LB.USUBJID}",
      "  - {name: SEQ, type: int, derivation: LB.SEQ}",
      "  - {name: AVAL, type: float, derivation: LB.AVAL}",
      paste0("  - {name: M, type: float, derivation: {aggregate: {expr: '", expr,
             "', group_by: [USUBJID]}}}"),
      "output:", "  path: o.csv", "  columns: [USUBJID, SEQ, AVAL, M]")
  }
  unknown <- function(name) {
    paste0("unknown_field | ", name, " is not a known field or reference at ",
           "columns.M.derivation.aggregate.expr | columns.M.derivation.aggregate.expr | 13:53")
  }
  expect_both_refuse(output_rows("MAX(NOPE)"), files, unknown("NOPE"), "an unknown name")
  expect_both_refuse(output_rows("MAX(NULLIF(N, 0))"), files, unknown("N"),
                     "a field of the input, which the output rows do not hold")
  known <- checked_and_run(output_rows("MAX(AVAL)"), files)
  expect_identical(c(known$check, known$run), c("succeeded", "succeeded"))
  expect_equal(known$saved$M, c(2.5, 2.5, 3))

  # Over another input, whose columns only its file tells: the run refuses
  # the name the file does not hold, at the same place.
  right_side <- function(expr) {
    c(header, "input:", "  DM: dm.csv", "  LB: {path: lb.csv, key: [USUBJID]}", "base: DM",
      "columns:", "  - {name: USUBJID, type: str, derivation: DM.USUBJID}",
      paste0("  - {name: M, type: float, derivation: {aggregate: {expr: '", expr,
             "', group_by: [LB.USUBJID]}}}"),
      "output:", "  path: o.csv", "  columns: [USUBJID, M]")
  }
  missing <- checked_and_run(right_side("MAX(LB.NOPE)"), files)
  expect_identical(c(missing$check, missing$run), c("succeeded", "failed"))
  expect_identical(first_issue(value_of(missing$run_issues)),
                   paste("unknown_field | LB.NOPE is not a known field or reference at",
                         "columns.M.derivation.aggregate.expr | columns.M.derivation.aggregate.expr",
                         "| 12:53"))
  held <- checked_and_run(right_side("MAX(LB.AVAL)"), files)
  expect_identical(c(held$check, held$run), c("succeeded", "succeeded"))
  expect_equal(held$saved$M, c(2.5, 3))
})

test_that("NULLIF of an int and a float is a float wherever a derivation computes it", {
  files <- list(lb.csv = c("USUBJID,N,F", "S1,3,", "S2,4,1.5"))
  # An int NULLIF times 2^62 would leave the int range.
  value <- "NULLIF(LB.N, LB.F) * 4611686018427387904"
  inputs <- c("input:", "  LB: {path: lb.csv, types: {N: int, F: float}}", "base: LB", "columns:")
  out <- c("output:", "  path: o.csv", "  columns: [USUBJID, V]")
  usubjid <- "  - {name: USUBJID, type: str, derivation: LB.USUBJID}"
  declared <- c("  - {name: USUBJID, type: str}", "  - {name: V, type: float}")
  rows <- function(v) c("rows:", "  - id: r", "    dataset: LB", "    derivations:",
                        "      USUBJID: LB.USUBJID", paste0("      V: ", v))
  then <- paste0("{case: [{when: \"LB.N > 0\", then: \"", value, "\"}, {otherwise: \"0.0\"}]}")
  cases <- list(
    list("a column derivation", c(usubjid, paste0("  - {name: V, type: float, derivation: \"", value, "\"}"))),
    list("a case value", c(usubjid, paste0("  - {name: V, type: float, derivation: ", then, "}"))),
    list("a row derivation", c(declared, rows(paste0("\"", value, "\"")))),
    list("a column over declared rows",
         c("  - {name: USUBJID, type: str}",
           paste0("  - {name: V, type: float, derivation: \"", value, "\"}"),
           "rows:", "  - id: r", "    dataset: LB", "    derivations: {USUBJID: LB.USUBJID}")))
  for (case in cases) {
    answer <- checked_and_run(c(header, inputs, case[[2]], out), files)
    expect_identical(c(answer$check, answer$run), c("succeeded", "succeeded"), info = case[[1]])
    expect_equal(answer$saved$V, c(3, 4) * 2^62, info = case[[1]])
  }
})

test_that("a row's predicate that names its own record's field reads the driving record", {
  files <- list(lb.csv = c("USUBJID,N", "S1,1", "S1,-2", "S2,3"))
  spec <- function(p) {
    c('quelt: "1.0"', "type: spec", "model: ADaM", "domain: ADLB", "keys: [USUBJID, N]",
      "input:", "  LB: {path: lb.csv, types: {N: int}}", "base: LB", "columns:",
      "  - {name: USUBJID, type: str}", "  - {name: N, type: int}", "  - {name: P, type: str}",
      "rows:", "  - id: r", "    dataset: LB", "    derivations:", "      USUBJID: LB.USUBJID",
      "      N: LB.N", paste0("      P: ", p), "output:", "  path: o.csv", "  columns: [USUBJID, N, P]")
  }
  cases <- list(
    list("a case condition", "{case: [{when: \"LB.N > 0\", then: \"'pos'\"}, {otherwise: \"'neg'\"}]}",
         c("pos", "neg", "pos")),
    list("a flag", "{flag: {condition: \"LB.N > 0\", true_value: Y, false_value: N, missing: N}}", c("Y", "N", "Y")))
  for (case in cases) {
    answer <- checked_and_run(spec(case[[2]]), files)
    expect_identical(c(answer$check, answer$run), c("succeeded", "succeeded"), info = case[[1]])
    expect_identical(answer$saved$P, case[[3]], info = case[[1]])
  }
})

test_that("a source's absent answers the rows its lookup or other input does not match", {
  files <- list(dm.csv = c("USUBJID,GRP,D", "S1,A,2024-01-05", "S2,B,2024-01-01", "S3,A,2024-01-09"),
                lk.csv = c("USUBJID,ARM,W", "S1,X,1.5", "S3,Y,"),
                ev.csv = c("USUBJID,EV,ED", "S1,7,2024-01-01", "S3,9,2024-01-10"))
  inputs <- c("input:", "  DM: {path: dm.csv, types: {D: date}}", "  LK: {path: lk.csv, key: [USUBJID], types: {W: float}}",
              "  EV: {path: ev.csv, types: {EV: float, ED: date}}", "base: DM")
  out <- c("output:", "  path: o.csv", "  columns: [USUBJID, V, W]")
  declared <- c("  - {name: USUBJID, type: str}", "  - {name: V, type: float}", "  - {name: W, type: float}")
  usubjid <- "  - {name: USUBJID, type: str, derivation: DM.USUBJID}"
  rows <- c("rows:", "  - {id: r, dataset: DM, derivations: {USUBJID: DM.USUBJID}}")
  # EV matches S1 only (S3's record lies after its date); LK holds S1 and
  # S3, whose W is missing: a matched record's missing value stays missing.
  lookup <- function(absent) {
    c("intermediates:",
      paste0("  - {id: E, dataset: EV, key: [USUBJID], between: {value: DM.D, lower: ED}", absent, "}"))
  }
  cases <- list(
    list("a named lookup", c(inputs, lookup(""), "columns:", usubjid,
                             "  - {name: V, type: float, derivation: {source: {variable: E.EV, absent: -1}}}",
                             "  - {name: W, type: float, derivation: E.EV}"),
         c(7, -1, -1), c(7, NA, NA)),
    list("a named lookup answering its own absent beside the read's",
         c(inputs, lookup(", absent: 0"), "columns:", usubjid,
           "  - {name: V, type: float, derivation: {source: {variable: E.EV, absent: -1}}}",
           "  - {name: W, type: float, derivation: E.EV}"),
         c(7, -1, -1), c(7, 0, 0)),
    list("another input beside row templates",
         c(inputs, "columns:", declared[1],
           "  - {name: V, type: float, derivation: {source: {variable: LK.W, absent: 0}}}",
           "  - {name: W, type: float, derivation: LK.W}", rows),
         c(1.5, 0, NA), c(1.5, NA, NA)))
  for (case in cases) {
    answer <- checked_and_run(c(header, case[[2]], out), files)
    expect_identical(c(answer$check, answer$run), c("succeeded", "succeeded"), info = case[[1]])
    expect_identical(answer$saved$USUBJID, c("S1", "S2", "S3"), info = case[[1]])
    expect_equal(answer$saved$V, case[[3]], info = case[[1]])
    expect_equal(answer$saved$W, case[[4]], info = case[[1]])
  }
  # A candidate of first_available reads the other input the same way.
  candidates <- checked_and_run(
    c(header, inputs, "columns:", declared[1],
      "  - {name: V, type: str, derivation: {first_available: {sources: [LK.ARM, DM.GRP]}}}",
      rows, "output:", "  path: o.csv", "  columns: [USUBJID, V]"), files)
  expect_identical(c(candidates$check, candidates$run), c("succeeded", "succeeded"))
  expect_identical(candidates$saved$V, c("X", "B", "Y"))
})

test_that("a row filter reading another input needs the key its template derives", {
  files <- list(dm.csv = c("USUBJID,GRP", "S1,A", "S2,B", "S3,A"),
                lk.csv = c("USUBJID,ARM", "S1,X", "S3,Y"))
  # The filter is on line 12; the rows are keyed by G.
  spec <- function(derivations, usubjid) {
    c(header[1:4], "keys: [G]", "input:", "  DM: dm.csv", "  LK: {path: lk.csv, key: [USUBJID]}", "rows:", "  - id: r",
      "    dataset: DM", "    filter: \"LK.ARM = 'X'\"", paste0("    derivations: ", derivations),
      "columns:", usubjid, "  - {name: G, type: str}", "output:", "  path: o.csv", "  columns: [USUBJID, G]")
  }
  expect_both_refuse(spec("{G: DM.GRP}", "  - {name: USUBJID, type: str, derivation: DM.GRP}"),
                     files,
                     paste("phase_boundary | LK.ARM is read before the phase that makes it available",
                           "| rows.r.filter | 12:5"),
                     "the key filled by a column derivation")
  derived <- checked_and_run(spec("{USUBJID: DM.USUBJID, G: DM.GRP}", "  - {name: USUBJID, type: str}"), files)
  expect_identical(c(derived$check, derived$run), c("succeeded", "succeeded"))
  expect_identical(derived$saved$USUBJID, "S1")
  expect_identical(derived$saved$G, "A")
})

test_that("a filter on a read through an input's join chooses among the input's records", {
  files <- list(ae.csv = c("USUBJID,AETERM", "S1,HEAD", "S2,COLD", "S3,FLU"),
                dm.csv = c("USUBJID,AGE,SEX", "S1,34,F", "S1,50,M", "S2,61,F", "S2,20,M"))
  read <- function(filter) {
    paste0("{source: {variable: DM.AGE, filter: \"", filter, "\"}}")
  }
  # The read as a column derivation (line 12), as a row template's
  # derivation, and as a column beside the template.
  spec <- function(filter, where = "column") {
    rows <- c("rows:", "  - id: r", "    dataset: AE", "    derivations:", "      USUBJID: AE.USUBJID")
    c(header, "input:", "  AE: ae.csv", "  DM: {path: dm.csv, key: [USUBJID], types: {AGE: int}}",
      "base: AE", "columns:",
      switch(where,
             column = c("  - {name: USUBJID, type: str, derivation: AE.USUBJID}",
                        paste0("  - {name: AGE, type: int, derivation: ", read(filter), "}")),
             row = c("  - {name: USUBJID, type: str}", "  - {name: AGE, type: int}", rows,
                     paste0("      AGE: ", read(filter))),
             beside = c("  - {name: USUBJID, type: str}",
                        paste0("  - {name: AGE, type: int, derivation: ", read(filter), "}"), rows)),
      "output:", "  path: o.csv", "  columns: [USUBJID, AGE]")
  }
  cases <- list(list("DM.SEX = 'F'", c(34L, 61L, NA)), list("DM.SEX = 'M'", c(50L, 20L, NA)))
  for (where in c("column", "row", "beside")) {
    for (case in cases) {
      info <- paste(where, case[[1]])
      answer <- checked_and_run(spec(case[[1]], where), files)
      expect_identical(c(answer$check, answer$run), c("succeeded", "succeeded"), info = info)
      expect_identical(answer$saved$USUBJID, c("S1", "S2", "S3"), info = info)
      expect_identical(answer$saved$AGE, case[[2]], info = info)
    }
  }
  # The filter reads the joined input's fields only, written with its name.
  expect_both_refuse(spec("AE.AETERM = 'HEAD'"), files,
                     paste("unknown_field | AE.AETERM is not a known field or reference at",
                           "columns.AGE.derivation.source.filter |",
                           "columns.AGE.derivation.source.filter | 12:68"),
                     "a field of the row's own input")
})

test_that("a root filter reads only the base input's fields, and a lookup of SELF needs rows", {
  files <- list(dm.csv = c("USUBJID,AGE", "S1,3", "S2,4"), ae.csv = c("USUBJID,AETERM", "S1,HEAD"))
  spec <- function(...) {
    c(header, "input:", "  DM: {path: dm.csv, types: {AGE: int}}",
      "  AE: {path: ae.csv, key: [USUBJID]}", "base: DM", ..., "columns:",
      "  - {name: USUBJID, type: str, derivation: DM.USUBJID}",
      "output:", "  path: o.csv", "  columns: [USUBJID]")
  }
  cases <- list(
    list("another input's field", spec("filter: \"AE.AETERM = 'HEAD'\""),
         "unknown_field | AE.AETERM is not a known field or reference at filter | filter | 10:1"),
    list("the base input's name in another case", spec("filter: \"dm.AGE > 3\""),
         "unknown_field | dm.AGE is not a known field or reference at filter | filter | 10:1"),
    list("LIKE over an int field", spec("filter: \"DM.AGE LIKE '3%'\""),
         paste("incompatible_input_type | filter reads a value of type int, which it does not accept",
               "| filter | 10:1")),
    list("a lookup of SELF that nothing reads, without row templates",
         spec("intermediates:", "  - {id: S, dataset: SELF, key: [USUBJID]}"),
         paste("unknown_field | SELF is not a known field or reference at intermediates.S.dataset",
               "| intermediates.S.dataset | 11:13")))
  for (case in cases) expect_both_refuse(case[[2]], files, case[[3]], case[[1]])
  kept <- checked_and_run(spec("filter: \"DM.USUBJID LIKE '%2'\""), files)
  expect_identical(c(kept$check, kept$run), c("succeeded", "succeeded"))
  expect_identical(kept$saved$USUBJID, "S2")
})

test_that("every predicate is typed before data is read, where it is written", {
  files <- list(dm.csv = c("USUBJID,AGE", "S1,3", "S2,4"), ae.csv = c("USUBJID,AESEQ", "S1,1", "S1,2"))
  # A column's filter is on line 12, a row's on line 16.
  spec <- function(column, rows = character()) {
    c(header, "input:", "  DM: {path: dm.csv, types: {AGE: int}}",
      "  AE: {path: ae.csv, types: {AESEQ: int}}", "base: DM", "columns:",
      if (length(rows)) "  - {name: USUBJID, type: str}" else
        "  - {name: USUBJID, type: str, derivation: DM.USUBJID}",
      column, rows, "output:", "  path: o.csv", "  columns: [USUBJID, N]")
  }
  int_like <- function(path, place) {
    paste("incompatible_input_type |", path, "reads a value of type int, which it does not accept |",
          path, "|", place)
  }
  cases <- list(
    list("a row template's filter",
         spec("  - {name: N, type: int}", c("rows:", "  - id: r", "    dataset: DM",
                                             "    filter: \"DM.AGE LIKE '3%'\"",
                                             "    derivations: {USUBJID: DM.USUBJID, N: DM.AGE}")),
         int_like("rows.r.filter", "16:5")),
    list("a window's filter",
         spec("  - {name: N, type: int, derivation: {row_number: {window: {order_by: [USUBJID], filter: \"DM.AGE LIKE '3%'\"}}}}"),
         int_like("columns.N.derivation.row_number.window.filter", "12:82")),
    list("an aggregate's filter",
         spec("  - {name: N, type: int, derivation: {aggregate: {key: [USUBJID], filter: \"AE.AESEQ LIKE '1%'\", expr: \"COUNT(AE.AESEQ)\"}}}"),
         int_like("columns.N.derivation.aggregate.filter", "12:67")))
  for (case in cases) expect_both_refuse(case[[2]], files, case[[3]], case[[1]])
  # A flag beside row templates reads a lookup's field with the kind of the
  # lookup's source (the flag on line 15).
  expect_both_refuse(
    c(header, "input:", "  DM: {path: dm.csv, types: {AGE: int}}",
      "  AE: {path: ae.csv, types: {AESEQ: int}}", "intermediates:",
      "  - {id: A1, dataset: AE, key: [USUBJID], order_by: [AE.AESEQ], keep: first}",
      "rows:", "  - {id: r, dataset: DM, derivations: {USUBJID: DM.USUBJID}}", "columns:",
      "  - {name: USUBJID, type: str}", "  - {name: N, type: str, derivation: {flag: \"A1.AESEQ LIKE '1%'\"}}",
      "output:", "  path: o.csv", "  columns: [USUBJID, N]"), files,
    int_like("columns.N.derivation.flag.condition", "15:39"), "a flag beside row templates")
})

test_that("a predicate reads a lookup's field in rows and beside them as a formula does", {
  files <- list(lb.csv = c("USUBJID,AVISITN,AVAL", "S1,0,10", "S1,1,12", "S2,0,8", "S2,1,9"))
  # Rows over LB by template; a lookup of LB by subject at visit 0 and a
  # lookup of the dataset's own rows at visit 0 (lines 1-13 fixed).
  spec <- function(column, row = character()) {
    c('quelt: "1.0"', "type: spec", "model: ADaM", "domain: ADLB", "keys: [USUBJID, AVISITN]",
      "input:", "  LB: {path: lb.csv, types: {AVISITN: int, AVAL: float}}", "base: LB",
      "intermediates:",
      "  - {id: FIRST, dataset: LB, key: [USUBJID], order_by: [LB.AVISITN], keep: first}",
      "  - {id: BASEREC, dataset: SELF, key: [USUBJID], filter: \"SELF.AVISITN = 0\"}",
      "rows:", "  - id: r",
      "    dataset: LB", "    derivations:", "      USUBJID: LB.USUBJID", "      AVISITN: LB.AVISITN",
      "      AVAL: LB.AVAL", row, "columns:", "  - {name: USUBJID, type: str}",
      "  - {name: AVISITN, type: int}", "  - {name: AVAL, type: float}", column,
      "output:", "  path: o.csv", "  columns: [USUBJID, AVISITN, AVAL, X]")
  }
  above <- "{flag: {condition: \"%s > 9\", true_value: Y, false_value: N, missing: N}}"
  cases <- list(
    list("a row's flag over a lookup of an input", spec("  - {name: X, type: str}",
                                                        paste0("      X: ", sprintf(above, "FIRST.AVAL")))),
    list("a flag beside the rows over a lookup of an input",
         spec(paste0("  - {name: X, type: str, derivation: ", sprintf(above, "FIRST.AVAL"), "}"))),
    list("a flag beside the rows over a lookup of the dataset's own rows",
         spec(paste0("  - {name: X, type: str, derivation: ", sprintf(above, "BASEREC.AVAL"), "}"))),
    list("a case beside the rows over a lookup of the dataset's own rows",
         spec(paste0("  - {name: X, type: str, derivation: {case: [{when: \"BASEREC.AVAL > 9\",",
                     " then: \"'Y'\"}, {otherwise: \"'N'\"}]}}"))))
  for (case in cases) {
    answer <- checked_and_run(case[[2]], files)
    expect_identical(c(answer$check, answer$run), c("succeeded", "succeeded"), info = case[[1]])
    expect_identical(paste(answer$saved$USUBJID, answer$saved$AVISITN, answer$saved$X),
                     c("S1 0 Y", "S1 1 Y", "S2 0 N", "S2 1 N"), info = case[[1]])
  }
})

test_that("a pair relation drives a row template with one row per matching pair", {
  files <- list(dm.csv = c("USUBJID,ARM", "S1,A", "S2,B", "S3,A"),
                ex.csv = c("USUBJID,EXSEQ,DOSE", "S1,1,10", "S1,2,20", "S3,1,7"))
  # The ARM column's derivation stands on line 22.
  spec <- function(arm) {
    c('quelt: "1.0"', "type: spec", "domain: ADEX", "keys: [USUBJID, EXSEQ]", "input:",
      "  dm: dm.csv", "  ex: {path: ex.csv, types: {EXSEQ: int, DOSE: int}}", "intermediates:",
      "  - id: DOSED", "    dataset: dm", "    inner_join: ex", "    key: [USUBJID]",
      "    derivations:", "      USUBJID: {type: str, derivation: dm.USUBJID}",
      "      ARM: {type: str, derivation: dm.ARM}", "      EXSEQ: {type: int, derivation: ex.EXSEQ}",
      "      DOSE: {type: int, derivation: ex.DOSE}", "rows:", "  - id: doses", "    dataset: DOSED",
      "    derivations: {USUBJID: DOSED.USUBJID, EXSEQ: DOSED.EXSEQ, DOSE: DOSED.DOSE}",
      paste0("columns: [{name: USUBJID, type: str}, {name: EXSEQ, type: int}, {name: ARM, type: str, ",
             "derivation: ", arm, "}, {name: DOSE, type: int}]"),
      "output: {path: o.csv, columns: [USUBJID, EXSEQ, ARM, DOSE]}")
  }
  answer <- checked_and_run(spec("DOSED.ARM"), files)
  expect_identical(answer$check, "succeeded")
  expect_identical(answer$run, "succeeded")
  expect_identical(answer$saved$USUBJID, c("S1", "S1", "S3"))
  expect_identical(answer$saved$EXSEQ, c(1L, 2L, 1L))
  expect_identical(answer$saved$ARM, c("A", "A", "A"))
  expect_identical(answer$saved$DOSE, c(10L, 20L, 7L))
  # The pair's left input is read by its own name as any input is: through
  # its key, which it lacks.
  expect_both_refuse(spec("dm.ARM"), files,
                     paste("no_applicable_keys | the lookup of dm has no applicable key",
                           "(declare `key` on the input) | columns.ARM.derivation.source | 22:88"),
                     "the left input read by its name")
  # A lookup matched on a value the pair derives is an operation the engine
  # does not support: refused where the value is written.
  nearest <- spec("NEAR.EXSEQ")
  nearest <- append(nearest, paste("  - {id: NEAR, dataset: ex, key: [USUBJID],",
                                   "nearest: {source: EXSEQ, to: DOSED.EXSEQ, unit: day}}"), after = 8)
  nearest <- sub("{name: ARM, type: str,", "{name: ARM, type: int,", nearest, fixed = TRUE)
  expect_both_refuse(nearest, files,
                     paste("unsupported_operation | intermediate_key_expression is not supported by this",
                           "engine | intermediates.NEAR.nearest.to | 9:70"),
                     "a lookup's nearest value read from the pair")
})
