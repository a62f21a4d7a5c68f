# The project routines and the readers of a project run, over a copy of the
# r_project fixture: DM over raw.csv under sdtm, ADAE over input/ae.csv,
# whose schema is DM's output, under adam.

project_folder <- function() {
  from <- file.path(Sys.getenv("QUELT_SOURCE_DIR"), "tests", "fixtures", "r_project")
  to <- tempfile("quelt-project-")
  dir.create(to)
  file.copy(list.files(from, full.names = TRUE), to, recursive = TRUE)
  normalizePath(to)
}

version <- raw_text("4.2.0")
run_project <- function(path, section = NULL, plans = NULL, progress = NULL) {
  quelt:::project_run(raw_text(path), if (is.null(section)) NULL else raw_text(section),
                      version, capabilities, plans, progress)
}
member <- function(routine, handle, name) routine(handle, raw_text(name))

test_that("project_summary escapes its printed line and reads nothing", {
  path <- paste0("a\tb", intToUtf8(0xe9), intToUtf8(0x1F600), ".yaml")
  expect_identical(value_of(quelt:::project_summary(raw_text(path))),
                   "quelt project a\\tb\\xe9\\U0001f600.yaml")
})

test_that("names come in run order and a specification is selected by its exact name", {
  project <- file.path(project_folder(), "project.yaml")
  expect_identical(value_of(quelt:::project_names(raw_text(project), version)), c("DM", "ADAE"))
  path <- value_of(quelt:::project_spec(raw_text(project), raw_text("ADAE"), version))
  expect_identical(normalizePath(path), normalizePath(file.path(dirname(project), "spec.yaml")))
  refused <- quelt:::project_spec(raw_text(project), raw_text("adae"), version)
  expect_match(message_of(refused), "^cannot select adae: ")
  expect_identical(refused$error$issues$condition, "unknown_specification_name")
  expect_error(quelt:::project_names(raw_text(project), "4.2.0"), "Expected Raw")
})

test_that("project_check answers a check handle, also for a missing project", {
  folder <- project_folder()
  check <- value_of(quelt:::project_check(raw_text(file.path(folder, "project.yaml")), version, NULL))
  expect_identical(value_of(quelt:::check_status(check)), "succeeded")
  missing <- value_of(quelt:::project_check(raw_text(file.path(folder, "none.yaml")), version, NULL))
  expect_identical(value_of(quelt:::check_status(missing)), "failed")
  expect_gt(nrow(value_of(quelt:::check_issues(missing))), 0)
})

test_that("a project run is read through its handle and saved, reports first", {
  folder <- project_folder()
  run <- value_of(run_project(file.path(folder, "project.yaml")))
  expect_identical(value_of(quelt:::project_run_status(run)), "succeeded")
  expect_identical(value_of(quelt:::project_run_names(run)), c("DM", "ADAE"))
  expect_identical(value_of(member(quelt:::project_run_member_status, run, "ADAE")), "succeeded")
  output <- value_of(member(quelt:::project_run_output, run, "DM"))
  raw <- read.csv(file.path(folder, "raw.csv"), stringsAsFactors = FALSE)
  expect_identical(output$USUBJID, raw$USUBJID)
  expect_equal(as.numeric(output$AGE), as.numeric(raw$AGE))
  expect_identical(nrow(value_of(member(quelt:::project_run_member_issues, run, "DM"))), 0L)
  report <- value_of(quelt:::project_run_report(run))
  expect_identical(nrow(report),
                   nrow(value_of(member(quelt:::project_run_member_report, run, "DM"))) +
                     nrow(value_of(member(quelt:::project_run_member_report, run, "ADAE"))))
  summary <- value_of(quelt:::project_run_summary(run))
  expect_match(summary[1], "^quelt project run of .*project.yaml: succeeded, 2 specifications")
  expect_length(summary, 3)
  expect_match(value_of(member(quelt:::project_run_member_summary, run, "ADAE"))[1],
               "^quelt run of ADAE: succeeded")
  timings <- value_of(quelt:::project_run_timings(run))
  expect_setequal(unique(timings$name), c("DM", "ADAE"))
  expect_gt(nrow(value_of(member(quelt:::project_run_member_timings, run, "DM"))), 0)

  saved <- value_of(quelt:::project_run_save(run))
  expect_identical(basename(saved), c("dm_report.csv", "dm.csv", "adae_report.csv", "adae.csv"))
  adae <- read.csv(file.path(folder, "adae.csv"), stringsAsFactors = FALSE)
  expect_identical(adae$USUBJID, "S2")
  expect_identical(adae$AGE, 51L)
})

