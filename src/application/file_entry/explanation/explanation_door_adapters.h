// The door of the explanation room to the adapters: the headers there that the
// sources of the room use. A source of the room reaches what lies outside it
// only through its doors; the headers of the room include only what they
// declare with.
#pragma once

#include "adapters/document_reading/specification_loading.h"
#include "adapters/json_wire/context_json.h"
#include "adapters/project_source/document_capture_diagnostics.h"
#include "adapters/run_outcome/run_outcome_json.h"
#include "adapters/source_decoding/run_source_decoder.h"
#include "adapters/source_decoding/source_failure_diagnostics.h"
