// The door of the explanation room to the core: the headers there that the
// sources of the room use. A source of the room reaches what lies outside it
// only through its doors; the headers of the room include only what they
// declare with.
#pragma once

#include "core/ast/spec_error.h"
#include "core/ast/specification_kinds.h"
#include "core/conversion/value_json.h"
#include "core/dataset/columnar/plan/declared_checks.h"
#include "core/dataset/columnar/plan/handlers.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/diagnostic/handler_count.h"
#include "core/internal_error.h"
#include "core/odm_source/source_problem.h"
#include "core/overloaded.h"
#include "core/result.h"
#include "core/source_declaration/source_diagnostic.h"
#include "core/specification/plan_error.h"
#include "core/specification_run/outcome/execution_run_failure.h"
#include "core/specification_run/outcome/run_failure_diagnostics.h"
