// The door of the projects room to the use cases: the headers there that the
// sources of the room use. A source of the room reaches what lies outside it
// only through its doors; the headers of the room include only what they
// declare with.
#pragma once

#include "application/explicit_project_source/explicit_project_source.h"
#include "application/file_entry/issues/entry_issues.h"
#include "application/file_entry/report/entry_report.h"
#include "application/measurements/measurement_events.h"
#include "application/project_scope/scope_checks.h"
#include "application/project_scope/scope_entries.h"
#include "application/submission/project_submission.h"
#include "application/submission/submission_recording.h"
