negotiate()

test_that("callback results convert strictly to their declared kind", {
  kinds <- c(str = 0L, int = 1L, float = 2L, date = 3L, datetime = 4L)
  posix <- function(seconds, tzone = "UTC") {
    structure(seconds, class = c("POSIXct", "POSIXt"), tzone = tzone)
  }
  cases <- list(
    list(3, "int", "Int 3"),
    list(3L, "int", "Int 3"),
    list(2.5, "int", "refused: an int result must be a whole number within 2^53 in magnitude, not 2.5"),
    list(2^53, "int", "Int 9007199254740992"),
    list(2^53 + 2, "int",
         "refused: an int result must be a whole number within 2^53 in magnitude, not 9007199254740994"),
    list(TRUE, "int", "refused: an int result must be one number, not a logical vector of length 1"),
    list(c("a", "b"), "str",
         "refused: a str result must be one character string, not a character vector of length 2"),
    list(factor("a"), "str",
         "refused: a str result must be one character string, not an object of class \"factor\""),
    list("abc", "str", "Str abc"),
    list(NULL, "str", "Missing"),
    list(NA, "int", "Missing"),
    list(NA_character_, "str", "Missing"),
    list(Inf, "float", "Missing"),
    list(structure(NA_real_, class = "Date"), "date", "Missing"),
    list(0.25, "float", "Float 0.25"),
    list(structure(19000, class = "Date"), "date", "Date 2022-01-08"),
    list(structure(19000.5, class = "Date"), "date",
         "refused: a date result must be a whole number of days, not 19000.5"),
    list(structure(19000, class = c("Date", "x")), "date",
         "refused: a date result must be one Date, not an object of class \"Date\""),
    list(structure(-719163, class = "Date"), "date",
         "refused: a date result must lie within the years 1 to 9999, not -719163 days from 1970-01-01"),
    list(posix(86401), "datetime", "DateTime 1970-01-02T00:00:01"),
    list(posix(0, ""), "datetime",
         "refused: a datetime result must be a POSIXct with tzone UTC, not tzone \"\""),
    list(structure(0, class = c("POSIXct", "POSIXt")), "datetime",
         "refused: a datetime result must be a POSIXct with tzone UTC, not one without a tzone"),
    list(posix(-62135596801), "datetime",
         paste0("refused: a datetime result must lie within the years 1 to 9999, not ",
                "-62135596801 seconds from 1970-01-01T00:00:00")),
    list(list(1), "float", "refused: a float result must be one number, not a list of length 1"),
    list(sum, "int", "refused: an int result must be one number, not a function")
  )
  for (case in cases) {
    expect_identical(hook("convert_result", case[[1]], kinds[[case[[2]]]]), case[[3]],
                     info = paste(deparse(case[[1]]), case[[2]]))
  }
})

test_that("numbers in messages are written in their shortest form", {
  numbers <- list(list(2.5, "2.5"), list(3, "3"), list(-0.1, "-0.1"), list(-0, "-0"),
                  list(1e21, "1e21"), list(1.5e300, "1.5e300"), list(1e-7, "0.0000001"),
                  list(NaN, "NaN"), list(Inf, "inf"), list(-Inf, "-inf"))
  for (n in numbers) expect_identical(hook("render_number", n[[1]]), n[[2]])
})