test_that("a failed producer skips its reader; only reports are saved", {
  folder <- project_folder()
  file.remove(file.path(folder, "raw.csv"))
  run <- value_of(run_project(file.path(folder, "project.yaml")))
  expect_identical(value_of(quelt:::project_run_status(run)), "failed")
  expect_identical(value_of(member(quelt:::project_run_member_status, run, "DM")), "failed")
  expect_identical(value_of(member(quelt:::project_run_member_status, run, "ADAE")), "skipped")
  expect_null(value_of(member(quelt:::project_run_output, run, "DM")))
  skipped <- value_of(member(quelt:::project_run_member_issues, run, "ADAE"))
  expect_identical(skipped$condition, "producer_not_completed")
  saved <- quelt:::project_run_save(run)
  expect_match(message_of(saved), "^cannot save ")
  expect_identical(basename(saved$error$paths), "dm_report.csv")
  expect_false(file.exists(file.path(folder, "dm.csv")))
})

test_that("a member file that cannot be read as one is the environment's refusal at its entry", {
  cases <- list(
    list(listed = "gone.yaml", code = "resource_missing", make = function(at) NULL),
    list(listed = "folder.yaml", code = "resource_not_regular", make = function(at) dir.create(at)),
    list(listed = "link.yaml", code = "resource_link",
         make = function(at) file.symlink(file.path(dirname(at), "project.yaml"), at)))
  for (member in c("functions", "codelists")) for (case in cases) {
    info <- paste(member, case$code)
    folder <- project_folder()
    project <- file.path(folder, "project.yaml")
    case$make(file.path(folder, case$listed))
    cat(paste0(member, ": [", case$listed, "]\n"), file = project, append = TRUE)
    check <- value_of(quelt:::project_check(raw_text(project), version, NULL))
    run <- value_of(run_project(project))
    for (issues in list(value_of(quelt:::check_issues(check)),
                        value_of(quelt:::project_run_issues(run)))) {
      expect_identical(nrow(issues), 1L, info = info)
      expect_identical(issues$condition, "engine_rejected", info = info)
      expect_identical(issues$message,
                       paste0("the engine refused the operation in its environment step: ", case$code),
                       info = info)
      expect_identical(issues$spec_paths[[1]], paste0(member, "[0]"), info = info)
      expect_identical(normalizePath(issues$file), normalizePath(project), info = info)
      expect_equal(c(issues$line, issues$column), c(6, 13), info = info)
      expect_identical(jsonlite::fromJSON(issues$context[[1]]),
                       list(code = case$code, path = case$listed, step = "environment"),
                       info = info)
    }
  }
})

test_that("sections, missing projects and wrong handles are answered as such", {
  folder <- project_folder()
  project <- file.path(folder, "project.yaml")
  adam <- value_of(run_project(project, "adam"))
  expect_identical(value_of(quelt:::project_run_names(adam)), "ADAE")
  for (section in c("SDTM", "send", "adam ")) {
    expect_match(message_of(run_project(project, section)), paste0("^cannot select ", section))
  }
  missing <- value_of(run_project(file.path(folder, "none.yaml")))
  expect_identical(value_of(quelt:::project_run_status(missing)), "failed")
  expect_identical(value_of(quelt:::project_run_names(missing)), character())
  expect_gt(nrow(value_of(quelt:::project_run_issues(missing))), 0)
  expect_identical(nrow(value_of(quelt:::project_run_report(missing))), 0L)
  expect_match(message_of(member(quelt:::project_run_member_status, missing, "DM")),
               "^cannot select DM: ")
  expect_match(message_of(quelt:::project_run_save(missing)), "^cannot save ")

  check <- value_of(quelt:::project_check(raw_text(project), version, NULL))
  expect_identical(message_of(quelt:::project_run_status(check)), "unknown project run handle")
  plans <- value_of(quelt:::plans(NULL))
  expect_identical(message_of(run_project(project, plans = restored(plans))),
                   "expired native handle")
  again <- value_of(run_project(project, plans = plans))
  expect_identical(value_of(quelt:::project_run_status(again)), "succeeded")
})

