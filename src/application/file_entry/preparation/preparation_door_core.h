// The door of the preparation room to the core: the headers there that the
// sources of the room use. A source of the room reaches what lies outside it
// only through its doors; the headers of the room include only what they
// declare with.
#pragma once

#include "core/ast/spec_path.h"
#include "core/ast/specification_kinds.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/document/language.h"
#include "core/inheritance/document_loader.h"
#include "core/json/json_value.h"
#include "core/producer_contract/contract_build.h"
#include "core/project_preparation/prepared_project.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"
#include "core/specification_run/define_failure.h"
#include "core/submission_inventory/submission_inventory.h"
