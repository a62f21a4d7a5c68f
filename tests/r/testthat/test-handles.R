negotiate()
census <- function() quelt:::live_handles()$value
kinds <- c(check = 0L, run = 1L, project_run = 2L, submission = 3L, selftest = 4L, plans = 5L)

test_that("the census counts live handles by kind until R collects them", {
  expect_identical(census(), c(check = 0L, run = 0L, project_run = 0L, submission = 0L,
                               selftest = 0L, plans = 0L, table = 0L))
  check <- hook("new_handle", 0L)
  built <- hook("new_handle", 1L)
  streamed <- hook("new_handle", 2L)
  expect_equal(census()[c("check", "run", "table")], c(check = 1L, run = 2L, table = 0L))
  rm(check, built, streamed)
  gc()
  expect_equal(sum(census()), 0L)
})

test_that("a handle is found only as a live handle of its own kind", {
  check <- hook("new_handle", 0L)
  run <- hook("new_handle", 1L)
  expect_identical(hook("lookup", check, kinds[["check"]]), "ok")
  expect_identical(hook("lookup", check, kinds[["run"]]), "unknown run handle")
  expect_identical(hook("lookup", run, kinds[["check"]]), "unknown check handle")
  expect_identical(hook("lookup", hook("new_handle", 3L), kinds[["project_run"]]), "ok")
  expect_identical(hook("lookup", 1L, kinds[["run"]]), "invalid native handle")
  expect_identical(hook("lookup", NULL, kinds[["run"]]), "invalid native handle")
  foreign <- new("externalptr")
  expect_identical(hook("lookup", getNativeSymbolInfo("consume_stream", hooks)$address,
                        kinds[["check"]]), "unknown check handle")
  expect_identical(hook("lookup", foreign, kinds[["check"]]), "expired native handle")
})

test_that("a handle restored from a saved object has expired", {
  check <- hook("new_handle", 0L)
  path <- tempfile(fileext = ".rds")
  saveRDS(check, path)
  expect_identical(hook("lookup", readRDS(path), kinds[["check"]]), "expired native handle")
  expect_identical(hook("lookup", check, kinds[["check"]]), "ok")
})

test_that("a handle's lock refuses a callback that comes back to it", {
  check <- hook("new_handle", 0L)
  inner <- hook("locked_call", check, function() hook("locked_call", check, function() "inner"))
  expect_identical(inner, "check handle is in use or poisoned")
  expect_identical(hook("locked_call", check, function() "again"), "again")
})

test_that("handles survive a collection at every allocation while they are made", {
  entry <- getNativeSymbolInfo("module_hook", hooks)
  arguments <- list(6L)  # the Plans variant
  made <- vector("list", 3)
  for (i in 1:3) {
    gctorture(TRUE)
    made[[i]] <- .Call(entry, module_path, "new_handle", arguments)
    gctorture(FALSE)
  }
  expect_equal(census()[["plans"]], 3L)
  expect_identical(hook("lookup", made[[3]], kinds[["plans"]]), "ok")
  rm(made)
  gc()
  expect_equal(census()[["plans"]], 0L)
})
