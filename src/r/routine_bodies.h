// The bodies of the routines this module answers itself, for the frame's
// dispatch.
#pragma once

#include "r/routine_frame.h"

namespace quelt {
// A forward declaration is enough because this header only takes the type by reference; a source
// file that reads its fields needs the full definition.
struct EngineInfo;
}

namespace quelt::r {

// The engine information as the `info` routine answers it: version,
// language_versions, features, host, host_version, platform.
SEXP engine_information_list(const EngineInfo& information);

// From here on the routine bodies share one signature, so a single function pointer type fits them
// all and a dispatch can call them alike. A body with another parameter list or result would not
// fit. The arguments come by non-const reference: a temporary cannot be passed, and a caller
// should not assume the object is unchanged afterwards.
RoutineOutcome answer_interface_request(RoutineArguments& arguments);
RoutineOutcome live_handle_census(RoutineArguments& arguments);
// Returns an outcome like its neighbours, whereas `engine_information_list` above takes the
// information itself and returns a bare R object, so the two are not interchangeable in a
// dispatch.
RoutineOutcome engine_information_routine(RoutineArguments& arguments);
RoutineOutcome selftest_routine(RoutineArguments& arguments);
RoutineOutcome selftest_status_routine(RoutineArguments& arguments);
RoutineOutcome selftest_cases_routine(RoutineArguments& arguments);
RoutineOutcome selftest_info_routine(RoutineArguments& arguments);
RoutineOutcome selftest_summary_routine(RoutineArguments& arguments);
RoutineOutcome condition_catalogue_routine(RoutineArguments& arguments);

// The declarations say nothing about how many arguments a body reads or of what type. A change to
// that in a definition still compiles here, so callers have to be checked by hand.
RoutineOutcome spec_run_routine(RoutineArguments& arguments);
RoutineOutcome spec_check_routine(RoutineArguments& arguments);
RoutineOutcome spec_resolve_routine(RoutineArguments& arguments);
RoutineOutcome spec_summary_routine(RoutineArguments& arguments);
RoutineOutcome plans_routine(RoutineArguments& arguments);

// The compiler cannot tell these bodies apart by type: binding a routine name to the wrong one
// builds without complaint and shows only when it is called.
RoutineOutcome run_status_routine(RoutineArguments& arguments);
RoutineOutcome run_output_routine(RoutineArguments& arguments);
RoutineOutcome run_issues_routine(RoutineArguments& arguments);
RoutineOutcome run_report_routine(RoutineArguments& arguments);
RoutineOutcome run_summary_routine(RoutineArguments& arguments);
RoutineOutcome run_timings_routine(RoutineArguments& arguments);
RoutineOutcome run_save_routine(RoutineArguments& arguments);
RoutineOutcome run_observations_routine(RoutineArguments& arguments);
RoutineOutcome lint_routine(RoutineArguments& arguments);

// These four suffixes also exist with the `run_` prefix above, so the prefix is all that
// separates, say, `check_status_routine` from `run_status_routine`.
RoutineOutcome check_status_routine(RoutineArguments& arguments);
RoutineOutcome check_issues_routine(RoutineArguments& arguments);
RoutineOutcome check_summary_routine(RoutineArguments& arguments);
RoutineOutcome check_timings_routine(RoutineArguments& arguments);

RoutineOutcome schema_routine(RoutineArguments& arguments);

RoutineOutcome project_spec_routine(RoutineArguments& arguments);
RoutineOutcome project_summary_routine(RoutineArguments& arguments);
RoutineOutcome project_names_routine(RoutineArguments& arguments);
RoutineOutcome project_check_routine(RoutineArguments& arguments);
RoutineOutcome project_run_routine(RoutineArguments& arguments);
RoutineOutcome project_run_status_routine(RoutineArguments& arguments);
RoutineOutcome project_run_names_routine(RoutineArguments& arguments);
RoutineOutcome project_run_issues_routine(RoutineArguments& arguments);
RoutineOutcome project_run_report_routine(RoutineArguments& arguments);
RoutineOutcome project_run_summary_routine(RoutineArguments& arguments);
RoutineOutcome project_run_timings_routine(RoutineArguments& arguments);
RoutineOutcome project_run_save_routine(RoutineArguments& arguments);
RoutineOutcome project_run_output_routine(RoutineArguments& arguments);
// The five `member` bodies repeat the status, issues, report, summary and timings names of the
// `project_run_` group; names, save and output have no such counterpart.
RoutineOutcome project_run_member_status_routine(RoutineArguments& arguments);
RoutineOutcome project_run_member_issues_routine(RoutineArguments& arguments);
RoutineOutcome project_run_member_report_routine(RoutineArguments& arguments);
RoutineOutcome project_run_member_summary_routine(RoutineArguments& arguments);
RoutineOutcome project_run_member_timings_routine(RoutineArguments& arguments);
RoutineOutcome read_odm_routine(RoutineArguments& arguments);
// As with the others, a declaration left without a definition compiles and fails only at link
// time, once something refers to it, so rename or remove both together.
RoutineOutcome project_submission_routine(RoutineArguments& arguments);
RoutineOutcome submission_status_routine(RoutineArguments& arguments);
RoutineOutcome submission_created_routine(RoutineArguments& arguments);
RoutineOutcome submission_issues_routine(RoutineArguments& arguments);
RoutineOutcome submission_timings_routine(RoutineArguments& arguments);
RoutineOutcome submission_save_routine(RoutineArguments& arguments);
RoutineOutcome submission_summary_routine(RoutineArguments& arguments);

// The release text "0.6.2".
SEXP core_version_text();

}  // namespace quelt::r
