// The door of the selftest room to the facade rooms below it: the headers there
// that the sources of the room use. A source of the room reaches what lies
// outside it only through its doors; the headers of the room include only what
// they declare with.
#pragma once

#include "facade/projects/project_submissions.h"
#include "facade/projects/saves.h"
#include "facade/runs/specification_runs.h"
#include "facade/texts/display_text.h"
#include "facade/texts/public_columns.h"
