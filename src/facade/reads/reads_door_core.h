// The door of the reads room to the core: the headers there that the sources of
// the room use. A source of the room reaches what lies outside it only through
// its doors; the headers of the room include only what they declare with.

#pragma once

#include "core/diagnostic/diagnostic.h"
#include "core/odm_source/odm_read_diagnostic.h"
