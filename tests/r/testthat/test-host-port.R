negotiate()

answer <- function(code, value = NULL) list(code, value)
capabilities <- function(lock = function(versions, calls) answer(0L, list()),
                         binding = function(call, parameters) answer(0L, function(arguments) answer(0L, "v")),
                         condition = function(condition) list(raw_text("classified"), raw_text("said"))) {
  list(lock, binding, condition)
}
lock_text <- raw_text(paste0(
  '{"R": {"Version": "4.2.2"}, "Packages": {',
  '"dplyr": {"Package": "dplyr", "Version": "1.1.0"}, ',
  '"base64": {"Package": "base64", "Version": "2.0"}}}'))
lock <- function(caps, calls = list(raw_text("pkg::f"))) hook("host", caps, raw_text("lock"), lock_text, calls)
invoke <- function(caps, kind = 0L, op = "invoke") hook("host", caps, raw_text(op), raw_text("pkg::f"), kind)

test_that("the lock capability receives the locked versions and the callables", {
  seen <- NULL
  caps <- capabilities(lock = function(versions, calls) {
    seen <<- list(versions = versions, calls = calls)
    answer(0L, list())
  })
  expect_identical(lock(caps), "Ok")
  expect_identical(names(seen$versions), c("base64", "dplyr"))
  expect_identical(seen$versions$dplyr, raw_text("1.1.0"))
  expect_identical(seen$calls, list(raw_text("pkg::f")))
})

test_that("a lock the reader refuses tells the host why", {
  locked <- function(text) hook("host", capabilities(), raw_text("lock"), raw_text(text),
                                list(raw_text("pkg::f")))
  oversized <- paste0('{"R": {"Version": "4.2.2"}, "Packages": {}, "x": "',
                      strrep("a", 8388608), '"}')
  cases <- list(
    list('{"R": {"Version": "4.2.2"}}', "LockUnreadable missing or invalid Packages"),
    list('{"R": {"Version": "4.2.2"}, "Packages": {"a": {"Package": "a"}}}',
         "LockUnreadable missing or invalid Version"),
    list(oversized, sprintf("LockUnreadable spec_bytes limit 8388608, actual %d",
                            nchar(oversized))),
    list('{"R": {"Version": "1"}, "R": {"Version": "2"}, "Packages": {}}', "LockUnreadable"))
  for (case in cases) expect_identical(locked(case[[1]]), case[[2]], info = substr(case[[1]], 1, 40))
  expect_match(locked('{"R": '), "^LockUnreadable malformed lock: ")
})

test_that("lock findings become environment issues", {
  finding <- function(kind, expected) list(raw_text("dplyr"), raw_text(kind), expected, NULL)
  caps <- capabilities(lock = function(versions, calls) answer(0L, list(
    finding("version_mismatch", raw_text("1.1.0")),
    finding("ambiguous_lock_version", list(raw_text("1.0"), raw_text("1.1"))))))
  expect_identical(lock(caps),
                   "EnvironmentIssues dplyr:version_mismatch:1 dplyr:ambiguous_lock_version:2")
  unknown <- capabilities(lock = function(versions, calls) answer(0L, list(finding("odd", NULL))))
  expect_identical(lock(unknown), "Malformed")
})

test_that("every answer follows the code protocol", {
  calls <- 0L
  classify <- function(condition) {
    calls <<- calls + 1L
    list(raw_text("simpleError"), raw_text(conditionMessage(condition)))
  }
  on_binding <- function(result) capabilities(binding = function(call, parameters) result,
                                              condition = classify)
  cases <- list(
    list(answer(1L, simpleError("boom")), "RCondition simpleError: boom"),
    list(answer(3L, simpleCondition("stop")), "Interrupted"),
    list(answer(2L), "Malformed"),
    list(answer(NA_integer_), "Malformed"),
    list(answer(0, function(arguments) NULL), "Malformed"),
    list(list(0L, 1, 2), "Malformed"),
    list(42L, "Malformed"),
    list(answer(0L, "not a function"), "Malformed")
  )
  for (case in cases) expect_identical(invoke(on_binding(case[[1]])), case[[2]])
  expect_identical(calls, 1L)
  raising <- capabilities(binding = function(call, parameters) stop("binding failed"))
  expect_identical(suppressWarnings(invoke(raising)), "Raised")
})

test_that("the condition capability's texts are checked", {
  failing <- function(condition) capabilities(
    binding = function(call, parameters) answer(1L, simpleError("x")), condition = condition)
  expect_identical(invoke(failing(function(condition) list(as.raw(0xff), raw_text("m")))),
                   "RCondition R condition: m")
  expect_identical(invoke(failing(function(condition) list("a", "b"))),
                   "Boundary host_classification")
})

test_that("a bound function receives its arguments and its result is converted", {
  received <- NULL
  caps <- capabilities(binding = function(call, parameters) answer(0L, function(arguments) {
    received <<- arguments
    answer(0L, 7)
  }))
  expect_identical(invoke(caps, 1L), "Int 7")
  expect_identical(received, list(x = 2, y = "b"))
  expect_identical(invoke(caps, 0L),
                   "Conversion a str result must be one character string, not a double vector of length 1")
  expect_identical(invoke(caps, 1L, "invoke_date"), "Int 7")
  expect_identical(received$x, structure(19000, class = "Date"))
  expect_identical(received$y,
                   structure(86401, class = c("POSIXct", "POSIXt"), tzone = "UTC"))
  received <- NULL
  expect_identical(invoke(caps, 1L, "invoke_nul"),
                   "Conversion argument x: text containing NUL cannot be held by an R character vector")
  expect_null(received)
})

test_that("a bound function is called once per row, in row order, until a row fails", {
  over_rows <- function(caps, kind = 1L, op = "over_rows") invoke(caps, kind, op)
  seen <- list()
  calling <- function(result) capabilities(binding = function(call, parameters) {
    answer(0L, function(arguments) {
      seen[[length(seen) + 1L]] <<- arguments
      result(arguments)
    })
  })
  tenfold <- calling(function(arguments) answer(0L, if (is.na(arguments$x)) 0 else arguments$x * 10))
  expect_identical(over_rows(tenfold), "Int 20\nInt 0\nInt 40")
  expect_identical(seen, list(list(x = 2, y = "a"), list(x = NA, y = "b"), list(x = 4, y = "c")))
  cases <- list(
    list(calling(function(arguments) {
      if (arguments$y == "b") answer(1L, simpleError("row b")) else answer(0L, 1)
    }), 1L, "over_rows", "RCondition classified: said", 2L),
    list(tenfold, 0L, "over_rows",
         "Conversion a str result must be one character string, not a double vector of length 1", 1L),
    list(tenfold, 1L, "over_rows_nul",
         "Conversion argument y: text containing NUL cannot be held by an R character vector", 1L))
  for (case in cases) {
    seen <- list()
    expect_identical(over_rows(case[[1]], case[[2]], case[[3]]), case[[4]])
    expect_length(seen, case[[5]])
  }
})

test_that("capabilities are refused on another thread without calling R", {
  called <- FALSE
  caps <- capabilities(binding = function(call, parameters) {
    called <<- TRUE
    answer(0L, identity)
  })
  expect_identical(invoke(caps, 0L, "bind_elsewhere"), "Boundary host_thread")
  expect_false(called)
})

test_that("capabilities are read from a list of three functions", {
  expect_identical(invoke(list(identity, identity)), "invalid project host capabilities")
  expect_identical(invoke(list(identity, 1, identity)), "invalid binding capability")
  expect_identical(invoke(list(1, 2, 3)), "invalid lock capability")
})
