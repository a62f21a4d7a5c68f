# The self-test routine and the four readers of its handle.

test_that("the self-test runs every case with R as the host", {
  report <- value_of(quelt:::selftest(raw_text("4.6.1")))
  expect_identical(value_of(quelt:::selftest_status(report)), "succeeded")

  cases <- value_of(quelt:::selftest_cases(report))
  expect_identical(names(cases), c("case", "status", "message"))
  expect_identical(cases$case, c("adam-adae-analysis-time", "adam-adsl-xpt",
                                 "negative-transport-empty-string", "schema-source-xpt",
                                 "sdtm-dm-odm-snapshot"))
  expect_identical(cases$status, rep("succeeded", 5))
  expect_true(all(is.na(cases$message)))

  info <- value_of(quelt:::selftest_info(report))
  expect_identical(names(info), c("version", "language_versions", "features", "host",
                                  "host_version", "platform"))
  expect_identical(info$host, "r")
  expect_identical(info$host_version, "4.6.1")
  expect_identical(info$platform, "linux-x86_64")
  expect_identical(info$features, value_of(quelt:::info(raw_text("4.6.1")))$features)

  lines <- value_of(quelt:::selftest_summary(report))
  expect_identical(lines[1], "quelt selftest: succeeded, 5 of 5 cases passed")
  expect_match(lines[length(lines)], "^engine 0\\.6\\.2, language .*, r 4\\.6\\.1, linux-x86_64$")
  # The readers may be called again, in any order.
  expect_identical(value_of(quelt:::selftest_status(report)), "succeeded")
})

test_that("the readers refuse anything but a live selftest handle", {
  run <- value_of(run_spec(file.path(fixture_folder(), "lab.yaml")))
  report <- value_of(quelt:::selftest(raw_text("4.6.1")))
  readers <- list(quelt:::selftest_status, quelt:::selftest_cases, quelt:::selftest_info,
                  quelt:::selftest_summary)
  for (reader in readers) {
    expect_identical(message_of(reader(run)), "unknown selftest handle")
    expect_identical(message_of(reader(NULL)), "invalid native handle")
  }
  expect_identical(message_of(quelt:::run_status(report)), "unknown run handle")
  expect_identical(message_of(quelt:::selftest(as.raw(c(0xff, 0xfe)))),
                   "invalid path argument UTF-8")
  expect_error(quelt:::selftest("4.6.1"), "Expected Raw")
})
