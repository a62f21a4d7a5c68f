// The door of the run room to the adapters: the headers there that the sources
// of the room use. A source of the room reaches what lies outside it only
// through its doors; the headers of the room include only what they declare
// with.
#pragma once

#include "adapters/document_reading/specification_loading.h"
#include "adapters/file_resolver/large_pages.h"
#include "adapters/project_source/project_source.h"
#include "adapters/project_source/project_source_records.h"
#include "adapters/source_reference/run_input_resources.h"
