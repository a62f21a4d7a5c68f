# What the check and the run answer for a specification whose mistake shows
# only once its files are read, composed or written: the catalogued finding
# at the spec path, file, line and column where the mistake is written, never
# a bare engine refusal or an internal fault. One folder per case.

# Every issue as "condition | message | spec paths | file | line:column".
issue_lines <- function(issues) {
  sprintf("%s | %s | %s | %s | %s:%s", issues$condition, issues$message,
          vapply(issues$spec_paths, paste, "", collapse = ","), basename(issues$file),
          issues$line, issues$column)
}

check_lines <- function(folder) {
  check <- value_of(check_spec(file.path(folder, "spec.yaml")))
  issue_lines(value_of(quelt:::check_issues(check)))
}
run_lines <- function(folder, stream = FALSE) {
  run <- value_of(run_spec(file.path(folder, "spec.yaml"), stream = stream))
  expect_identical(value_of(quelt:::run_status(run)), "failed")
  issue_lines(value_of(quelt:::run_issues(run)))
}

# Lines 1-4 are fixed; the rest of the specification follows.
header <- c('quelt: "1.0"', "type: spec")
adsl <- c("model: ADaM", "domain: ADSL", "keys: [USUBJID]", "input:",
          "  DM: {path: dm.csv, types: {AGE: int}}", "columns:",
          "  - {name: USUBJID, type: str, derivation: DM.USUBJID}",
          "  - {name: AGE, type: int, label: Age, derivation: DM.AGE}",
          "output:", "  path: adsl.csv", "  columns: [USUBJID, AGE]")
dm_csv <- c("USUBJID,AGE", "S1,34", "S2,61")

test_that("an output column that is not declared fails every run with the check's finding", {
  spec <- c(header, "model: ADaM", "domain: ADSL", "keys: [USUBJID]", "input:",
            "  A: a.csv", "  B: {path: b.csv, key: [USUBJID]}", "base: A", "columns:",
            "  - {name: USUBJID, type: str, derivation: A.USUBJID}",
            "  - {name: X, type: str, derivation: B.Y}",
            "output:", "  path: o.csv", "  columns: [USUBJID, X, NOPE]")
  folder <- spec_folder(spec, list(a.csv = c("USUBJID,X", "S1,a"), b.csv = c("USUBJID,Y", "S1,c"),
                                    project.yaml = c('quelt: "1.0"', "type: project",
                                                     "adam: {specs: [spec.yaml]}")))
  expected <- "undeclared_column | NOPE is not a declared column | output.columns[2] | spec.yaml | 15:25"
  expect_identical(check_lines(folder), expected)
  expect_identical(run_lines(folder), expected)
  expect_identical(run_lines(folder, stream = TRUE), expected)
  project <- value_of(quelt:::project_run(raw_text(file.path(folder, "project.yaml")), NULL,
                                          raw_text("4.2.0"), capabilities, NULL, NULL))
  expect_identical(issue_lines(value_of(quelt:::project_run_issues(project))), expected)
})

test_that("a clear that cannot be cleared is refused at its item", {
  cases <- list(
    list("[columns, output.relative_to]",
         c("invalid_clear | field columns cannot be cleared | clear[0] | spec.yaml | 4:9",
           "invalid_clear | field relative_to cannot be cleared | clear[1] | spec.yaml | 4:18")),
    list("[columns.AGE]", "invalid_clear | field AGE cannot be cleared | clear[0] | spec.yaml | 4:9"))
  for (case in cases) {
    folder <- spec_folder(c(header, "parent: base.yaml", paste0("clear: ", case[[1]])),
                           list(base.yaml = c(header, adsl), dm.csv = dm_csv))
    expect_identical(check_lines(folder), case[[2]], info = case[[1]])
    expect_identical(run_lines(folder), case[[2]], info = case[[1]])
  }
})

test_that("a composed specification's column reading no declared name or its own result is placed", {
  # The child's columns start on line 5.
  age <- function(derivation) paste0("  - {name: AGE, type: int, derivation: ", derivation, "}")
  cases <- list(
    list("a name no input or column declares", age("NOPE"), character(),
         paste("unknown_reference | AGE reads NOPE, which no input or earlier column declares |",
               "columns.AGE.derivation | spec.yaml | 5:28")),
    list("two columns that read each other", age("AGE2"),
         c("  - {name: AGE2, type: int, derivation: AGE}", "output:", "  path: adsl.csv",
           "  columns: [USUBJID, AGE, AGE2]"),
         paste("dependency_cycle | AGE, AGE2, AGE form a dependency cycle |",
               "columns.AGE.derivation.source,columns.AGE2.derivation.source | spec.yaml | 5:28")))
  for (case in cases) {
    folder <- spec_folder(c(header, "parent: base.yaml", "columns:", case[[2]], case[[3]]),
                          list(base.yaml = c(header, adsl), dm.csv = dm_csv))
    expect_identical(check_lines(folder), case[[4]], info = case[[1]])
    expect_identical(run_lines(folder), case[[4]], info = case[[1]])
  }
})

