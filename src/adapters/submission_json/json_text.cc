/*
 * Binds the shared escaper to its UTF-8 JSON grammar and passes its verdict on.
 */
#include "adapters/submission_json/json_text.h"

#include "core/text_escape/text_escape.h"

namespace quelt {

bool append_json_string(std::string& out, std::string_view text) {
  return append_quoted_text(out, text, EscapeGrammar::JsonUtf8);
}

}  // namespace quelt
