test_that("a specification runs built and streamed to the output computed in R", {
  folder <- fixture_folder()
  spec <- file.path(folder, "lab.yaml")
  expected <- lab_expected(folder)

  built <- value_of(run_spec(spec))
  expect_identical(value_of(quelt:::run_status(built)), "succeeded")
  output <- value_of(quelt:::run_output(built))
  expect_s3_class(output, "data.frame")
  expect_equal(output, expected, ignore_attr = TRUE)

  streamed <- value_of(run_spec(spec, stream = TRUE))
  stream <- value_of(quelt:::run_output(streamed))
  expect_identical(class(stream), "nanoarrow_array_stream")
  read <- .Call(hook_routine("consume_stream"), stream)
  expect_identical(read[[2]], names(expected))
  expect_identical(read[[3]], as.numeric(nrow(expected)))
  expect_identical(read[[6]], as.numeric(expected$LBSEQ))
  expect_identical(value_of(quelt:::run_status(streamed)), "succeeded")
  # Settled by an accessor, the run keeps its table: each run_output is a new
  # stream over it.
  settled <- value_of(run_spec(spec, stream = TRUE))
  expect_identical(value_of(quelt:::run_status(settled)), "succeeded")
  for (k in 1:2) {
    again <- .Call(hook_routine("consume_stream"), value_of(quelt:::run_output(settled)))
    expect_identical(again[[6]], read[[6]])
  }

  expect_gte(value_of(quelt:::live_handles())[["run"]], 3L)
})

test_that("a streamed run left untouched is built once by the first reader", {
  spec <- file.path(fixture_folder(), "lab.yaml")
  streamed <- value_of(run_spec(spec, stream = TRUE))
  expect_identical(value_of(quelt:::run_status(streamed)), "succeeded")
  expect_identical(value_of(quelt:::run_summary(streamed)),
                   "quelt run of ADLB: succeeded, 4 rows x 5 columns, 0 issues")
  expect_identical(value_of(quelt:::run_status(streamed)), "succeeded")
})

test_that("a specification that cannot be prepared is a failed run and a failed check", {
  folder <- fixture_folder()
  broken <- file.path(folder, "broken.yaml")
  writeLines(c('quelt: "1.0"', "type: spec", "domain: ADLB"), broken)
  for (stream in c(FALSE, TRUE)) {
    run <- value_of(run_spec(broken, stream = stream))
    expect_identical(value_of(quelt:::run_status(run)), "failed")
    expect_gt(nrow(value_of(quelt:::run_issues(run))), 0)
  }
  built <- value_of(run_spec(broken))
  expect_null(value_of(quelt:::run_output(built)))
  check <- value_of(check_spec(broken))
  expect_identical(value_of(quelt:::check_status(check)), "failed")
})

test_that("the arguments are converted and refused in their order", {
  spec <- raw_text(file.path(fixture_folder(), "lab.yaml"))
  version <- raw_text("4.2.0")
  check <- value_of(check_spec(rawToChar(spec)))
  run <- function(project = NULL, specification = spec, caps = capabilities, plans = NULL,
                  progress = NULL) {
    message_of(quelt:::spec_run(specification, project, version, caps, plans, FALSE, progress))
  }
  cases <- list(
    list(run(project = "p.yaml"), "expected raw UTF-8 or NULL"),
    list(run(specification = as.raw(c(0xc3, 0x28))), "invalid path argument UTF-8"),
    list(run(project = "p.yaml", specification = as.raw(0xff)), "expected raw UTF-8 or NULL"),
    list(run(caps = NULL), "invalid project host capabilities"),
    list(run(caps = list(idle, 1, idle)), "invalid binding capability"),
    list(run(progress = 1), "progress must be a function or NULL"),
    list(run(plans = 1), "invalid native handle"),
    list(run(plans = check), "unknown plans handle"),
    list(run(plans = restored(value_of(quelt:::plans(NULL)))), "expired native handle"),
    list(message_of(quelt:::spec_check(spec, 1, NULL, version, NULL)),
         "expected raw UTF-8 or NULL"),
    list(message_of(quelt:::spec_check(spec, NULL, NULL, version, "f")),
         "progress must be a function or NULL"))
  for (case in cases) expect_identical(case[[1]], case[[2]])
  expect_error(quelt:::spec_run(spec, NULL, version, capabilities, NULL, NA, NULL),
               "^Expected a logical")
  expect_error(quelt:::spec_check("lab.yaml", NULL, NULL, version, NULL), "^Expected Raw")
})

