// The door of the reads room to the facade rooms below it: the headers there
// that the sources of the room use. A source of the room reaches what lies
// outside it only through its doors; the headers of the room include only what
// they declare with.
#pragma once

#include "facade/host/host_resource_provider.h"
#include "facade/texts/display_text.h"
#include "facade/texts/public_columns.h"
#include "facade/texts/summary_text.h"
