report_columns <- c("ARTIFACT", "KIND", "SPEC_PATH", "NAME", "ID", "TARGET", "RULE", "SEVERITY",
                    "OUTCOME", "CONDITION", "COUNT", "TOTAL", "KEYS", "DETAILS")
timing_columns <- c("name", "phase", "started_ms", "elapsed_ms", "outcome")

test_that("a run saves its declared output, which reads back as computed in R", {
  for (stream in c(FALSE, TRUE)) {
    folder <- fixture_folder()
    run <- value_of(run_spec(file.path(folder, "lab.yaml"), stream = stream))
    saved <- value_of(quelt:::run_save(run))
    expect_identical(saved, file.path(folder, "adlb.csv"))
    written <- read.csv(saved, stringsAsFactors = FALSE)
    expect_equal(written, lab_expected(folder), ignore_attr = TRUE)
  }
})

test_that("the readers of a finished run answer its tables and lines", {
  folder <- fixture_folder()
  spec <- file.path(folder, "lab.yaml")
  for (stream in c(FALSE, TRUE)) {
    run <- value_of(run_spec(spec, stream = stream))
    issues <- value_of(quelt:::run_issues(run))
    expect_named(issues, issue_columns)
    expect_equal(nrow(issues), 0)
    expect_named(value_of(quelt:::run_report(run)), report_columns)
    timings <- value_of(quelt:::run_timings(run))
    expect_named(timings, timing_columns)
    expect_identical(timings$phase[c(1, nrow(timings))], c("preparation", "output"))
    expect_true(all(timings$outcome == "succeeded"))
    expect_identical(value_of(quelt:::run_summary(run)),
                     "quelt run of ADLB: succeeded, 4 rows x 5 columns, 0 issues")
  }
})

test_that("a failed run answers its status, its issues and no output", {
  folder <- fixture_folder()
  broken <- file.path(folder, "broken.yaml")
  writeLines(c('quelt: "1.0"', "type: spec", "domain: ADLB"), broken)
  run <- value_of(run_spec(broken))
  expect_identical(value_of(quelt:::run_status(run)), "failed")
  expect_null(value_of(quelt:::run_output(run)))
  issues <- value_of(quelt:::run_issues(run))
  expect_true(all(issues$condition == "missing_required_field"))
  summary <- value_of(quelt:::run_summary(run))
  expect_match(summary[[1]], "failed, no output, 4 issues$")
  saved <- quelt:::run_save(run)
  expect_true(startsWith(message_of(saved), paste0("cannot save ", broken)))
  expect_equal(nrow(saved$error$issues), 4)
})

test_that("a streamed run read part way refuses to settle until read to its end", {
  folder <- fixture_folder()
  rows <- 70000
  write.csv(data.frame(USUBJID = sprintf("S%06d", seq_len(rows)), PARAMCD = "HGB", LBSEQ = 1L,
                       AVAL = seq_len(rows) / 4),
            file.path(folder, "lb.csv"), row.names = FALSE, quote = FALSE)
  run <- value_of(run_spec(file.path(folder, "lab.yaml"), stream = TRUE))
  stream <- value_of(quelt:::run_output(run))
  first <- .Call(hook_routine("read_one_batch"), stream)
  expect_lt(first, rows)
  open <- "cannot read ADLB: the run's output stream has not been read to its end [stream_open]"
  expect_identical(message_of(quelt:::run_status(run)), open)
  expect_identical(message_of(quelt:::run_save(run)), open)
  rest <- 0
  repeat {
    batch <- .Call(hook_routine("read_one_batch"), stream)
    if (batch == 0) break
    rest <- rest + batch
  }
  expect_identical(first + rest, rows)
  expect_identical(value_of(quelt:::run_status(run)), "succeeded")
})

test_that("a streamed read stopped by a break answers the cancellation at every later read", {
  folder <- fixture_folder()
  rows <- 300000
  write.csv(data.frame(USUBJID = sprintf("S%06d", seq_len(rows)), PARAMCD = "HGB", LBSEQ = 1L,
                       AVAL = seq_len(rows) / 4),
            file.path(folder, "lb.csv"), row.names = FALSE, quote = FALSE)
  run <- value_of(run_spec(file.path(folder, "lab.yaml"), stream = TRUE))
  stream <- value_of(quelt:::run_output(run))
  read <- .Call(hook_routine("read_one_batch"), stream)
  # R may act on the break itself before the read asks for it: the rounds
  # give the read several chances to be the one that sees it.
  answer <- NULL
  for (round in 1:20) {
    Sys.sleep(0.03)
    answer <- tryCatch({
      .Call(hook_routine("set_interrupt_pending"))
      tryCatch(.Call(hook_routine("read_one_batch"), stream),
               error = function(e) conditionMessage(e))
    }, interrupt = function(i) NULL)
    if (is.character(answer)) break
    if (is.numeric(answer)) read <- read + answer
  }
  expect_identical(answer, "get_next failed")
  expect_lt(read, rows)
  for (again in 1:2) {
    expect_error(.Call(hook_routine("read_one_batch"), stream), "get_next failed")
  }
})

