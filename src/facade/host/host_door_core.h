// The door of the host room to the core: the headers there that the sources of
// the room use. A source of the room reaches what lies outside it only through
// its doors; the headers of the room include only what they declare with.

#pragma once

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/diagnostic/excerpt_text.h"
#include "core/document/language.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
