// The door of the report room to the core: the headers there that the sources
// of the room use. A source of the room reaches what lies outside it only
// through its doors; the headers of the room include only what they declare
// with.
#pragma once

#include "core/dataset/columnar/plan/host_function_port.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/file/path_components.h"
#include "core/internal_error.h"
#include "core/producer_contract/producer_contract.h"
#include "core/producer_contract/specification_rows.h"
#include "core/specification/diagnostics/output_declaration.h"
#include "core/specification_run/outcome/execution_run_failure.h"
#include "core/specification_run/outcome/run_composition.h"
#include "core/specification_run/run_observer_port.h"
#include "core/specification_run/run_options.h"
#include "core/specification_run/run_report_table.h"
