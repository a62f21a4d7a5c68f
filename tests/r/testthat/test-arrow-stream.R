negotiate()

test_that("a stream is read through the C interface and released once", {
  stream <- hook("stream")
  expect_identical(class(stream), "nanoarrow_array_stream")
  before <- hook("stream_releases")
  read <- .Call(hook_routine("consume_stream"), stream)
  expect_identical(read[[1]], c("u", "l"))
  expect_identical(read[[2]], c("name", "number"))
  expect_identical(read[[3]], 3)
  expect_identical(read[[5]], 1)
  expect_identical(read[[6]], c(1, NA, 3))
  expect_identical(hook("stream_releases"), before + 1L)
  rm(stream)
  gc()
  expect_identical(hook("stream_releases"), before + 1L)
})

test_that("an unread stream is released by the collector exactly once", {
  before <- hook("stream_releases")
  stream <- hook("stream")
  rm(stream)
  gc()
  gc()
  expect_identical(hook("stream_releases"), before + 1L)
})

test_that("a saved stream comes back without its address", {
  stream <- hook("stream")
  path <- tempfile(fileext = ".rds")
  saveRDS(stream, path)
  restored <- readRDS(path)
  expect_error(.Call(hook_routine("consume_stream"), restored), "the stream is gone")
})
