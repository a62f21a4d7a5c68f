// The door of the issues room to the core: the headers there that the sources
// of the room use. A source of the room reaches what lies outside it only
// through its doors; the headers of the room include only what they declare
// with.
#pragma once

#include "core/diagnostic/engine_refusal.h"
#include "core/producer_contract/contract_queries.h"
#include "core/producer_contract/producer_contract.h"
#include "core/project_preparation/prepared_project.h"
#include "core/project_preparation/project_member_loader_port.h"
#include "core/schema/validation_failure.h"
#include "core/specification_run/define_failure.h"
