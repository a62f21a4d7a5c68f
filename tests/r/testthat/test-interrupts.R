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
