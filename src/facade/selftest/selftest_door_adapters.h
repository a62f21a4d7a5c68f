// The door of the selftest room to the adapters: the headers there that the
// sources of the room use. A source of the room reaches what lies outside it
// only through its doors; the headers of the room include only what they
// declare with.
#pragma once

#include "adapters/host_resources/memory_resolver.h"
#include "adapters/parquet_source/parquet_entry.h"
#include "adapters/public_table/public_table.h"
#include "adapters/yaml_decode/yaml_document_decoder.h"
