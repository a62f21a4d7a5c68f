test_that("loading the package negotiated the interface", {
  expect_null(quelt:::conditions()$error)
})

# The tests below start from a module that has not negotiated.
hook("close_gate")

test_that("before negotiation gated routines refuse with NULL issues and do no work", {
  for (answer in list(quelt:::conditions(), quelt:::live_handles(),
                      quelt:::info(raw_text("4.2")), quelt:::check_status(NULL))) {
    expect_named(answer, c("value", "error"))
    expect_null(answer$value)
    expect_identical(answer$error, list(message = not_negotiated, issues = NULL,
                                        paths = character(0)))
  }
})

test_that("a wrong declared kind is an R error also before negotiation", {
  expect_error(quelt:::info("4.2"), "^Expected Raw got character")
  expect_error(quelt:::spec_run(raw(0), NULL, raw(0), 1, NULL, FALSE, NULL), "^Expected List got")
  expect_error(quelt:::read_odm(raw(0), NULL, -1, 1, 1), "^Expected a whole number")
  expect_error(quelt:::read_odm(raw(0), NULL, 2^64, 1, 1), "^Expected a whole number")
  expect_error(quelt:::lint(list(), NA), "^Expected a logical")
})

test_that("the handshake answers each request by its rules", {
  refusal <- function(reason, requested = NULL, missing = character(0)) {
    list(accepted = FALSE, requested_version = requested, supported_version = 1L,
         reason = reason, missing_features = missing)
  }
  malformed <- refusal("malformed_request")
  cases <- list(
    list(request(2L, "bogus"), refusal("version_mismatch", 2L)),
    list(request(2^31), refusal("version_mismatch", 2^31)),
    list(request(0L), malformed),
    list(request(NA_integer_), malformed),
    list(request(1.5), malformed),
    list(request(c(1L, 1L)), malformed),
    list(request("1"), malformed),
    list(list(required = character(), optional = character()), malformed),
    list(list(version = 1L, required = c("a", "b")), refusal("malformed_request", 1L)),
    list(c(request(), list(extra = 1)), refusal("malformed_request", 1L)),
    list(request(required = "Plan_reuse"), refusal("malformed_request", 1L)),
    list(request(required = "1plan"), refusal("malformed_request", 1L)),
    list(request(required = "_plan"), refusal("malformed_request", 1L)),
    list(request(required = ""), refusal("malformed_request", 1L)),
    list(request(required = NA_character_), refusal("malformed_request", 1L)),
    list(request(required = list(c("a", "b"))), refusal("malformed_request", 1L)),
    list(request(required = "plan_reuse", optional = "plan_reuse"),
         refusal("malformed_request", 1L)),
    list(request(required = c("plan_reuse", "plan_reuse")), refusal("malformed_request", 1L)),
    list(request(required = c("plan_reuse", "teleport")),
         refusal("missing_feature", 1L, "teleport")),
    list(NULL, malformed),
    list("version", malformed),
    list(list(1L, character(), character()), malformed)
  )
  for (case in cases) {
    answer <- quelt:::interface_handshake(case[[1]])
    expect_null(answer$error)
    expect_identical(answer$value, case[[2]], info = deparse(case[[1]]))
  }
  # Refusals leave the gate closed.
  expect_identical(quelt:::conditions()$error$message, not_negotiated)
})

test_that("an accepted request opens the gate for good", {
  answer <- quelt:::interface_handshake(
    list(optional = list("plan_reuse", "format_readstat", "format_odm", "not_offered"),
         version = 1, required = "arrow_c_stream"))
  expect_identical(answer$value$enabled,
                   c("arrow_c_stream", "plan_reuse", "format_readstat", "format_odm"))
  expect_identical(answer$value$supported,
                   c("structured_records", "arrow_c_stream", "plan_reuse", "format_yaml",
                     "format_parquet", "format_readstat", "format_odm"))
  expect_identical(answer$value$version, 1L)
  expect_true(quelt:::interface_handshake(request())$value$accepted)
  expect_false(quelt:::interface_handshake(request(2L))$value$accepted)
  catalogue <- quelt:::conditions()
  expect_null(catalogue$error)
  expect_s3_class(catalogue$value, "data.frame")
  expect_named(catalogue$value, c("condition", "severity", "phases", "rules", "message",
                                  "renamed_from", "retired_in"))
})

test_that("after negotiation a message-only failure carries an empty issue table", {
  answer <- quelt:::check_status(NULL)
  expect_null(answer$value)
  expect_type(answer$error$message, "character")
  expect_s3_class(answer$error$issues, "data.frame")
  expect_equal(nrow(answer$error$issues), 0)
  expect_named(answer$error$issues, issue_columns)
  expect_identical(answer$error$paths, character(0))
})

test_that("info answers the engine information for the R host", {
  info <- quelt:::info(raw_text("4.6.1"))$value
  expect_identical(info, list(version = "0.6.2", language_versions = "1.0",
                              features = c("odm", "parquet", "readstat", "yaml"), host = "r",
                              host_version = "4.6.1", platform = "linux-x86_64"))
  expect_identical(quelt:::info(raw(0))$value$host_version, "")
  expect_identical(quelt:::info(as.raw(c(0xc3, 0x28)))$error$message,
                   "invalid path argument UTF-8")
})

test_that("a broken invariant answers a record inside the work and an R error outside it", {
  answer <- hook("panic_in_work")
  expect_null(answer$value)
  expect_identical(answer$error$message, "internal host boundary failure")
  expect_equal(nrow(answer$error$issues), 0)
  expect_error(hook("panic", raw_text("the registry exists")), "^the registry exists$")
  expect_error(hook("panic", raw(0)), "^User function panicked: test hook$")
})
