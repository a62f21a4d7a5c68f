# The submission routines over a copy of the r_submission fixture, whose DM
# dataset the project run publishes in sub/ with its run report: the sdtm
# section is submitted with SAS transport files and saved beside it.

version <- raw_text("4.2.0")
# A copy of the fixture whose datasets the engine ran and published.
published_folder <- function() {
  folder <- fixture_folder("r_submission")
  dir.create(file.path(folder, "sub"))
  run <- value_of(quelt:::project_run(raw_text(file.path(folder, "project.yaml")), NULL, version,
                                      capabilities, NULL, NULL))
  value_of(quelt:::project_run_save(run))
  folder
}
submit <- function(project, section = "sdtm", created = "2026-09-11T08:30:15", progress = NULL) {
  quelt:::project_submission(raw_text(project), if (is.null(section)) NULL else raw_text(section),
                             if (is.null(created)) NULL else raw_text(created), version, progress)
}

test_that("a submitted section is saved and its transport file reads back", {
  folder <- published_folder()
  project <- file.path(folder, "project.yaml")
  submission <- value_of(submit(project))
  expect_identical(value_of(quelt:::submission_status(submission)), "succeeded")
  expect_identical(value_of(quelt:::submission_created(submission)), "2026-09-11T08:30:15")
  expect_identical(nrow(value_of(quelt:::submission_issues(submission))), 0L)
  timings <- value_of(quelt:::submission_timings(submission))
  expect_identical(timings$name, "sdtm")
  expect_identical(timings$phase, "composition")
  expect_identical(timings$outcome, "succeeded")
  expect_true(timings$elapsed_ms >= 0)
  expect_match(value_of(quelt:::submission_summary(submission))[1],
               "^quelt submission of .*project.yaml, section sdtm: succeeded, 1 define.xml and 1 transport file, 0 issues")
  expect_false(file.exists(file.path(folder, "sub", "define.xml")))

  saved <- value_of(quelt:::submission_save(submission))
  expect_identical(basename(saved), c("dm.xpt", "define.xml"))
  dm <- haven::read_xpt(file.path(folder, "sub", "dm.xpt"))
  expect_identical(as.character(dm$USUBJID), c("S1", "S2"))
  expect_equal(as.numeric(dm$AGE), c(34, 51))
  expect_identical(attr(dm$AGE, "label"), "Age")
  define <- readLines(file.path(folder, "sub", "define.xml"), warn = FALSE)
  expect_true(any(grepl("2026-09-11T08:30:15", define, fixed = TRUE)))
  expect_match(message_of(quelt:::submission_save(submission)), "^cannot save ")
})

test_that("failed submissions answer their issues and refuse their save", {
  folder <- published_folder()
  project <- file.path(folder, "project.yaml")
  # The dataset the section describes is missing.
  file.remove(file.path(folder, "sub", "dm.csv"))
  unpublished <- value_of(submit(project))
  expect_identical(value_of(quelt:::submission_status(unpublished)), "failed")
  expect_gt(nrow(value_of(quelt:::submission_issues(unpublished))), 0)
  expect_match(message_of(quelt:::submission_save(unpublished)), "^cannot save ")
  expect_false(file.exists(file.path(folder, "sub", "define.xml")))

  missing <- value_of(submit(file.path(folder, "none.yaml"), NULL, NULL))
  expect_identical(value_of(quelt:::submission_status(missing)), "failed")
  expect_gt(nrow(value_of(quelt:::submission_issues(missing))), 0)
  expect_match(message_of(submit(project, "adam")), "^cannot select adam")
  expect_match(message_of(quelt:::submission_status(NULL)), "handle")
})

test_that("an old submission refuses to save a dataset republished since it was composed", {
  folder <- published_folder()
  project <- file.path(folder, "project.yaml")
  submission <- value_of(submit(project))
  expect_identical(value_of(quelt:::submission_status(submission)), "succeeded")
  # DM is run and republished with other data after the composition.
  writeLines(c("USUBJID,AGE", "S1,35", "S2,52", "S3,60"), file.path(folder, "raw.csv"))
  run <- value_of(quelt:::project_run(raw_text(project), NULL, version, capabilities, NULL, NULL))
  value_of(quelt:::project_run_save(run))

  refused <- quelt:::submission_save(submission)
  expect_match(message_of(refused), "^cannot save ")
  expect_false(file.exists(file.path(folder, "sub", "dm.xpt")))
  expect_false(file.exists(file.path(folder, "sub", "define.xml")))
  expect_identical(value_of(quelt:::submission_status(submission)), "failed")
  issues <- value_of(quelt:::submission_issues(submission))
  stale <- issues[issues$condition == "stale_artifact", ]
  expect_identical(nrow(stale), 1L)
  expect_identical(stale$spec_paths[[1]], "sdtm.specs[0].output.report")
  expect_match(stale$message, "the saved artifact of DM is stale", fixed = TRUE)
  expect_match(stale$context, '"reason":"artifact_changed"', fixed = TRUE)
  # A submission composed now takes the republished data.
  saved <- value_of(quelt:::submission_save(value_of(submit(project))))
  expect_identical(basename(saved), c("dm.xpt", "define.xml"))
  expect_equal(as.numeric(haven::read_xpt(file.path(folder, "sub", "dm.xpt"))$AGE), c(35, 52, 60))
})

test_that("a variable name outside the SAS name pattern names the rule it breaks", {
  folder <- fixture_folder("r_submission")
  dir.create(file.path(folder, "sub"))
  for (file in file.path(folder, c("dm_spec.yaml", "raw.csv"))) {
    writeLines(gsub("AGE", "lower_x", readLines(file), fixed = TRUE), file)
  }
  project <- file.path(folder, "project.yaml")
  run <- value_of(quelt:::project_run(raw_text(project), NULL, version, capabilities, NULL, NULL))
  value_of(quelt:::project_run_save(run))
  issues <- value_of(quelt:::submission_issues(value_of(submit(project))))
  named <- issues[issues$condition == "sas_name_too_long", ]
  expect_identical(nrow(named), 1L)
  expect_identical(named$message, paste("lower_x does not match the SAS name pattern",
                                        "^[A-Z][A-Z0-9_]{0,7}$ (it starts with a lower-case letter)"))
})

test_that("a submission reports its sections' composition as progress", {
  folder <- published_folder()
  project <- file.path(folder, "project.yaml")
  events <- list()
  record <- function(event) {
    events[[length(events) + 1]] <<- event
    list(0L, NULL)
  }
  submission <- value_of(submit(project, progress = record))
  expect_identical(events, list(
    list(name = "sdtm", phase = "composition", kind = "start", outcome = NULL, number = NULL,
         rows = NULL),
    list(name = "sdtm", phase = "composition", kind = "end", outcome = "succeeded",
         number = NULL, rows = NULL)))

  # A progress function that fails stops nothing already begun, but the
  # submission answers the refusal as its own issue and refuses its save.
  refused <- value_of(submit(project, progress = function(event) list(1L, NULL)))
  expect_identical(value_of(quelt:::submission_status(refused)), "failed")
  issues <- value_of(quelt:::submission_issues(refused))
  expect_identical(issues$condition, "engine_rejected")
  expect_match(issues$message, "host_progress_failure")
  expect_identical(nrow(value_of(quelt:::submission_timings(refused))), 1L)
  expect_match(message_of(quelt:::submission_save(refused)), "^cannot save ")
})