test_that("a check runs with and without a parent", {
  folder <- fixture_folder()
  spec <- file.path(folder, "lab.yaml")
  check <- value_of(check_spec(spec))
  expect_identical(value_of(quelt:::check_status(check)), "succeeded")
  missing_parent <- check_spec(spec, parent = file.path(folder, "absent.yaml"))
  expect_null(missing_parent$value)
  expect_true(startsWith(missing_parent$error$message, paste0("cannot read ", spec)))
  expect_gt(nrow(missing_parent$error$issues), 0)
})

test_that("progress events reach the R function during runs and checks", {
  spec <- file.path(fixture_folder(), "lab.yaml")
  events <- list()
  progress <- function(event) {
    events[[length(events) + 1]] <<- event
    list(code = 0L, value = NULL)
  }
  value_of(run_spec(spec, progress = progress))
  phases <- vapply(events, function(event) event$phase, "")
  expect_identical(phases[[1]], "preparation")
  expect_true("output" %in% phases)
  # The derivation shows its one partition between its start and its end.
  derivation <- Filter(function(event) event$phase == "derivation", events)
  expect_identical(vapply(derivation, function(event) event$kind, ""),
                   c("start", "partition", "end"))
  expect_identical(derivation[[2]]$number, 1)
  expect_gt(derivation[[2]]$rows, 0)
  events <- list()
  value_of(check_spec(spec, progress = progress))
  expect_true(all(vapply(events, function(event) event$phase, "") == "preparation"))
})

test_that("a progress event names its owner by the owner's text", {
  folder <- fixture_folder()
  accented <- file.path(folder, "sp\u00e9c.yaml")
  file.copy(file.path(folder, "lab.yaml"), accented)
  names <- character()
  progress <- function(event) {
    names[[length(names) + 1]] <<- event$name
    list(code = 0L, value = NULL)
  }
  value_of(check_spec(accented, progress = progress))
  expect_gt(length(names), 0)
  expect_identical(unique(names), accented)
  expect_identical(unique(Encoding(names)), "UTF-8")
})

test_that("resolve answers the resolved specification, every pointer naming a value", {
  folder <- fixture_folder()
  spec <- file.path(folder, "lab.yaml")
  artifact <- value_of(quelt:::spec_resolve(raw_text(spec), NULL, raw_text("4.2.0")))
  expect_identical(artifact$format, "quelt.resolved-specification")
  expect_identical(artifact$artifact_version, 1)
  expect_null(artifact$project)
  expect_identical(artifact$entry, spec)
  entry <- artifact$entries[[1]]
  expect_identical(entry$layers, list(spec))
  expect_identical(entry$specification$domain, "ADLB")
  resolve_pointer <- function(value, pointer) {
    if (pointer == "") return(value)
    for (token in strsplit(substring(pointer, 2), "/", fixed = TRUE)[[1]]) {
      token <- gsub("~0", "~", gsub("~1", "/", token, fixed = TRUE), fixed = TRUE)
      if (is.null(names(value))) value <- value[[as.integer(token) + 1L]]
      else value <- value[[which(names(value) == token)]]
    }
    value
  }
  for (pointer in names(entry$origins)) {
    expect_no_error(resolve_pointer(entry$specification, pointer))
  }
  root_keys <- entry$mapping_order[[which(names(entry$mapping_order) == "")]]
  expect_setequal(unlist(root_keys), names(entry$specification))
  roles <- vapply(entry$resources, function(resource) resource$role, "")
  expect_true(all(c("input_data", "output_data") %in% roles))
  input <- entry$resources[[which(roles == "input_data")]]
  expect_identical(input$location$path, file.path(folder, "lb.csv"))

  missing <- file.path(folder, "absent.yaml")
  answer <- quelt:::spec_resolve(raw_text(missing), NULL, raw_text("4.2.0"))
  expect_true(startsWith(message_of(answer), paste0("cannot resolve ", missing)))
})

test_that("the summary of a lazy specification object escapes its path and reads nothing", {
  cases <- list(
    list("absent/spec.yaml", "quelt spec absent/spec.yaml"),
    list("a\tb.yaml", "quelt spec a\\tb.yaml"),
    list("\u00e9.yaml", "quelt spec \\xe9.yaml"),
    list("\U0001F600.yaml", "quelt spec \\U0001f600.yaml"))
  for (case in cases) {
    expect_identical(value_of(quelt:::spec_summary(raw_text(case[[1]]))), case[[2]])
  }
})

