// The door of the runs room to the core: the headers there that the sources of
// the room use. A source of the room reaches what lies outside it only through
// its doors; the headers of the room include only what they declare with.

#pragma once

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/plan/host_observer_port.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/internal_error.h"
#include "core/overloaded.h"
#include "core/producer_contract/producer_contract.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification_run/function_binding.h"
#include "core/stop_poll/stop_poll.h"
