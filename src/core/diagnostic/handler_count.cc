/*
 * Writes handler counts as JSON objects and reads such objects back. Writing starts from the enum
 * and goes through its word; reading keeps the word as text and does not compare it with the known
 * words, so a record with an unfamiliar handler is still accepted.
 */
#include "core/diagnostic/handler_count.h"

#include <array>

#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_members.h"
#include "core/json/json_value.h"

namespace quelt {

std::string_view handler_kind_word(HandlerKind kind) {
  // Indexed by the value of HandlerKind, so the words must stay in the order of the enum.
  static constexpr std::array<std::string_view, 9> kWords = {
      "absent",   "missing", "unmapped",       "invalid", "unconvertible",
      "",  // the catalogue's condition name, below
      "no_match", "partial", "crossed_bounds",
  };
  auto code = static_cast<std::uint8_t>(kind);
  QUELT_CHECK_LT(code, kWords.size(), "handler kind in range");
  // Answered before the table is read, so the word follows the catalogue if the condition name
  // changes there.
  if (kind == HandlerKind::MultipleMatches) {
    return describe_diagnostic_kind(DiagnosticKind::DatasetMultipleMatches).condition;
  }
  return kWords[code];
}

JsonValue handler_count_to_json(const HandlerCount& count) {
  JsonObject object;
  insert_json_object_entry(object, "spec_path", JsonValue::string(count.spec_path));
  insert_json_object_entry(object, "handler",
                           JsonValue::string(std::string(handler_kind_word(count.handler))));
  insert_json_object_entry(object, "count", JsonValue::number(Number::from_uint(count.count)));
  return JsonValue::object(std::move(object));
}

void write_handler_counts(std::span<const HandlerCount> counts, JsonArray& array) {
  // Counts what the array already holds, since the new objects are appended behind it.
  array.reserve(array.size() + counts.size());
  for (const HandlerCount& count : counts) array.push_back(handler_count_to_json(count));
}

std::expected<std::vector<HandlerCountRecord>, MalformedHandlerCount> read_handler_counts(
    std::span<const JsonValue> elements) {
  std::vector<HandlerCountRecord> records;
  records.reserve(elements.size());
  for (std::uint64_t element = 0; element < elements.size(); ++element) {
    const JsonValue& object = elements[element];
    const std::optional<std::string_view> spec_path = json_object_text_member(object, "spec_path");
    const std::optional<std::string_view> handler = json_object_text_member(object, "handler");
    const std::optional<std::uint64_t> count = json_object_unsigned_member(object, "count");
    // The first bad element ends the reading and the records gathered so far are dropped: if
    // elements 0 and 1 are good and element 2 has no "count", the result is just the position 2.
    if (!spec_path || !handler || !count) return std::unexpected(MalformedHandlerCount{element});
    // The texts are copied, so the records do not depend on the JSON they were read from.
    records.push_back(HandlerCountRecord{std::string(*spec_path), std::string(*handler), *count});
  }
  return records;
}

}  // namespace quelt