test_that("a message and an issue's context quote only the beginning of a huge argument, and its length", {
  project <- raw_text(file.path(fixture_folder("r_submission"), "project.yaml"))
  for (section in list(as.raw(rep(0L, 2e6)), as.raw(rep(65L, 2e6)))) {
    answer <- quelt:::project_submission(project, section, NULL, raw_text("4.2.0"), NULL)
    expect_null(answer$value)
    expect_lt(nchar(answer$error$message), 3000)
    expect_match(answer$error$message, "^cannot select ")
    expect_match(answer$error$message, "... (2000000 bytes)", fixed = TRUE)
    # The issue table reaches R whatever bytes the argument holds.
    issues <- answer$error$issues
    expect_s3_class(issues, "data.frame")
    expect_gt(nrow(issues), 0)
    for (column in c("message", "context")) {
      expect_true(all(nchar(issues[[column]]) < 3000), info = column)
    }
    expect_true(any(grepl("(2000000 bytes)", issues$context, fixed = TRUE)))
  }
  # A path that names nothing still makes a run: its summary and its
  # issues quote the path cut.
  run <- value_of(run_spec(strrep("A", 1e6)))
  expect_lt(nchar(paste(value_of(quelt:::run_summary(run)), collapse = "\n")), 3000)
  expect_true(all(nchar(value_of(quelt:::run_issues(run))$message) < 3000))
})

test_that("plans hands back a live holder and replaces any other object", {
  holder <- value_of(quelt:::plans(NULL))
  expect_identical(value_of(quelt:::plans(holder)), holder)
  spec <- file.path(fixture_folder(), "lab.yaml")
  run <- value_of(run_spec(spec, plans = holder))
  for (other in list(run, 1, restored(holder))) {
    fresh <- value_of(quelt:::plans(other))
    expect_false(identical(fresh, holder))
    expect_identical(value_of(quelt:::plans(fresh)), fresh)
  }
  expect_identical(value_of(quelt:::run_status(value_of(run_spec(spec, plans = holder)))),
                   "succeeded")
})

test_that("a kept plans holder reads an input rewritten between its runs as it now stands", {
  folder <- fixture_folder()
  spec <- file.path(folder, "lab.yaml")
  lb <- file.path(folder, "lb.csv")
  holder <- value_of(quelt:::plans(NULL))
  output_of <- function(stream) {
    run <- value_of(run_spec(spec, stream = stream, plans = holder))
    expect_identical(value_of(quelt:::run_status(run)), "succeeded")
    if (stream) {
      read <- .Call(hook_routine("consume_stream"), value_of(quelt:::run_output(run)))
      return(read[[3]])
    }
    nrow(value_of(quelt:::run_output(run)))
  }
  expect_equal(output_of(FALSE), nrow(lab_expected(folder)))
  for (rows in c(7L, 2L, 5L)) {
    write.csv(data.frame(USUBJID = sprintf("S%d", seq_len(rows)), PARAMCD = "HGB", LBSEQ = 1L,
                         AVAL = seq_len(rows) / 2),
              lb, row.names = FALSE, quote = FALSE)
    for (stream in c(FALSE, TRUE)) expect_equal(output_of(stream), rows)
  }
  run <- value_of(run_spec(spec, plans = holder))
  expect_equal(value_of(quelt:::run_output(run)), lab_expected(folder), ignore_attr = TRUE)
})

test_that("a break during a run or a check answers no handle", {
  spec <- file.path(fixture_folder(), "lab.yaml")
  interrupting <- function(event) {
    .Call(hook_routine("set_interrupt_pending"))
    list(code = 0L, value = NULL)
  }
  # R acts on the interrupt inside the progress function itself (Sys.sleep
  # checks for it): the call still answers the interrupt.
  interrupted_inside <- function(event) {
    .Call(hook_routine("set_interrupt_pending"))
    Sys.sleep(0.001)
    list(code = 0L, value = NULL)
  }
  census <- function() value_of(quelt:::live_handles())
  gc()
  before <- census()
  # Where R acts on the break depends on how far its evaluator has counted:
  # the rounds give it several chances to act after the callback returned.
  for (round in 1:10) {
    for (progress in list(interrupting, interrupted_inside)) {
      for (answer in list(run_spec(spec, progress = progress),
                          run_spec(spec, stream = TRUE, progress = progress),
                          check_spec(spec, progress = progress))) {
        expect_null(answer$value)
        cancelled <- identical(answer$error$message, "the call was cancelled") ||
          inherits(answer$error$condition, "interrupt")
        expect_true(cancelled, info = paste(deparse(answer$error), collapse = ""))
      }
    }
  }
  gc()
  expect_identical(census()[c("check", "run")], before[c("check", "run")])
})
