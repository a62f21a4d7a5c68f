// The door of the selftest room to the core: the headers there that the sources
// of the room use. A source of the room reaches what lies outside it only
// through its doors; the headers of the room include only what they declare
// with.
#pragma once

#include "core/column_table/column_table.h"
#include "core/diagnostic/catalogue.h"
#include "core/document_decoding/scalar_readers.h"
#include "core/internal_error.h"
#include "core/json/json_members.h"
#include "core/overloaded.h"
