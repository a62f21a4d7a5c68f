#include "core/diagnostic/diagnostic_key.h"

#include <string_view>

#include "core/diagnostic/diagnostic.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

void append_sized_text(std::string& key, std::string_view text) {
  key += std::to_string(text.size());
  key += ':';
  key += text;
}

}  // namespace

// Every variable-length part is written with its length, so the text is
// injective; the context's keys are kept sorted and its JSON text escapes
// every string.
std::string diagnostic_identity_key(const Diagnostic& diagnostic) {
  std::string key = std::to_string(static_cast<unsigned>(diagnostic.code));
  key += '|';
  key += std::to_string(diagnostic.spec_paths.size());
  for (const std::string& path : diagnostic.spec_paths) append_sized_text(key, path);
  key += '|';
  append_sized_text(key, to_compact_json(JsonValue::object(diagnostic.context)));
  if (diagnostic.source_span) {
    key += '|' + std::to_string(diagnostic.source_span->start) + '-' +
           std::to_string(diagnostic.source_span->end);
  }
  key += '|';
  if (diagnostic.operand_route) {
    key += std::to_string(diagnostic.operand_route->size());
    for (const std::string& step : *diagnostic.operand_route) append_sized_text(key, step);
  }
  return key;
}

}  // namespace quelt