test_that("a save interrupted while it writes answers the interrupt and changes nothing", {
  folder <- fixture_folder()
  rows <- 300000
  write.csv(data.frame(USUBJID = sprintf("S%06d", seq_len(rows)), PARAMCD = "HGB", LBSEQ = 1L,
                       AVAL = seq_len(rows) / 4),
            file.path(folder, "lb.csv"), row.names = FALSE, quote = FALSE)
  run <- value_of(run_spec(file.path(folder, "lab.yaml")))
  target <- file.path(folder, "adlb.csv")
  began <- proc.time()[["elapsed"]]
  value_of(quelt:::run_save(run))
  took <- proc.time()[["elapsed"]] - began
  # A shell sends the break a while into each save, only while it lasts;
  # R may act on it itself, or the save may end first: enough rounds leave
  # some breaks to the save.
  done <- tempfile()
  interrupted <- 0
  for (round in 1:24) {
    writeLines("old", target)
    unlink(done)
    delay <- took * ((round - 1) %% 8 + 0.5) / 8
    answer <- tryCatch({
      system(sprintf("{ sleep %.3f; [ -e %s ] || kill -INT %d; }", delay, done, Sys.getpid()),
             wait = FALSE)
      answer <- quelt:::run_save(run)
      file.create(done)
      Sys.sleep(delay + 0.1)
      answer
    }, interrupt = function(i) NULL)
    file.create(done)
    leftovers <- list.files(folder, pattern = "^[.]quelt-", all.files = TRUE)
    expect_identical(leftovers, character(), info = paste("round", round))
    if (!is.null(answer) && !is.null(answer$error) &&
        inherits(answer$error$condition, "interrupt")) {
      # A break after the file was in place interrupts the call all the
      # same: the target is the old file or the whole new one, never a part.
      interrupted <- interrupted + 1
      lines <- readLines(target)
      expect_true(identical(lines, "old") || length(lines) == rows + 1,
                  info = paste("round", round))
    } else if (!is.null(answer)) {
      expect_identical(value_of(answer), target)
      expect_identical(nrow(read.csv(target)), as.integer(rows))
    }
    if (interrupted >= 3) break
  }
  expect_gt(interrupted, 0)
  # The run saves again after its interrupted saves.
  expect_identical(value_of(quelt:::run_save(run)), target)
  expect_identical(nrow(read.csv(target)), as.integer(rows))
})

test_that("a save that cannot reach its target says what is in the way", {
  missing_folder <- function(folder) {
    spec <- file.path(folder, "lab.yaml")
    writeLines(sub("path: adlb.csv", "path: absent/adlb.csv", readLines(spec), fixed = TRUE), spec)
  }
  linked_target <- function(folder) {
    elsewhere <- tempfile(fileext = ".csv")
    writeLines("x", elsewhere)
    file.symlink(elsewhere, file.path(folder, "adlb.csv"))
  }
  cases <- list(list(missing_folder, "absent/adlb.csv does not exist [resource_path_missing, FILE-7]",
                     "a folder on its path does not exist"),
                list(linked_target, "adlb.csv is a symbolic link [resource_path_symlink, FILE-8]",
                     "it or a folder on its path is a symbolic link"))
  for (case in cases) {
    folder <- fixture_folder()
    case[[1]](folder)
    run <- value_of(run_spec(file.path(folder, "lab.yaml")))
    saved <- quelt:::run_save(run)
    expect_match(message_of(saved), case[[2]], fixed = TRUE)
    expect_match(saved$error$issues$context[[1]],
                 paste0("publication target cannot be reached: ", case[[3]]), fixed = TRUE)
  }
})

