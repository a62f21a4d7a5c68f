// The door of the preparation room to the adapters: the headers there that the
// sources of the room use. A source of the room reaches what lies outside it
// only through its doors; the headers of the room include only what they
// declare with.
#pragma once

#include "adapters/document_reading/document_read_error.h"
#include "adapters/document_reading/loaded_producer_contracts.h"
#include "adapters/document_reading/specification_file.h"
#include "adapters/document_reading/specification_loading.h"
#include "adapters/project_source/project_source.h"
#include "adapters/project_source/resource_reader.h"
#include "adapters/shipped_schema/shipped_layer_sets.h"
#include "adapters/source_reference/document_resolver.h"
#include "adapters/specification_source/specification_source.h"