test_that("tables become data frames column by column", {
  three <- hook("data_frame", raw_text("three"))
  expect_s3_class(three, "data.frame")
  expect_identical(.row_names_info(three, type = 0L), c(NA_integer_, -3L))
  expect_identical(three$text, c("t", NA, "t"))
  expect_identical(three$int, c(2^53, -1, -2))
  expect_identical(three$float, c(0, 0.5, NA))
  expect_identical(three$date, structure(c(0, NA, 2), class = "Date"))
  expect_identical(three$datetime,
                   structure(c(0, 86400, 172800), class = c("POSIXct", "POSIXt"), tzone = "UTC"))
  expect_identical(three$list, list(c("x", "y"), NULL, c("x", "y")))
  empty <- hook("data_frame", raw_text("empty"))
  expect_identical(.row_names_info(empty, type = 0L), integer(0))
  expect_named(empty, c("text", "int", "float", "date", "datetime", "list"))
  expect_identical(hook("data_frame", raw_text("beyond_2^53")),
                   "integer 9007199254740993 is beyond 2^53 and cannot be held exactly by an R double")
  expect_identical(hook("data_frame", raw_text("nul_text")),
                   "text containing NUL cannot be held by an R character vector")
  expect_identical(hook("arrow_type", raw_text("b")), "Boolean")
})

test_that("large columns convert whole and are freed with their vectors", {
  rows <- 700000
  row <- seq_len(rows) - 1
  for (round in 1:2) {
    large <- hook("data_frame", raw_text("large"))
    expect_identical(.row_names_info(large, type = 0L), c(NA_integer_, -as.integer(rows)))
    expect_identical(large$text, ifelse(row %% 5 == 4, NA, c("alpha", "beta", "gamma")[row %/% 2 %% 3 + 1]))
    expect_identical(large$int, as.double(row))
    expect_identical(large$float, ifelse(row %% 7 == 6, NA, 0.5 * row))
    expect_identical(large$date, structure(as.double(row %% 1000), class = "Date"))
    rm(large)
    invisible(gc())
  }
  expect_identical(hook("data_frame", raw_text("large_nul_text")),
                   "text containing NUL cannot be held by an R character vector")
  invisible(gc())
})

test_that("text and path arguments are read as raw UTF-8", {
  expect_identical(hook("read_optional", NULL), NULL)
  expect_identical(hook("read_optional", raw(0)), "")
  expect_identical(hook("read_optional", "project.yaml"), "expected raw UTF-8 or NULL")
  expect_identical(hook("read_optional", as.raw(c(0xc3, 0x28))), "invalid path argument UTF-8")
  expect_identical(hook("read_optional", as.raw(c(0x61, 0x00, 0x62))), "a\\x00b")
  expect_identical(hook("read_paths", list()), character(0))
  expect_identical(hook("read_paths", list(raw_text("a.yaml"), raw_text("b.yaml"))),
                   c("a.yaml", "b.yaml"))
  expect_identical(hook("read_paths", list(raw_text("a"), "b", as.raw(c(0xc3, 0x28)))),
                   "expected a list of raw UTF-8 paths")
  expect_identical(hook("read_paths", list(raw_text("a"), as.raw(c(0xc3, 0x28)), "b")),
                   "invalid path argument UTF-8")
})

test_that("engine JSON trees convert to R values", {
  named <- function(values, names) structure(values, names = names)
  cases <- list(
    list("null", NULL),
    list("true", TRUE),
    list("9007199254740992", 2^53),
    list("-9007199254740992", -2^53),
    list("9007199254740993", "9007199254740993"),
    list("-9223372036854775808", "-9223372036854775808"),
    list("123456789012345678901234567890", "123456789012345678901234567890"),
    list("0.25", 0.25),
    list("1.10", "1.10"),
    list("1e400", "1e400"),
    list('"caf\u00e9"', "caf\u00e9"),
    list('""', ""),
    list('[1,"a",[]]', list(1, "a", list())),
    list('{"b":2,"a":[null]}', named(list(list(NULL), 2), c("a", "b"))),
    list("{}", named(list(), character())),
    list('["a\\u0000b"]', "refused: text containing NUL cannot be held by an R character vector"),
    list('{"x":{"a\\u0000":1}}',
         "refused: a name containing NUL cannot be held by an R character vector"))
  for (case in cases) {
    converted <- hook("json_to_r", raw_text(case[[1]]))
    expect_identical(converted, case[[2]], info = case[[1]])
  }
  expect_identical(Encoding(hook("json_to_r", raw_text('"caf\u00e9"'))), "UTF-8")
})
