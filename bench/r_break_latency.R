# Times how long a break takes to end a routine from R: for each delay, a
# shell sends the R process SIGINT that many seconds into the routine and
# notes the moment; the figure is the time from that moment to the routine's
# answer (the interrupt condition). The run's inputs are generated
# beforehand, for example by `bench_adlb_inputs <folder> <lab rows>` beside
# adlb/adlb.yaml.
#
#   Rscript --vanilla bench/r_break_latency.R <folder>/adlb.yaml 1,3,6,10
#   Rscript --vanilla bench/r_break_latency.R <folder>/adlb.yaml spread:20 [routine]
#   Rscript --vanilla bench/r_break_latency.R <folder>/project.yaml spread:10 submission <section>
#
# The routine is one of
#   run         `spec_run` (the default); each break is named by the phase the
#               uninterrupted run was in at that moment (input, derivation,
#               output_keys, verification, output, ...);
#   output      `run_output` of one built run, as a data frame;
#   save        `run_save` of one built run;
#   submission  `submission_save` of the section's submission, composed after
#               the project's run was saved.
# A save interrupted must answer the interrupt and leave nothing behind: no
# staging entry beside any published file, each file as the uninterrupted
# save left it (same size and digest). Every save is checked so, and the
# uninterrupted save's time is printed beside the interrupted ones.
#
# The R package must be installed from the build being measured (R_LIBS may
# name its library). The times include starting `date` from R.
args <- commandArgs(trailingOnly = TRUE)
spec <- args[[1]]
# "spread:N" spreads N breaks evenly over the uninterrupted routine's time.
spread <- startsWith(args[[2]], "spread:")
if (!spread) delays <- as.numeric(strsplit(args[[2]], ",")[[1]])
routine <- if (length(args) >= 3) args[[3]] else "run"
stopifnot(routine %in% c("run", "output", "save", "submission"))
suppressMessages(library(quelt))
idle <- function(...) list(code = 0L, value = NULL)
raw <- function(text) charToRaw(enc2utf8(text))
version <- raw("4.2.0")
spec_run <- function() quelt:::spec_run(raw(spec), NULL, version, list(idle, idle, idle), NULL,
                                        FALSE, NULL)
now <- function() as.numeric(system("date +%s.%N", intern = TRUE))
failed <- function(answer) !is.null(answer$error)
answer_text <- function(answer) if (failed(answer)) answer$error$message else "succeeded"

# The routine timed, called once per break after `prepare` (untimed), and
# what its answer saved.
saved_files <- character()
prepare <- function() NULL
if (routine == "run") {
  call <- spec_run
} else if (routine == "submission") {
  section <- args[[4]]
  project_run <- quelt:::project_run(raw(spec), NULL, version, list(idle, idle, idle), NULL, NULL)
  if (failed(project_run)) stop(answer_text(project_run))
  saved <- quelt:::project_run_save(project_run$value)
  if (failed(saved)) stop(answer_text(saved))
  # A saved submission has nothing left to save: each save is of a
  # submission composed for it beforehand.
  compose <- function() {
    submission <- quelt:::project_submission(raw(spec), raw(section),
                                             raw("2026-09-11T08:30:15"), version, NULL)
    if (failed(submission)) stop(answer_text(submission))
    submission$value
  }
  prepare <- function() composed <<- compose()
  call <- function() quelt:::submission_save(composed)
} else {
  built <- spec_run()
  if (failed(built)) stop(answer_text(built))
  handle <- built$value
  call <- if (routine == "output") function() quelt:::run_output(handle)
          else function() quelt:::run_save(handle)
}
saving <- routine %in% c("save", "submission")

prepare()
start <- now(); full <- call(); total <- now() - start
cat(sprintf("%s, uninterrupted: %.3f s, %s\n", routine, total, answer_text(full)))
if (saving) {
  if (failed(full)) stop("the uninterrupted save failed")
  saved_files <- full$value
  digests <- tools::md5sum(saved_files)
  sizes <- file.size(saved_files)
}
# The folders of the saved files hold no staging entry and each file is as
# the uninterrupted save wrote it.
leftovers <- function() {
  found <- character()
  for (folder in unique(dirname(saved_files))) {
    entries <- list.files(folder, all.files = TRUE, no.. = TRUE)
    found <- c(found, entries[startsWith(entries, ".quelt-")])
  }
  changed <- saved_files[!file.exists(saved_files) | file.size(saved_files) != sizes |
                         tools::md5sum(saved_files) != digests]
  c(found, changed)
}

# The phase the uninterrupted run was in `seconds` after it started.
phases <- NULL
if (routine == "run") {
  timings <- quelt:::run_timings(full$value)$value
  phases <- data.frame(phase = timings$phase, start = timings$started_ms / 1000,
                       end = (timings$started_ms + timings$elapsed_ms) / 1000)
}
phase_at <- function(seconds) {
  if (is.null(phases)) return(routine)
  inside <- phases$phase[phases$start <= seconds & seconds < phases$end]
  if (length(inside) == 0) "between phases" else inside[[length(inside)]]
}

if (spread) {
  count <- as.integer(sub("spread:", "", args[[2]], fixed = TRUE))
  delays <- total * (seq_len(count) - 0.5) / count
}
sent_file <- tempfile()
done_file <- tempfile()
worst <- 0
latencies <- numeric()
by_phase <- list()
for (delay in delays) {
  unlink(c(sent_file, done_file))
  prepare()
  # The shell sends the break only while the routine lasts: one that landed
  # after it would interrupt this script instead.
  system(sprintf("{ sleep %.3f; [ -e %s ] || { date +%%s.%%N > %s; kill -INT %d; }; }", delay,
                 done_file, sent_file, Sys.getpid()), wait = FALSE)
  began <- now()
  answer <- call()
  ended <- now()
  file.create(done_file)
  # The shell is done before the next call starts.
  Sys.sleep(max(0, delay - (ended - began)) + 0.2)
  phase <- phase_at(delay)
  left <- if (saving) leftovers() else character()
  left_text <- if (length(left) > 0) paste0(", LEFT BEHIND: ", paste(left, collapse = " ")) else ""
  if (!file.exists(sent_file)) {
    cat(sprintf("delay %.2f s (%s): the call ended first, after %.2f s (%s)%s\n", delay, phase,
                ended - began, answer_text(answer), left_text))
    next
  }
  sent <- as.numeric(readLines(sent_file))
  interrupted <- failed(answer) && inherits(answer$error$condition, "interrupt")
  latency <- ended - sent
  if (interrupted) {
    worst <- max(worst, latency)
    latencies <- c(latencies, latency)
    by_phase[[phase]] <- c(by_phase[[phase]], latency)
  }
  cat(sprintf("delay %.2f s (%s): %s after %.0f ms, the call took %.3f s%s\n", delay, phase,
              if (interrupted) "interrupted" else paste("not interrupted:", answer_text(answer)),
              1000 * latency, ended - began, left_text))
}
if (length(latencies) > 0) {
  cat(sprintf("breaks acted on: %d, median %.0f ms, within 200 ms: %d\n", length(latencies),
              1000 * stats::median(latencies), sum(latencies <= 0.2)))
  for (phase in names(by_phase)) {
    cat(sprintf("  %s: %d breaks, worst %.0f ms\n", phase, length(by_phase[[phase]]),
                1000 * max(by_phase[[phase]])))
  }
}
cat(sprintf("worst time from break to answer: %.0f ms\n", 1000 * worst))
