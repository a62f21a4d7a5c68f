// The door of the issues room to the adapters: the headers there that the
// sources of the room use. A source of the room reaches what lies outside it
// only through its doors; the headers of the room include only what they
// declare with.
#pragma once

#include "adapters/document_reading/rejected_document.h"
#include "adapters/document_reading/specification_file.h"
#include "adapters/document_reading/specification_loading.h"
#include "adapters/project_source/chain_failure_diagnostic.h"
#include "adapters/project_source/document_capture_diagnostics.h"
#include "adapters/source_reference/document_resolver.h"