test_that("read_odm reads its bounds as counts and refuses an unreadable source", {
  source <- raw_text(file.path(tempdir(), "none-odm.xml"))
  for (depth in list(2.5, -1, NA, c(64, 64))) {
    expect_error(quelt:::read_odm(source, NULL, 1, 1048576, depth))
  }
  for (depth in list(64L, 64.0)) {
    expect_match(message_of(quelt:::read_odm(source, NULL, 1, 1048576, depth)), "^cannot read ")
  }
})

test_that("read_odm answers every row's context, absent contexts as NA and empty ones as blank", {
  path <- tempfile(fileext = ".xml")
  writeLines(c(
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<ODM xmlns="http://www.cdisc.org/ns/odm/v1.3" FileOID="F1" ODMVersion="1.3.2">',
    '<Study OID="S1"><MetaDataVersion OID="M1"><StudyEventDef OID="SE1" Name="Screening"/>',
    '<ItemDef OID="I1" Name="Height"/></MetaDataVersion></Study>',
    '<ClinicalData StudyOID="S1" MetaDataVersionOID="M1">',
    '<SubjectData SubjectKey="001"><StudyEventData StudyEventOID="SE1">',
    '<FormData FormOID="FM" FormRepeatKey="1">',
    '<ItemGroupData ItemGroupOID="G1" ItemGroupRepeatKey="" TransactionType="Insert">',
    '<ItemData ItemOID="I1" Value="170"/><ItemData ItemOID="I2" IsNull="Yes"/></ItemGroupData>',
    '<ItemGroupData ItemGroupOID="G1" ItemGroupRepeatKey="2"><ItemData ItemOID="I1" Value="171"/>',
    '</ItemGroupData></FormData></StudyEventData></SubjectData>',
    '<SubjectData SubjectKey="002"><StudyEventData StudyEventOID="SE2"><FormData FormOID="FM">',
    '<ItemGroupData ItemGroupOID="G1"><ItemData ItemOID="I1"><Value>x</Value></ItemData>',
    '<ItemData ItemOID="I1" Value="172"/></ItemGroupData>',
    '</FormData></StudyEventData></SubjectData></ClinicalData></ODM>'), path)
  frame <- value_of(quelt:::read_odm(raw_text(path), NULL, 1, 1048576, 64))
  expect_identical(class(frame), "data.frame")
  expect_identical(nrow(frame), 5L)
  expect_identical(length(frame), 30L)
  expected <- list(
    ODMVersion = rep("1.3.2", 5), FileOID = rep("F1", 5), StudyOID = rep("S1", 5),
    SubjectKey = c("001", "001", "001", "002", "002"), StudySubjectID = rep(NA_character_, 5),
    StudyEventOID = c("SE1", "SE1", "SE1", "SE2", "SE2"),
    EventName = c("Screening", "Screening", "Screening", NA, NA),
    FormOID = rep("FM", 5), FormRepeatKey = c("1", "1", "1", NA, NA),
    ItemGroupOID = rep("G1", 5), ItemGroupRepeatKey = c("", "", "2", NA, NA),
    TransactionType = c("Insert", "Insert", NA, NA, NA),
    ItemOID = c("I1", "I2", "I1", "I1", "I1"),
    ItemName = c("Height", NA, "Height", "Height", "Height"),
    Value = c("170", NA, "171", "x", "172"),
    ValuePresent = c("true", "false", "true", "true", "true"),
    IsNull = c("false", "true", "false", "false", "false"), SourceOrdinal = c(1, 2, 3, 4, 5))
  for (name in names(expected)) expect_identical(frame[[name]], expected[[name]], info = name)
})

