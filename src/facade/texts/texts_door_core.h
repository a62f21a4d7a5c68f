// The door of the texts room to the core: the headers there that the sources of
// the room use. A source of the room reaches what lies outside it only through
// its doors; the headers of the room include only what they declare with.

#pragma once

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/excerpt_text.h"
#include "core/diagnostic/message_template.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/overloaded.h"
#include "core/value/utf8_code_point.h"