test_that("a parent or fragment that cannot be read is reported where it is named or written", {
  no_yaml <- paste("invalid_yaml | the file is not valid YAML: while parsing a flow sequence,",
                   "did not find expected ',' or ']' | $")
  too_deep <- paste0("label: ", strrep("[", 63), "x", strrep("]", 63))
  depth_limit <- "engine_rejected | the engine refused the operation in its capture step: resource_limit | $"
  # Each case: what it shows, the entry, its further files and links, the issue.
  cases <- list(
    list("a parent that is no YAML", c(header, "parent: p.yaml"),
         list(p.yaml = c(header, "domain: [ADSL")), list(), paste(no_yaml, "| p.yaml | 4:1")),
    list("a fragment that is no YAML", c(header, adsl, "include: [f.yaml]"),
         list(f.yaml = c(header, "label: [x")), list(), paste(no_yaml, "| f.yaml | 4:1")),
    list("a parent with a backslash", c(header, "parent: 'sub\\real.yaml'"), list(), list(),
         paste("resource_path_not_normalized | sub\\real.yaml is not a normalized relative path",
               "| parent | spec.yaml | 3:1")),
    list("a parent with an empty segment", c(header, "parent: sub//real.yaml"), list(), list(),
         paste("resource_path_not_normalized | sub//real.yaml is not a normalized relative path",
               "| parent | spec.yaml | 3:1")),
    list("a parent on a drive", c(header, "parent: 'C:/real.yaml'"), list(), list(),
         "resource_path_uri_scheme | C:/real.yaml is a URI, not a file path | parent | spec.yaml | 3:1"),
    list("a parent that is a link", c(header, "parent: link.yaml"), list(),
         list(link.yaml = "real.yaml"),
         "resource_path_symlink | link.yaml is a symbolic link | parent | spec.yaml | 3:1"),
    # The 65th level (the root is the first) starts at column 71.
    list("a parent nested too deep", c(header, "parent: p.yaml"), list(p.yaml = c(header, too_deep)),
         list(), paste(depth_limit, "| p.yaml | 3:71")),
    list("an entry nested too deep", c(header, too_deep), list(), list(),
         paste(depth_limit, "| spec.yaml | 3:71")))
  for (case in cases) {
    folder <- spec_folder(case[[2]], c(list(real.yaml = c(header, adsl), dm.csv = dm_csv), case[[3]]),
                           case[[4]])
    expect_identical(check_lines(folder), case[[5]], info = case[[1]])
    expect_identical(run_lines(folder), case[[5]], info = case[[1]])
  }
})

# The input path is on line 7, the output path on line 12.
io_spec <- function(input = "dm.csv", output = "adsl.csv") {
  c(header, "model: ADaM", "domain: ADSL", "keys: [USUBJID]", "input:",
    paste0("  DM: {path: ", input, ", types: {AGE: int}}"), "columns:",
    "  - {name: USUBJID, type: str, derivation: DM.USUBJID}",
    "  - {name: AGE, type: int, derivation: DM.AGE}",
    "output:", paste0("  path: ", output), "  columns: [USUBJID, AGE]")
}

test_that("no link on the way to an input is followed", {
  cases <- list(
    list("l.csv", list(l.csv = "dm.csv"),
         "resource_path_symlink | l.csv is a symbolic link | input.DM.path | spec.yaml | 7:8"),
    list("ld/dm.csv", list(ld = "."),
         "resource_path_symlink | ld/dm.csv is a symbolic link | input.DM.path | spec.yaml | 7:8"))
  for (case in cases) {
    folder <- spec_folder(io_spec(input = case[[1]]), list(dm.csv = dm_csv), case[[2]])
    expect_identical(run_lines(folder), case[[3]], info = case[[1]])
  }
})

test_that("an output that cannot be written is reported when the run ends, and nothing is written", {
  outside <- tempfile("quelt-outside-")
  dir.create(outside)
  cases <- list(
    list("absent/adsl.csv", list(),
         "resource_path_missing | absent/adsl.csv does not exist | output.path | spec.yaml | 12:3",
         "a folder on its path does not exist"),
    list("adsl.csv", list(adsl.csv = "elsewhere.csv"),
         "resource_path_symlink | adsl.csv is a symbolic link | output.path | spec.yaml | 12:3",
         "it or a folder on its path is a symbolic link"),
    list("linked/adsl.csv", list(linked = outside),
         "resource_path_symlink | linked/adsl.csv is a symbolic link | output.path | spec.yaml | 12:3",
         "it or a folder on its path is a symbolic link"))
  for (case in cases) {
    folder <- spec_folder(io_spec(output = case[[1]]), list(dm.csv = dm_csv, elsewhere.csv = "x"),
                           case[[2]])
    run <- value_of(run_spec(file.path(folder, "spec.yaml")))
    expect_identical(value_of(quelt:::run_status(run)), "failed", info = case[[1]])
    issues <- value_of(quelt:::run_issues(run))
    expect_identical(issue_lines(issues), case[[3]], info = case[[1]])
    expect_match(issues$context[[1]], case[[4]], fixed = TRUE, info = case[[1]])
    # The derived output stays readable; the save refuses with the same issue.
    expect_identical(value_of(quelt:::run_output(run))$USUBJID, c("S1", "S2"), info = case[[1]])
    saved <- quelt:::run_save(run)
    expect_identical(issue_lines(saved$error$issues), case[[3]], info = case[[1]])
    expect_identical(readLines(file.path(folder, "elsewhere.csv")), "x", info = case[[1]])
  }
  expect_identical(list.files(outside), character())
})

