# The routines whose work other parts of the engine provide answer the fixed
# refusal until that work lands.
test_that("routines whose work is not built answer the fixed refusal", {
  unavailable <- "this routine's work is not part of this build of quelt"
  version <- raw_text("4.2.0")
  answers <- list(
    quelt:::selftest(version),
    quelt:::selftest_status(NULL))
  for (answer in answers) expect_identical(message_of(answer), unavailable)
})
