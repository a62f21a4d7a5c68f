// The door of the report room to the rooms below it and the other use cases:
// the headers there that the sources of the room use. A source of the room
// reaches what lies outside it only through its doors; the headers of the room
// include only what they declare with.
#pragma once

#include "application/file_entry/explanation/entry_explanation.h"
#include "application/file_entry/explanation/entry_outcome_services.h"
#include "application/file_entry/preparation/file_entry.h"
#include "application/file_entry/run/entry_activation.h"
#include "application/file_entry/run/entry_run.h"
