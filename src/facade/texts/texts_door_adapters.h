// The door of the texts room to the adapters: the headers there that the
// sources of the room use. A source of the room reaches what lies outside it
// only through its doors; the headers of the room include only what they
// declare with.
#pragma once

#include "adapters/file_resolver/file_resolver.h"
#include "adapters/json_wire/exact_json.h"
#include "adapters/public_table/public_table.h"
