# A whole project run, its save and the submission of both sections from
# that one run, over a copy of the r_study fixture: DM and VS under sdtm,
# ADSL under adam reading the DM output the same run hands it.

version <- raw_text("4.2.0")
created <- "2026-09-11T08:30:15"
study_folder <- function() {
  folder <- fixture_folder("r_study")
  dir.create(file.path(folder, "sdtm"))
  dir.create(file.path(folder, "adam"))
  folder
}
run_study <- function(project) {
  quelt:::project_run(raw_text(project), NULL, version, capabilities, NULL, NULL)
}
submit_study <- function(project, section = NULL) {
  quelt:::project_submission(raw_text(project), if (is.null(section)) NULL else raw_text(section),
                             raw_text(created), version, NULL)
}
# Everything in the output folders, hidden entries included.
output_entries <- function(folder) {
  sort(c(list.files(file.path(folder, "sdtm"), all.files = TRUE, no.. = TRUE),
         list.files(file.path(folder, "adam"), all.files = TRUE, no.. = TRUE)))
}

test_that("one project run is saved and both of its sections are submitted", {
  folder <- study_folder()
  project <- file.path(folder, "project.yaml")
  run <- value_of(run_study(project))
  expect_identical(value_of(quelt:::project_run_status(run)), "succeeded")
  expect_identical(value_of(quelt:::project_run_names(run)), c("DM", "VS", "ADSL"))
  saved <- value_of(quelt:::project_run_save(run))
  expect_identical(basename(saved), c("dm_report.csv", "dm.csv", "vs_report.csv", "vs.csv",
                                      "adsl_report.csv", "adsl.csv"))
  published <- output_entries(folder)

  # No section: every section that declares a submission, from that one run.
  submission <- value_of(submit_study(project))
  issues <- value_of(quelt:::submission_issues(submission))
  expect_identical(nrow(issues), 0L, info = paste(issues$message, collapse = "\n"))
  expect_identical(value_of(quelt:::submission_status(submission)), "succeeded")
  summary <- value_of(quelt:::submission_summary(submission))
  expect_match(summary[1], "succeeded, 2 define.xml and 3 transport files, 0 issues")
  # No line per section.
  expect_length(summary, 1L)
  # Nothing is written, not even a staged candidate, before the save.
  expect_identical(output_entries(folder), published)

  written <- value_of(quelt:::submission_save(submission))
  expect_identical(basename(written),
                   c("dm.xpt", "vs.xpt", "define.xml", "adsl.xpt", "define.xml"))
  adsl <- haven::read_xpt(file.path(folder, "adam", "adsl.xpt"))
  expect_identical(as.character(adsl$USUBJID), c("S1", "S2"))
  expect_equal(as.numeric(adsl$AGE), c(34, 51))
  vs <- haven::read_xpt(file.path(folder, "sdtm", "vs.xpt"))
  expect_identical(as.character(vs$VSORRES), c("120", "118", "131"))
  expect_true(file.exists(file.path(folder, "sdtm", "define.xml")))
  expect_true(file.exists(file.path(folder, "adam", "define.xml")))
})

test_that("a project run with a failed member saves only the members' reports", {
  folder <- study_folder()
  project <- file.path(folder, "project.yaml")
  file.remove(file.path(folder, "raw_vs.csv"))
  run <- value_of(run_study(project))
  expect_identical(value_of(quelt:::project_run_status(run)), "failed")
  expect_identical(value_of(quelt:::project_run_member_status(run, raw_text("DM"))), "succeeded")
  refused <- quelt:::project_run_save(run)
  expect_match(message_of(refused), "^cannot save ")
  # Every member is saved report-only once one of them failed.
  expect_identical(sort(output_entries(folder)),
                   sort(c("dm_report.csv", "vs_report.csv", "adsl_report.csv")))
})

# Replaces `from` by `to` in a file of the study, in place.
edit_file <- function(folder, file, from, to) {
  path <- file.path(folder, file)
  writeLines(sub(from, to, readLines(path), fixed = TRUE), path)
}
saved_study <- function() {
  folder <- study_folder()
  project <- file.path(folder, "project.yaml")
  value_of(quelt:::project_run_save(value_of(run_study(project))))
  folder
}

