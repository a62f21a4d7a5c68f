// The door of the runs room to the adapters: the headers there that the sources
// of the room use. A source of the room reaches what lies outside it only
// through its doors; the headers of the room include only what they declare
// with.
#pragma once

#include "adapters/arrow_bridge/arrow_c_abi.h"
#include "adapters/file_resolver/posix_file.h"
#include "adapters/json_wire/exact_json.h"
#include "adapters/output_table/output_table.h"
#include "adapters/project_source/project_source.h"
#include "adapters/public_table/public_column_table.h"
#include "adapters/report_storage/immutable_report.h"
#include "adapters/specification_source/specification_source.h"