test_that("a character outside ASCII in a specification is reported as such, with its place", {
  folder <- fixture_folder()
  spec <- file.path(folder, "lab.yaml")
  text <- readLines(spec)
  text[4] <- "domain: AD\u00e9LB"
  writeLines(enc2utf8(text), spec, useBytes = TRUE)
  issues <- value_of(quelt:::run_issues(value_of(run_spec(spec))))
  expect_identical(issues$condition, "non_ascii_source")
  expect_identical(issues$message, paste(spec, "holds a character outside ASCII"))
  expect_identical(issues$file, spec)
  expect_equal(c(issues$line, issues$column), c(4, 11))
})

test_that("run and check readers refuse what is not their live handle", {
  spec <- file.path(fixture_folder(), "lab.yaml")
  run <- value_of(run_spec(spec))
  check <- value_of(check_spec(spec))
  run_readers <- list(quelt:::run_status, quelt:::run_output, quelt:::run_issues,
                      quelt:::run_report, quelt:::run_summary, quelt:::run_timings,
                      quelt:::run_save)
  check_readers <- list(quelt:::check_status, quelt:::check_issues, quelt:::check_summary,
                        quelt:::check_timings)
  cases <- list(
    list(run_readers, 1, "invalid native handle"),
    list(run_readers, check, "unknown run handle"),
    list(run_readers, restored(run), "expired native handle"),
    list(check_readers, 1, "invalid native handle"),
    list(check_readers, run, "unknown check handle"),
    list(check_readers, restored(check), "expired native handle"))
  for (case in cases) {
    for (reader in case[[1]]) expect_identical(message_of(reader(case[[2]])), case[[3]])
  }
})

test_that("the check readers answer its status, issues, lines and timings", {
  folder <- fixture_folder()
  spec <- file.path(folder, "lab.yaml")
  broken <- file.path(folder, "broken.yaml")
  writeLines(c('quelt: "1.0"', "type: spec", "domain: ADLB"), broken)
  cases <- list(list(spec, "succeeded", 0, paste0("quelt check of ", spec, ": succeeded, 0 issues")),
                list(broken, "failed", 4, paste0("quelt check of ", broken, ": failed, 4 issues")))
  for (case in cases) {
    check <- value_of(check_spec(case[[1]]))
    expect_identical(value_of(quelt:::check_status(check)), case[[2]])
    issues <- value_of(quelt:::check_issues(check))
    expect_named(issues, issue_columns)
    expect_equal(nrow(issues), case[[3]])
    expect_identical(value_of(quelt:::check_summary(check))[[1]], case[[4]])
    timings <- value_of(quelt:::check_timings(check))
    expect_named(timings, timing_columns)
    expect_identical(unique(timings$phase), "preparation")
  }
})

test_that("a run, built or read through its stream, saves and observes its stored report", {
  for (stream in c(FALSE, TRUE)) {
    folder <- fixture_folder()
    run <- value_of(run_spec(file.path(folder, "lab.yaml"), stream = stream))
    if (stream) {
      stream_pointer <- value_of(quelt:::run_output(run))
      while (.Call(hook_routine("read_one_batch"), stream_pointer) > 0) {}
    }
    report <- jsonlite::fromJSON(value_of(quelt:::run_observations(run, FALSE)),
                                 simplifyVector = FALSE)
    expect_length(report$artifacts, 0)
    held <- jsonlite::fromJSON(value_of(quelt:::run_observations(run, TRUE)),
                               simplifyVector = FALSE)
    expect_identical(names(held), c("protocol", "report", "measurements"))
    expect_identical(held$protocol, "held-observations/1")
    expect_identical(held$measurements$protocol, "application-measurements/1")
    expect_identical(held$report, report)
    written <- read.csv(value_of(quelt:::run_save(run)), stringsAsFactors = FALSE)
    expect_equal(written, lab_expected(folder), ignore_attr = TRUE)
    saved <- jsonlite::fromJSON(value_of(quelt:::run_observations(run, FALSE)),
                                simplifyVector = FALSE)
    expect_identical(vapply(saved$artifacts, function(a) a$name, ""), "adlb")
  }
  broken <- file.path(fixture_folder(), "broken.yaml")
  writeLines(c('quelt: "1.0"', "type: spec", "domain: ADLB"), broken)
  failed <- value_of(run_spec(broken))
  expect_null(value_of(quelt:::run_observations(failed, FALSE)))
  held <- jsonlite::fromJSON(value_of(quelt:::run_observations(failed, TRUE)),
                             simplifyVector = FALSE)
  expect_null(held$report)
  expect_error(quelt:::run_observations(failed, NA))
})
