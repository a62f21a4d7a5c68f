routines <- getDLLRegisteredRoutines(getLoadedDLLs()[["quelt"]])$.Call

test_that("the module registers 61 routines under wrap__ names with their arities", {
  expect_length(routines, 61)
  expect_true(all(startsWith(names(routines), "wrap__")))
  arity <- vapply(routines, function(r) r$numParameters, integer(1))
  expect_equal(unname(arity[c("wrap__spec_run", "wrap__conditions", "wrap__project_run",
                              "wrap__make_quelt_wrappers", "wrap__interface_handshake")]),
               c(7L, 0L, 6L, 2L, 1L))
})

test_that("the metadata lists every module's routines in order", {
  root <- .Call(quelt:::wrap__get_quelt_metadata)
  api <- .Call(quelt:::wrap__get_api_entry_metadata)
  interface <- .Call(quelt:::wrap__get_interface_metadata)
  names_of <- function(m) vapply(m$functions, function(f) f$r_name, character(1))
  expect_equal(root$name, "quelt")
  expect_length(root$functions, 61)
  expect_equal(names_of(root)[c(1, 61)], c("core_version", "make_quelt_wrappers"))
  expect_length(api$functions, 54)
  expect_equal(tail(names_of(api), 2), c("get_api_entry_metadata", "make_api_entry_wrappers"))
  expect_length(interface$functions, 4)
  expect_identical(interface$impls, list())
  first <- interface$functions[[1]]
  expect_named(first, c("doc", "engine_name", "mod_name", "r_name", "c_name", "args",
                        "return_type", "hidden", "invisible"))
  expect_identical(first$invisible, NA)
  expect_equal(first$c_name, "wrap__interface_handshake")
  expect_equal(first$args[[1]], list(name = "request", arg_type = "object"))
  run <- root$functions[[which(names_of(root) == "spec_run")]]
  expect_equal(vapply(run$args, function(a) a$arg_type, character(1)),
               c("raw", "object", "raw", "list", "object", "flag", "object"))
})

test_that("the wrapper text leaves out the hidden routines and writes both symbol modes", {
  with_symbols <- .Call(quelt:::wrap__make_quelt_wrappers, TRUE, "quelt")
  by_name <- .Call(quelt:::wrap__make_quelt_wrappers, FALSE, "quelt")
  expect_equal(lengths(regmatches(with_symbols, gregexpr(" <- function\\(", with_symbols))), 55)
  expect_true(startsWith(with_symbols, "#' The engine's release"))
  expect_true(grepl(paste0(
    "#' The condition catalogue (#3700) as a data frame: every condition the\n",
    "#' engine may report, and every condition a release retired.\n",
    "conditions <- function() .Call(wrap__conditions)\n\n"), with_symbols, fixed = TRUE))
  expect_true(grepl("\ncheck_status <- function(handle) .Call(wrap__check_status, handle)\n\n",
                    with_symbols, fixed = TRUE))
  expect_true(grepl(
    "conditions <- function() .Call(\"wrap__conditions\", PACKAGE = \"quelt\")\n\n",
    by_name, fixed = TRUE))
  # The two modes differ only in how each call names its symbol.
  normalised <- gsub("\\.Call\\(\"(wrap__[a-z_]+)\"", ".Call(\\1", by_name)
  normalised <- gsub(", PACKAGE = \"quelt\"\\)", ")", normalised)
  expect_identical(normalised, with_symbols)
})

test_that("the committed wrappers are the module's own output", {
  committed <- file.path(Sys.getenv("QUELT_SOURCE_DIR"), "r-package", "R", "wrappers.R")
  text <- readChar(committed, file.size(committed), useBytes = TRUE)
  expect_identical(text, .Call(quelt:::wrap__make_quelt_wrappers, TRUE, "quelt"))
})

test_that("core_version answers its text before and after negotiation", {
  expect_identical(quelt:::core_version(), "0.6.2")
  negotiate()
  expect_identical(quelt:::core_version(), "0.6.2")
})

test_that("the wrapper routines refuse arguments of another kind as R errors", {
  expect_error(.Call(quelt:::wrap__make_quelt_wrappers, NA, "quelt"), "^Expected a logical")
  expect_error(.Call(quelt:::wrap__make_quelt_wrappers, TRUE, NA_character_), "^Expected a single")
})
