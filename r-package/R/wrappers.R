#' The engine's release, which every component of the engine carries;
#' the interface negotiation answers the same text.
core_version <- function() .Call(wrap__core_version)

#' The check of a specification, or, with `parent`, of a fragment composed on
#' the specification `parent` names as its parent (#3694).
spec_check <- function(specification, project, parent, version, progress) .Call(wrap__spec_check, specification, project, parent, version, progress)

check_status <- function(handle) .Call(wrap__check_status, handle)

check_issues <- function(handle) .Call(wrap__check_issues, handle)

check_timings <- function(handle) .Call(wrap__check_timings, handle)

check_summary <- function(handle) .Call(wrap__check_summary, handle)

#' The printed line of a lazy specification object, which has read nothing
#' (D37): `quelt spec <path>`, with the path as given.
spec_summary <- function(specification) .Call(wrap__spec_summary, specification)

#' The holder for the compiled plans one lazy object keeps between its runs
#' (#2821): `handle` while it is live, else a new empty one. A lazy object
#' passes `NULL` before its first run; a handle restored by `readRDS`, an
#' `.RData` file or another R process has expired, so the restored object
#' starts afresh (#3069). Creating a holder reads nothing.
plans <- function(handle) .Call(wrap__plans, handle)

#' A run of one specification: built now, or with `stream` built as its
#' output is read (#3697), polling a token of its own from then on.
spec_run <- function(specification, project, version, capabilities, plans, stream, progress) .Call(wrap__spec_run, specification, project, version, capabilities, plans, stream, progress)

spec_resolve <- function(specification, project, version) .Call(wrap__spec_resolve, specification, project, version)

read_odm <- function(source, archive_member, max_archive_members, max_expanded_bytes, max_xml_depth) .Call(wrap__read_odm, source, archive_member, max_archive_members, max_expanded_bytes, max_xml_depth)

run_status <- function(handle) .Call(wrap__run_status, handle)

#' A run's output: a data frame, or for a streamed run its Arrow C stream
#' (#3697), which produces the output as it is read; `NULL` for a failed
#' run.
run_output <- function(handle) .Call(wrap__run_output, handle)

run_issues <- function(handle) .Call(wrap__run_issues, handle)

run_report <- function(handle) .Call(wrap__run_report, handle)

#' The time each phase of the run took (#3762).
run_timings <- function(handle) .Call(wrap__run_timings, handle)

run_save <- function(handle) .Call(wrap__run_save, handle)

run_summary <- function(handle) .Call(wrap__run_summary, handle)

#' Private installed-run evidence for qualification suites.
run_observations <- function(handle, include_measurements) .Call(wrap__run_observations, handle, include_measurements)

project_spec <- function(project, name, version) .Call(wrap__project_spec, project, name, version)

#' The printed line of a lazy project object: `quelt project <path>`.
project_summary <- function(project) .Call(wrap__project_summary, project)

#' The listed specifications' names in run order, read without data (D45).
project_names <- function(project, version) .Call(wrap__project_names, project, version)

project_check <- function(project, version, progress) .Call(wrap__project_check, project, version, progress)

project_run <- function(project, section, version, capabilities, plans, progress) .Call(wrap__project_run, project, section, version, capabilities, plans, progress)

project_run_status <- function(handle) .Call(wrap__project_run_status, handle)

project_run_names <- function(handle) .Call(wrap__project_run_names, handle)

project_run_member_status <- function(handle, name) .Call(wrap__project_run_member_status, handle, name)

project_run_output <- function(handle, name) .Call(wrap__project_run_output, handle, name)

project_run_member_issues <- function(handle, name) .Call(wrap__project_run_member_issues, handle, name)

project_run_member_report <- function(handle, name) .Call(wrap__project_run_member_report, handle, name)

project_run_member_timings <- function(handle, name) .Call(wrap__project_run_member_timings, handle, name)

#' One member's printed lines, its run's under its name (D37).
project_run_member_summary <- function(handle, name) .Call(wrap__project_run_member_summary, handle, name)

project_run_issues <- function(handle) .Call(wrap__project_run_issues, handle)

project_run_report <- function(handle) .Call(wrap__project_run_report, handle)

project_run_timings <- function(handle) .Call(wrap__project_run_timings, handle)

project_run_save <- function(handle) .Call(wrap__project_run_save, handle)

#' The printed lines, with one line per member (D37).
project_run_summary <- function(handle) .Call(wrap__project_run_summary, handle)

project_submission <- function(project, section, created, version, progress) .Call(wrap__project_submission, project, section, created, version, progress)

submission_status <- function(handle) .Call(wrap__submission_status, handle)

#' The creation time the documents carry (D69, D129).
submission_created <- function(handle) .Call(wrap__submission_created, handle)

submission_issues <- function(handle) .Call(wrap__submission_issues, handle)

submission_timings <- function(handle) .Call(wrap__submission_timings, handle)

submission_save <- function(handle) .Call(wrap__submission_save, handle)

submission_summary <- function(handle) .Call(wrap__submission_summary, handle)

#' The lint table of every file `paths` names, fixing them first when `fix`
#' is true; a file that cannot be read or admitted refuses with its issues.
lint <- function(paths, fix) .Call(wrap__lint, paths, fix)

#' The JSON Schema of a file type as canonical JSON text, one character
#' string (#3030 D149); a type the facade does not know refuses with its
#' issue.
schema <- function(file_type) .Call(wrap__schema, file_type)

#' The condition catalogue (#3700) as a data frame: every condition the
#' engine may report, and every condition a release retired.
conditions <- function() .Call(wrap__conditions)

#' What this engine is and where it runs, as the R host with R's `version`,
#' such as `4.6.1` (D41, P-INFO-1).
info <- function(version) .Call(wrap__info, version)

#' Run every selftest case through this engine as the R host, with R's
#' `version`, such as `4.6.1` (#3030 D28, D119).
selftest <- function(version) .Call(wrap__selftest, version)

selftest_status <- function(handle) .Call(wrap__selftest_status, handle)

selftest_cases <- function(handle) .Call(wrap__selftest_cases, handle)

#' The engine information that ran the cases, as `quelt_info()` gives it.
selftest_info <- function(handle) .Call(wrap__selftest_info, handle)

#' The printed report's lines (D37, D119), which `format()` returns.
selftest_summary <- function(handle) .Call(wrap__selftest_summary, handle)

#' Answer an interface request: the accepted record, or the refusal
#' envelope, with `NULL` for an absent version. The first acceptance opens
#' the gate; a later call answers its request and changes nothing.
interface_handshake <- function(request) .Call(wrap__interface_handshake, request)

#' The live native handles by kind, in the census's order, as a named
#' integer vector: the private accessor of the handle lifetime suites.
live_handles <- function() .Call(wrap__live_handles)

