// The door of the reads room to the use cases: the headers there that the
// sources of the room use. A source of the room reaches what lies outside it
// only through its doors; the headers of the room include only what they
// declare with.
#pragma once

#include "application/issue_location/issue_location_index.h"
