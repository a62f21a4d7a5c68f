// The door of the runs room to the use cases: the headers there that the
// sources of the room use. A source of the room reaches what lies outside it
// only through its doors; the headers of the room include only what they
// declare with.
#pragma once

#include "application/file_entry/issues/entry_issues.h"
#include "application/file_entry/preparation/entry_failure.h"
#include "application/file_entry/preparation/file_entry.h"
#include "application/file_entry/report/entry_report.h"
#include "application/file_entry/run/declared_schema.h"
#include "application/measurements/run_record_finish.h"
#include "application/resolved_artifact/artifact.h"
