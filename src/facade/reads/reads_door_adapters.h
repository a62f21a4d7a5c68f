// The door of the reads room to the adapters: the headers there that the
// sources of the room use. A source of the room reaches what lies outside it
// only through its doors; the headers of the room include only what they
// declare with.
#pragma once

#include "adapters/lint/lint_files.h"
#include "adapters/odm_xml/source/odm_read.h"
