// The door of the report room to the adapters: the headers there that the
// sources of the room use. A source of the room reaches what lies outside it
// only through its doors; the headers of the room include only what they
// declare with.
#pragma once

#include "adapters/csv_artifact/csv_artifact.h"
#include "adapters/document_reading/specification_loading.h"
#include "adapters/odm_xml/items/clinical_items.h"
#include "adapters/output_table/output_table.h"
#include "adapters/parquet_artifact/parquet_artifact.h"
#include "adapters/project_source/project_source.h"
#include "adapters/run_outcome/outcome_report.h"
#include "adapters/run_outcome/report_records.h"
#include "adapters/run_outcome/run_outcome_json.h"
#include "adapters/run_outcome/run_report_artifact.h"
#include "adapters/source_decoding/format_readers.h"
#include "adapters/source_decoding/run_source_decoder.h"
#include "adapters/specification_source/specification_source.h"
