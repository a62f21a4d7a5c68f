negotiate()

test_that("an interrupt pending at the end of a routine becomes its answer", {
  answer <- local({
    .Call(hook_routine("set_interrupt_pending"))
    quelt:::conditions()
  })
  expect_named(answer, c("value", "error"))
  expect_null(answer$value)
  expect_named(answer$error, "condition")
  expect_s3_class(answer$error$condition, "interrupt")
  # The state of the interrupted call is gone: the next call answers its value.
  expect_s3_class(quelt:::conditions()$value, "data.frame")
})

test_that("the first condition remembered in a call wins", {
  first <- simpleCondition("first")
  second <- simpleCondition("second")
  expect_identical(conditionMessage(hook("remember", first, second)), "first")
})

test_that("a state asks R at most once per 20 ms of the monotonic clock", {
  # A break is set pending before the polls marked TRUE; only a poll that
  # asks R catches it, and a caught condition answers every later poll.
  cases <- list(
    list(c(0, 5, 25), c(FALSE, TRUE, TRUE), c(FALSE, FALSE, TRUE)),
    list(c(0, 19.999999, 20), c(FALSE, TRUE, FALSE), c(FALSE, FALSE, TRUE)),
    list(c(100, 90, 125), c(FALSE, TRUE, FALSE), c(FALSE, FALSE, TRUE)),
    list(c(0, 25, 26, 100), c(FALSE, TRUE, FALSE, FALSE), c(FALSE, TRUE, TRUE, TRUE))
  )
  for (case in cases) {
    expect_identical(hook("poll_spacing", case[[1]], case[[2]]), case[[3]],
                     info = paste(case[[1]], collapse = " "))
  }
})

test_that("a call token asked on another thread reports no interrupt", {
  expect_identical(hook("token_threads"), c(FALSE, TRUE))
})

test_that("outside any call only a streamed run's token asks R", {
  expect_identical(hook("outside_tokens"), c(FALSE, TRUE))
})

test_that("a routine called inside a call has its own state and restores the outer one", {
  outer <- simpleCondition("outer")
  answer <- hook("nested", outer, function() quelt:::conditions())
  expect_s3_class(answer$inner$value, "data.frame")
  expect_null(answer$inner$error)
  expect_identical(conditionMessage(answer$outer), "outer")
})
