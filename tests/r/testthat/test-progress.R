negotiate()

test_that("progress events arrive as one named list", {
  events <- list()
  record <- function(event) {
    events[[length(events) + 1]] <<- event
    list(0L, NULL)
  }
  expect_identical(hook("progress", record, raw_text("full")), "Ok")
  expect_identical(hook("progress", record, raw_text("bare")), "Ok")
  expect_identical(events[[1]], list(name = "DM", phase = "derivation", kind = "partition",
                                     outcome = "succeeded", number = 1152921504606846976,
                                     rows = 12))
  expect_identical(events[[2]], list(name = "DM", phase = "preparation", kind = "start",
                                     outcome = NULL, number = NULL, rows = NULL))
})

test_that("a progress function's failures come back to the engine", {
  cases <- list(
    list(function(event) stop("no"), "Boundary progress_boundary"),
    list(function(event) list(3L, simpleCondition("stop")), "Interrupted"),
    list(function(event) list(1L, NULL), "RCondition R condition: "),
    list(function(event) NULL, "Malformed"),
    list(function(event) 0L, "Malformed"),
    list(function(event) list(0, NULL), "Malformed")
  )
  for (case in cases) {
    expect_identical(suppressWarnings(hook("progress", case[[1]], raw_text("bare"))), case[[2]])
  }
  expect_identical(hook("progress", TRUE, raw_text("bare")), "progress must be a function or NULL")
})

test_that("a report from another thread is dropped", {
  called <- FALSE
  expect_identical(hook("progress", function(event) { called <<- TRUE; list(0L, NULL) },
                        raw_text("elsewhere")), "Ok")
  expect_false(called)
})

test_that("a progress function of the wrong shape is named in the refusal, and the run goes on", {
  folder <- spec_folder(
    c('quelt: "1.0"', "type: spec", "model: ADaM", "domain: ADSL", "keys: [USUBJID]", "input:",
      "  DM: {path: dm.csv, types: {AGE: int}}", "base: DM", "columns:",
      "  - {name: USUBJID, type: str, derivation: DM.USUBJID}",
      "  - {name: AGE, type: int, derivation: DM.AGE}", "output:", "  path: o.csv",
      "  columns: [USUBJID, AGE]"),
    list(dm.csv = c("USUBJID,AGE", "S1,3", "S2,4")))
  path <- file.path(folder, "spec.yaml")
  expected <- "; expected function(event) answering list(0L, NULL)"
  cases <- list(
    list("a number", function(event) 42,
         paste0("the progress function answered a double vector of length 1", expected)),
    list("a list without its code", function(event) list("ok", NULL),
         paste0("the progress function answered a list whose first element is a character ",
                "vector of length 1", expected)),
    list("another argument name", function(x) list(0L, NULL),
         "the progress function raised an error: unused argument (event = list("),
    list("an error", function(event) stop("boom"),
         paste0("the progress function raised an error: boom", expected)))
  for (case in cases) {
    answers <- list()
    printed <- capture.output(type = "message", {
      answers$check <- value_of(check_spec(path, progress = case[[2]]))
      answers$run <- value_of(run_spec(path, progress = case[[2]]))
      answers$stream <- value_of(run_spec(path, stream = TRUE, progress = case[[2]]))
    })
    expect_identical(printed, character(), info = case[[1]])
    issues <- list(value_of(quelt:::check_issues(answers$check)),
                   value_of(quelt:::run_issues(answers$run)),
                   value_of(quelt:::run_issues(answers$stream)))
    for (found in issues) {
      expect_identical(found$condition, "engine_rejected", info = case[[1]])
      expect_identical(jsonlite::fromJSON(found$context[[1]])$code, "host_progress_failure",
                       info = case[[1]])
      cause <- jsonlite::fromJSON(found$context[[1]])$cause
      expect_identical(substr(cause, 1, nchar(case[[3]])), case[[3]], info = case[[1]])
      expect_true(grepl(cause, found$message, fixed = TRUE) || endsWith(found$message, "bytes))"),
                  info = case[[1]])
      expect_true(is.na(found$line) && is.na(found$column), info = case[[1]])
    }
    # A refused delivery stops nothing: every phase of the run ran and
    # succeeded.
    timings <- value_of(quelt:::run_timings(answers$run))
    expect_identical(timings$phase, c("preparation", "input", "admission", "derivation",
                                      "output_keys", "verification", "output"), info = case[[1]])
    expect_identical(unique(timings$outcome), "succeeded", info = case[[1]])
  }
})
