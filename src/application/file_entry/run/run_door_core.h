// The door of the run room to the core: the headers there that the sources of
// the room use. A source of the room reaches what lies outside it only through
// its doors; the headers of the room include only what they declare with.

#pragma once

#include "core/ast/specification_kinds.h"
#include "core/column_table/column_type_kind.h"
#include "core/column_table/columns.h"
#include "core/diagnostic/diagnostic.h"
#include "core/function_definition/function_entries.h"
#include "core/internal_error.h"
#include "core/large_blocks.h"
#include "core/memory_advice.h"
#include "core/producer_contract/producer_contract.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification_run/dataset_run.h"
#include "core/value/owned_cell.h"
