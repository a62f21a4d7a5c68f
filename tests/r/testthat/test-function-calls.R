# A specification of the r_function_project fixture derives TENFOLD through
# the project function f_tenfold, which the binding capability implements
# in R: the engine calls it once for each function test case and then once
# per row whose argument is present, in row order.

test_that("a project function written in R is called row by row in a run", {
  folder <- fixture_folder("r_function_project")
  seen <- NULL
  bound <- NULL
  caps <- list(
    function(versions, calls) list(0L, list()),
    function(call, parameters) {
      bound <<- list(call = rawToChar(call), parameters = lapply(parameters, rawToChar))
      list(0L, function(arguments) {
        seen <<- c(seen, arguments$x)
        list(0L, arguments$x * 10)
      })
    },
    function(condition) list(charToRaw(class(condition)[1]), charToRaw(conditionMessage(condition))))
  run <- value_of(quelt:::spec_run(raw_text(file.path(folder, "spec.yaml")),
                                   raw_text(file.path(folder, "project.yaml")), raw_text("4.2.0"),
                                   caps, NULL, FALSE, NULL))
  expect_identical(value_of(quelt:::run_status(run)), "succeeded")
  expect_identical(bound, list(call = "fixtures::f_tenfold", parameters = list("x")))
  output <- value_of(quelt:::run_output(run))
  expect_equal(as.numeric(output$TENFOLD), c(30, NA, 70, 10))
  # The test cases' arguments first (the missing one is never passed), then
  # the rows with a value.
  expect_identical(seen, c(2, 0, 3, 7, 1))
})

test_that("the first row whose call fails ends the run; later rows are not called", {
  folder <- fixture_folder("r_function_project")
  seen <- NULL
  caps <- list(
    function(versions, calls) list(0L, list()),
    function(call, parameters) list(0L, function(arguments) {
      seen <<- c(seen, arguments$x)
      if (arguments$x == 7) list(1L, simpleError("seven refused")) else list(0L, arguments$x * 10)
    }),
    function(condition) list(charToRaw(class(condition)[1]), charToRaw(conditionMessage(condition))))
  run <- value_of(quelt:::spec_run(raw_text(file.path(folder, "spec.yaml")),
                                   raw_text(file.path(folder, "project.yaml")), raw_text("4.2.0"),
                                   caps, NULL, FALSE, NULL))
  expect_identical(value_of(quelt:::run_status(run)), "failed")
  issues <- value_of(quelt:::run_issues(run))
  expect_identical(nrow(issues), 1L)
  # The issue names the failed call, the host's own message and the row.
  expect_identical(issues$condition, "function_call_failed")
  expect_match(issues$message, "f_tenfold", fixed = TRUE)
  expect_match(issues$context, "seven refused", fixed = TRUE)
  # The call is the callable the host bound the function to.
  context <- jsonlite::fromJSON(issues$context)
  expect_identical(c(context$`function`, context$call), c("f_tenfold", "fixtures::f_tenfold"))
  expect_identical(seen, c(2, 0, 3, 7))
})
