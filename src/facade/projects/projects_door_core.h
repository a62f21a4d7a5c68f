// The door of the projects room to the core: the headers there that the sources
// of the room use. A source of the room reaches what lies outside it only
// through its doors; the headers of the room include only what they declare
// with.
#pragma once

#include "core/diagnostic/engine_refusal.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/overloaded.h"
#include "core/project_run_order/scope_order.h"
#include "core/resource/resource_path.h"