test_that("read_odm answers every row of a document whose columns outgrow R's own small vectors", {
  # 600,000 rows make every column a vector of more than 4 MiB: the columns
  # are then mapped on their own, made ahead of the column being filled.
  rows <- 600000
  subjects <- 3
  per_subject <- rows / subjects
  path <- tempfile(fileext = ".xml")
  on.exit(unlink(path))
  items <- sprintf('<ItemData ItemOID="I%d" Value="%d"/>', (seq_len(rows) - 1) %% 7, seq_len(rows))
  subject_lines <- unlist(lapply(seq_len(subjects), function(subject) {
    c(sprintf('<SubjectData SubjectKey="S%d"><StudyEventData StudyEventOID="E1">', subject),
      '<FormData FormOID="F1"><ItemGroupData ItemGroupOID="G1">',
      items[(subject - 1) * per_subject + seq_len(per_subject)],
      '</ItemGroupData></FormData></StudyEventData></SubjectData>')
  }))
  writeLines(c('<ODM xmlns="http://www.cdisc.org/ns/odm/v1.3" FileOID="F" ODMVersion="1.3.2">',
               '<ClinicalData StudyOID="S" MetaDataVersionOID="M">', subject_lines,
               '</ClinicalData></ODM>'), path)
  frame <- value_of(quelt:::read_odm(raw_text(path), NULL, 1, 2^40, 64))
  expect_identical(nrow(frame), as.integer(rows))
  expect_identical(frame$Value, as.character(seq_len(rows)))
  expect_identical(frame$ItemOID, paste0("I", (seq_len(rows) - 1) %% 7))
  expect_identical(frame$SubjectKey, rep(paste0("S", seq_len(subjects)), each = per_subject))
  expect_identical(frame$FormOID, rep("F1", rows))
  expect_identical(frame$ItemGroupRepeatKey, rep(NA_character_, rows))
  expect_identical(frame$SourceOrdinal, as.numeric(seq_len(rows)))
})

test_that("read_odm answers the values of a long document as they were read, however its rows run", {
  # The first rows, long ones, make the document look shorter than it is,
  # so that the columns outgrow the room the reader planned for them from
  # those rows. Absent, empty, repeated and distinct values alternate.
  long_rows <- 40000
  rows <- 150000
  row <- seq_len(rows)
  distinct <- ifelse(row <= long_rows, paste0(strrep("x", 200), row), paste0("v\u00e9", row))
  value <- ifelse(row %% 5 == 0, NA_character_,
                  ifelse(row %% 5 == 1, "", ifelse(row %% 5 == 2, "same", distinct)))
  attribute <- ifelse(is.na(value), "", sprintf(' Value="%s"', value))
  path <- tempfile(fileext = ".xml")
  on.exit(unlink(path))
  writeLines(enc2utf8(c(
    '<ODM xmlns="http://www.cdisc.org/ns/odm/v1.3" FileOID="F" ODMVersion="1.3.2">',
    '<ClinicalData StudyOID="S" MetaDataVersionOID="M"><SubjectData SubjectKey="S1">',
    '<StudyEventData StudyEventOID="E1"><FormData FormOID="F1"><ItemGroupData ItemGroupOID="G1">',
    sprintf('<ItemData ItemOID="I%d"%s/>', row %% 3, attribute),
    '</ItemGroupData></FormData></StudyEventData></SubjectData></ClinicalData></ODM>')),
    path, useBytes = TRUE)
  frame <- value_of(quelt:::read_odm(raw_text(path), NULL, 1, 2^40, 64))
  expect_identical(nrow(frame), as.integer(rows))
  expect_identical(frame$Value, enc2utf8(value))
  expect_identical(frame$ValuePresent, ifelse(is.na(value), "false", "true"))
  expect_identical(frame$ItemOID, paste0("I", row %% 3))
  expect_identical(frame$SourceOrdinal, as.numeric(row))
})