test_that("an output above the specification's folder or written as an absolute path is saved there", {
  parent <- tempfile("quelt-above-")
  dir.create(parent)
  absolute <- file.path(normalizePath(parent), "absolute.csv")
  for (output in c("../above.csv", absolute)) {
    folder <- spec_folder(io_spec(output = output), list(dm.csv = dm_csv))
    if (output == "../above.csv") {
      moved <- file.path(parent, "spec")
      file.rename(folder, moved)
      folder <- moved
    }
    run <- value_of(run_spec(file.path(folder, "spec.yaml")))
    expect_identical(value_of(quelt:::run_status(run)), "succeeded", info = output)
    expect_identical(normalizePath(value_of(quelt:::run_save(run))),
                     normalizePath(file.path(parent, basename(output))), info = output)
    expect_identical(read.csv(file.path(parent, basename(output)))$USUBJID, c("S1", "S2"))
  }
})

test_that("a project run's save and a submission's save write through no linked folder", {
  version <- raw_text("4.2.0")
  outside <- tempfile("quelt-outside-")
  dir.create(outside)
  # The sdtm outputs of the run go to a folder that is a link.
  folder <- fixture_folder("r_study")
  dir.create(file.path(folder, "adam"))
  file.symlink(outside, file.path(folder, "sdtm"))
  project <- file.path(folder, "project.yaml")
  run <- value_of(quelt:::project_run(raw_text(project), NULL, version, capabilities, NULL, NULL))
  expect_identical(value_of(quelt:::project_run_status(run)), "failed")
  expected <- c(
    "resource_path_symlink | sdtm/dm_report.csv is a symbolic link | output.report | dm_spec.yaml | 15:29",
    "resource_path_symlink | sdtm/vs_report.csv is a symbolic link | output.report | vs_spec.yaml | 16:29")
  expect_identical(issue_lines(value_of(quelt:::project_run_issues(run))), expected)
  saved <- quelt:::project_run_save(run)
  expect_identical(issue_lines(saved$error$issues), expected[1])
  expect_identical(list.files(outside), character())

  # The section's Define and transport files go to a folder that is a link.
  folder <- fixture_folder("r_study")
  dir.create(file.path(folder, "sdtm"))
  dir.create(file.path(folder, "adam"))
  project <- file.path(folder, "project.yaml")
  run <- value_of(quelt:::project_run(raw_text(project), NULL, version, capabilities, NULL, NULL))
  value_of(quelt:::project_run_save(run))
  text <- readLines(project)
  writeLines(sub("define: sdtm/define.xml", "define: out/define.xml", text, fixed = TRUE), project)
  file.symlink(outside, file.path(folder, "out"))
  submission <- value_of(quelt:::project_submission(raw_text(project), raw_text("sdtm"),
                                                    raw_text("2026-09-11T08:30:15"), version, NULL))
  expect_identical(value_of(quelt:::submission_status(submission)), "failed")
  expect_identical(issue_lines(value_of(quelt:::submission_issues(submission))),
                   "resource_path_symlink | out/dm.xpt is a symbolic link | sdtm.define | project.yaml | 7:3")
  expect_false(is.null(quelt:::submission_save(submission)$error))
  expect_identical(list.files(outside), character())
})

test_that("a relative project path is refused as relative by every routine that takes one", {
  folder <- spec_folder(c(header, adsl), list(dm.csv = dm_csv,
                                               project.yaml = c(header[1], "type: project")))
  old <- setwd(folder)
  on.exit(setwd(old))
  version <- raw_text("4.2.0")
  project <- raw_text("project.yaml")
  spec <- raw_text(file.path(folder, "spec.yaml"))
  expected <- paste("engine_rejected | the engine refused the operation in its prepare step:",
                    "resource_path (the path is relative; an absolute path is expected) |  | NA | NA:NA")
  refused <- list(quelt:::project_names(project, version),
                  quelt:::project_spec(project, raw_text("ADSL"), version))
  for (answer in refused) expect_identical(issue_lines(answer$error$issues), expected)
  handles <- list(
    list(quelt:::project_check(project, version, NULL), quelt:::check_issues),
    list(quelt:::project_run(project, NULL, version, capabilities, NULL, NULL),
         quelt:::project_run_issues),
    list(quelt:::project_submission(project, NULL, raw_text("2026-09-11T08:30:15"), version, NULL),
         quelt:::submission_issues),
    list(quelt:::spec_check(spec, project, NULL, version, NULL), quelt:::check_issues),
    list(quelt:::spec_run(spec, project, version, capabilities, NULL, FALSE, NULL),
         quelt:::run_issues))
  for (handle in handles) {
    expect_identical(issue_lines(value_of(handle[[2]](value_of(handle[[1]])))), expected)
  }
})