test_that("a change that keeps every size and count is stale, naming what changed", {
  cases <- list(
    list(name = "a raw input edited in place",
         edit = function(f) edit_file(f, "raw_dm.csv", "S1,34", "S1,43"),
         stale = list(list(dataset = "DM", reason = "input_digest", named = "raw_dm.csv"))),
    list(name = "DM's output replaced, as by a run of DM alone",
         edit = function(f) edit_file(f, "sdtm/dm.csv", "S1,34", "S1,43"),
         stale = list(list(dataset = "DM", reason = "artifact_digest", named = "sdtm/dm.csv"),
                      list(dataset = "ADSL", reason = "input_digest", named = "sdtm/dm.csv"))),
    list(name = "a derivation's method edited without running again",
         edit = function(f) edit_file(f, "dm_spec.yaml", "in whole years", "in full years"),
         stale = list(list(dataset = "DM", reason = "specification", named = "dm_spec.yaml"),
                      list(dataset = "ADSL", reason = "specification", named = "dm_spec.yaml"))))
  for (case in cases) {
    folder <- saved_study()
    case$edit(folder)
    submission <- value_of(submit_study(file.path(folder, "project.yaml")))
    expect_identical(value_of(quelt:::submission_status(submission)), "failed", info = case$name)
    issues <- value_of(quelt:::submission_issues(submission))
    expect_identical(nrow(issues), length(case$stale), info = case$name)
    for (k in seq_along(case$stale)) {
      stale <- case$stale[[k]]
      report <- if (stale$dataset == "DM") "sdtm/dm_report.csv" else "adam/adsl_report.csv"
      expect_identical(issues$condition[k], "stale_artifact", info = case$name)
      expect_identical(issues$message[k], paste0("the saved artifact of ", stale$dataset,
                                                 " is stale against its run report ", report))
      expect_identical(issues$spec_paths[[k]],
                       if (stale$dataset == "DM") "sdtm.specs[0].output.report"
                       else "adam.specs[0].output.report")
      # Located where the member declares its report.
      spec <- if (stale$dataset == "DM") "dm_spec.yaml" else "adsl_spec.yaml"
      expect_identical(basename(issues$file[k]), spec, info = case$name)
      expect_identical(c(issues$line[k], issues$column[k]),
                       if (stale$dataset == "DM") c(15, 29) else c(17, 31), info = case$name)
      context <- jsonlite::fromJSON(issues$context[k])
      expect_identical(context$reason, stale$reason, info = case$name)
      named <- if (stale$reason == "specification") context$document else context$path
      expect_identical(named, stale$named, info = case$name)
    }
  }
})

test_that("a run report written before digests is checked by its sizes and counts, and says so", {
  folder <- saved_study()
  # The reports as they were written before: no digests in their details.
  for (report in c("sdtm/dm_report.csv", "sdtm/vs_report.csv", "adam/adsl_report.csv")) {
    path <- file.path(folder, report)
    lines <- gsub(',?""xxh3_128"":""[0-9a-f]{32}""', "", readLines(path))
    lines <- gsub(',?""specification"":\\[[^]]*\\]', "", lines)
    writeLines(gsub("{,", "{", lines, fixed = TRUE), path)
  }
  # A change that keeps the sizes passes, as it always did.
  edit_file(folder, "raw_dm.csv", "S1,34", "S1,43")
  submission <- value_of(submit_study(file.path(folder, "project.yaml")))
  expect_identical(value_of(quelt:::submission_status(submission)), "succeeded")
  summary <- value_of(quelt:::submission_summary(submission))
  expect_match(summary[1], "succeeded, 2 define.xml and 3 transport files, 0 issues")
  expect_identical(summary[-1], paste0("  ", c("DM", "VS", "ADSL"), ": the run report ",
                                       c("sdtm/dm_report.csv", "sdtm/vs_report.csv",
                                         "adam/adsl_report.csv"),
                                       " records no content digests; checked by sizes and counts only"))
})
