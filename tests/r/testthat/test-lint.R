# The lint routine: the findings table of the files a list of paths names,
# a fix rewriting them first, and the refusals of its arguments and files.

lint_columns <- c("file", "line", "column", "finding", "spec_path", "message")

test_that("lint answers the findings table and a fix rewrites the file first", {
  folder <- tempfile("quelt-lint-")
  dir.create(folder)
  path <- file.path(normalizePath(folder), "spec.yaml")
  writeLines(c("type: spec", "quelt: '1.0'"), path)

  table <- value_of(quelt:::lint(list(raw_text(path)), FALSE))
  expect_identical(names(table), lint_columns)
  expect_identical(table$file, path)
  expect_identical(table$finding, "field_order")
  expect_identical(table$line, 2)
  expect_identical(table$column, 1)

  fixed <- value_of(quelt:::lint(list(raw_text(path)), TRUE))
  expect_identical(nrow(fixed), 0L)
  expect_identical(names(fixed), lint_columns)
  expect_identical(readLines(path)[1:2], c("quelt: '1.0'", "type: spec"))

  expect_identical(nrow(value_of(quelt:::lint(list(), FALSE))), 0L)
  expect_identical(nrow(value_of(quelt:::lint(NULL, FALSE))), 0L)
})

test_that("lint refuses character paths, an NA flag and a file it cannot read", {
  expect_identical(message_of(quelt:::lint("spec.yaml", FALSE)),
                   "expected a list of raw UTF-8 paths")
  expect_error(quelt:::lint(list(), NA))
  missing <- file.path(normalizePath(tempdir()), "no-such-spec.yaml")
  answer <- quelt:::lint(list(raw_text(missing)), FALSE)
  expect_match(message_of(answer), "^cannot lint ")
  expect_identical(answer$error$issues$condition, "resource_path_missing")
})
