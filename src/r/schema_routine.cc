// The `schema` routine: the embedded JSON Schema of one of the four file
// types the engine reads, by its exact name.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "adapters/shipped_schema/json/embedded_json_schema.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "facade/texts/failures.h"
#include "r/argument_conversion.h"
#include "r/facade_calls.h"
#include "r/routine_bodies.h"

namespace quelt::r {
namespace {

// In document-class order, which is also the order the refusal lists them.
constexpr std::array<std::string_view, 4> kSchemaFileTypes = {"spec", "project", "codelists",
                                                              "function"};

// The answer is the position in kSchemaFileTypes, which is later passed on as the document class,
// so reordering the array would select other schemas. "project" gives 1, while "Project" gives
// nothing because the comparison is exact.
std::optional<std::uint8_t> schema_file_type_class(std::string_view text) {
  for (std::size_t k = 0; k < kSchemaFileTypes.size(); ++k) {
    if (kSchemaFileTypes[k] == text) return static_cast<std::uint8_t>(k);
  }
  return std::nullopt;
}

// The expected names come from the array that the lookup searches, so the refusal cannot list a
// type that the lookup would turn down. The caller's text goes into both the diagnostic and the
// refused operation.
Failure unexpected_file_type_failure(const std::string& text) {
  JsonArray expected;
  for (std::string_view type : kSchemaFileTypes) expected.push_back(json_string_value(type));
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::ArgumentFileType;
  diagnostic.with("type", json_string_value(text));
  diagnostic.with("expected", JsonValue::array(std::move(expected)));
  return failure_from_diagnostic(RefusedOperation{RefusalVerb::Schema, text},
                                 std::move(diagnostic));
}

}  // namespace

RoutineOutcome schema_routine(RoutineArguments& arguments) {
  auto file_type = read_raw_utf8_text(arguments.object("file_type"));
  if (!file_type) return message_outcome(std::move(file_type).error());
  // The text is matched exactly as read, with no trimming or change of case.
  const std::optional<std::uint8_t> document_class = schema_file_type_class(*file_type);
  if (!document_class) return failure_outcome(unexpected_file_type_failure(*file_type));
  // Only a class from 0 to 3 reaches the loader, as each other text was refused above.
  return value_outcome(utf8_string(load_embedded_json_schema(*document_class)));
}

}  // namespace quelt::r
