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
