# One save of the fault campaign, in a process of its own that the driver
# (disk_faults.py) may kill at any point. It runs the specification or the
# project of a study folder, prints "ready" just before the save starts and
# then one line with the save's answer:
#
#   Rscript save_once.R run|submission FOLDER [spec=NAME] [gate=PATH] [hold=PATH] [umask=OCTAL]
#
# run         runs FOLDER/lab.yaml (or FOLDER/NAME) and saves it (run_save)
# submission  runs and saves FOLDER/project.yaml, composes the submission of
#             every section and saves that (submission_save)
# gate=PATH   prints "waiting", then waits until PATH exists before the save:
#             the driver changes the disk in between, or starts two saves at
#             the same moment
# hold=PATH   once answered, prints "answered" and waits until PATH exists:
#             the driver looks at the folders while the process lives, and
#             may lower its open-file limit before the save and raise it here
# umask=OCTAL the file creation mask during the save
#
# The answer lines: "saved" and the paths written, or "refused" and the
# message; then "left" and every entry of the output folders that is
# neither an output nor an input, listed while the process still lives.
suppressPackageStartupMessages(library(quelt))

args <- commandArgs(trailingOnly = TRUE)
mode <- args[[1]]
folder <- args[[2]]
option <- function(name) {
  hit <- grep(paste0("^", name, "="), args, value = TRUE)
  if (length(hit) == 0) NULL else sub(paste0("^", name, "="), "", hit[[1]])
}

raw_text <- function(text) charToRaw(enc2utf8(text))
idle <- function(...) list(code = 0L, value = NULL)
capabilities <- list(idle, idle, idle)
version <- raw_text("4.2.0")
say <- function(...) {
  cat(..., "\n", sep = "")
  flush(stdout())
}
value_of <- function(answer, what) {
  if (!is.null(answer$error)) {
    say("broken ", what, ": ", gsub("\n", " ", answer$error$message))
    quit(status = 3)
  }
  answer$value
}

save <- if (mode == "run") {
  run <- value_of(quelt:::spec_run(raw_text(file.path(folder, if (is.null(option("spec"))) "lab.yaml" else option("spec"))), NULL, version,
                                   capabilities, NULL, FALSE, NULL), "run")
  function() quelt:::run_save(run)
} else {
  project <- raw_text(file.path(folder, "project.yaml"))
  run <- value_of(quelt:::project_run(project, NULL, version, capabilities, NULL, NULL),
                  "project run")
  value_of(quelt:::project_run_save(run), "project run save")
  submission <- value_of(quelt:::project_submission(project, NULL, raw_text("2026-09-11T08:30:15"),
                                                    version, NULL), "submission")
  function() quelt:::submission_save(submission)
}

gate <- option("gate")
if (!is.null(gate)) say("waiting")
if (!is.null(gate)) while (!file.exists(gate)) Sys.sleep(0.0005)
mask <- option("umask")
if (!is.null(mask)) Sys.umask(mask)

say("ready")
answer <- save()
if (is.null(answer$error)) {
  say("saved ", paste(answer$value, collapse = " "))
} else {
  say("refused ", gsub("\n", " ", answer$error$message))
}

hold <- option("hold")
if (!is.null(hold)) {
  say("answered")
  while (!file.exists(hold)) Sys.sleep(0.0005)
}

known <- c("lab.yaml", "lb.csv", "other.yaml", "other.csv", "out", "out-real", "adlb.csv", "adlb_report.csv", "project.yaml", "dm_spec.yaml",
           "vs_spec.yaml", "adsl_spec.yaml", "raw_dm.csv", "raw_vs.csv", "README.md", "sdtm",
           "adam", "dm.csv", "dm_report.csv", "vs.csv", "vs_report.csv", "adsl.csv",
           "adsl_report.csv", "dm.xpt", "vs.xpt", "adsl.xpt", "define.xml")
left <- character()
for (place in file.path(folder, c(".", "out", "sdtm", "adam"))) {
  if (!dir.exists(place)) next
  entries <- list.files(place, all.files = TRUE, no.. = TRUE)
  left <- c(left, file.path(place, setdiff(entries, known)))
}
say("left ", paste(left, collapse = " "))
