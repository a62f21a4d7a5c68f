# The package's host capabilities, called as the host port calls them.
test_that("the lock capability reports each package against the lock", {
  lock <- quelt:::lock_capability
  installed <- as.character(packageVersion("testthat"))
  finding <- function(package, kind, locked = NULL, other = NULL) {
    list(raw_text(package), raw_text(kind), if (!is.null(locked)) raw_text(locked),
         if (!is.null(other)) raw_text(other))
  }
  cases <- list(
    list(list(testthat = raw_text(installed)), list(raw_text("testthat::test_that")), list()),
    list(list(testthat = raw_text("0.0.1")), list(),
         list(finding("testthat", "version_mismatch", "0.0.1", installed))),
    list(list(notapackage = raw_text("1.0")), list(),
         list(finding("notapackage", "package_not_installed", "1.0"))),
    list(list(testthat = raw_text("one")), list(),
         list(finding("testthat", "invalid_locked_version", "one"))),
    list(list(), list(raw_text("testthat::test_that"), raw_text("fn")),
         list(finding("testthat", "version_not_locked"),
              finding("fn", "distribution_not_identified"))))
  for (case in cases) {
    expect_identical(lock(case[[1]], case[[2]]), list(0L, case[[3]]))
  }
})

test_that("the binding capability looks a callable up and answers its calls by code", {
  bound <- quelt:::binding_capability(raw_text("base::paste"), list(raw_text("a"), raw_text("b")))
  expect_identical(bound[[1]], 0L)
  expect_identical(bound[[2]](list("x", "y")), list(0L, "x y"))
  failing <- quelt:::binding_capability(raw_text("base::stop"), list())[[2]]
  answer <- failing(list("no"))
  expect_identical(answer[[1]], 1L)
  expect_s3_class(answer[[2]], "error")
  for (call in c("base::nosuchfunction", "paste", "base::pi")) {
    refused <- quelt:::binding_capability(raw_text(call), list())
    expect_identical(refused[[1]], 1L, info = call)
  }
  # The callable is data: text that would run code is only ever looked up.
  expect_identical(quelt:::binding_capability(raw_text("base::(stop('ran'))"), list())[[1]], 1L)
})

test_that("the condition capability classifies a condition as UTF-8 bytes", {
  answer <- quelt:::condition_capability(simpleError("caf\u00e9"))
  expect_identical(answer, list(raw_text("simpleError"), raw_text("caf\u00e9")))
})
