/*
 * Decodes a parsed function document into a FunctionDefinition, or into the findings that refuse
 * it. One DecodeContext gathers the findings of all fields, and one PathRecorder writes their
 * locations into the definition's own arena. The helpers here record a finding and return a
 * substitute value instead of stopping, so one pass can report problems in several fields; the
 * findings are examined once, at the very end. Parameters and the result type have to be decoded
 * before the tests, because each test case is decoded against both.
 */
#include "core/function_definition/function_definition.h"

#include <algorithm>
#include <optional>

#include "core/document_decoding/decoding_field_readers.h"
#include "core/document_decoding/path_recorder.h"
#include "core/document_decoding/scalar_readers.h"
#include "core/document/document.h"

namespace quelt {

namespace {

// The list under `key` of the root, whose segment is pushed whether the key
// is there or not; absent or not a sequence, a finding `key` and no items.
std::vector<std::uint64_t> root_list(DecodeContext& context, PathRecorder& recorder,
                                     const DecodeCursor& root, std::string_view key,
                                     LocatedPath& location) {
  // This lookup serves only the location and cannot record a finding, as it sees the document and
  // not the context. For an absent key the pushed segment carries the flag false and node 0, which
  // the flag marks as no real node.
  const auto value = find_mapping_field(context.document, root.node, key);
  location =
      push_key_path_with_span(recorder, root.located(), key, value.has_value(), value.value_or(0));
  return require_sequence_field(context, root.node, key, key);
}

// Matches the word exactly, so "Int" is as unknown as "number".
ColumnType decode_returns(DecodeContext& context, std::uint64_t root) {
  const std::string word = require_text_field(context, root, "returns", "returns");
  if (word == "str") return ColumnType::Str;
  if (word == "int") return ColumnType::Int;
  if (word == "float") return ColumnType::Float;
  if (word == "date") return ColumnType::Date;
  if (word == "datetime") return ColumnType::DateTime;
  // The finding makes the whole decoding fail, so the Str returned here reaches no caller of the
  // decoder; the test cases are still decoded against it.
  record_decode_finding(context, "returns", root, DecodeFindingKind::InvalidField);
  return ColumnType::Str;
}

// Accepts an integer cell only and does not judge its range: -1 is returned as it is, since a
// negative count is a fault of the file checks (NegativeComparisonDecimals), not of the decoding.
std::int64_t decode_comparison_decimals(DecodeContext& context, std::uint64_t root) {
  constexpr std::string_view kPath = "comparison_decimals";
  const auto value = require_mapping_field(context, root, "comparison_decimals", kPath);
  if (!value) return 0;
  const OwnedCell cell = decode_scalar_value_node(context, *value, kPath);
  if (const auto* decimals = std::get_if<std::int64_t>(&cell)) return *decimals;
  // One value gets one finding: the scalar reader may already have recorded
  // its own under this path (an integer out of range).
  const bool recorded = std::any_of(context.findings.begin(), context.findings.end(),
                                    [&](const DecodeFinding& f) { return f.path == kPath; });
  if (!recorded) record_decode_finding(context, kPath, *value, DecodeFindingKind::InvalidField);
  return 0;
}

// Reads one entry per known language key. A key that is not understood is recorded and skipped, so
// the entries after it are still read and can add their own findings.
std::vector<ImplementationEntry> decode_implementations(DecodeContext& context,
                                                        PathRecorder& recorder,
                                                        const DecodeCursor& root) {
  constexpr std::string_view kPath = "implementations";
  const auto value = require_mapping_field(context, root.node, "implementations", kPath);
  if (!value) return {};
  // Pushed before the kind is checked, so the segment is recorded even when the value turns out
  // not to be a mapping. The language segments below hang from this location.
  const LocatedPath location =
      push_key_path_with_span(recorder, root.located(), "implementations", true, *value);
  const DocumentNode& node = context.document.node(*value);
  if (node.kind() != DocumentNodeKind::Mapping) {
    record_decode_finding(context, kPath, *value, DecodeFindingKind::InvalidField);
    return {};
  }
  std::vector<ImplementationEntry> entries;
  for (const MappingEntry& entry : node.entries()) {
    const DocumentNode& key = context.document.node(entry.key);
    if (key.kind() != DocumentNodeKind::Text) {
      // Such a key gets two findings on the same node: one for the mapping, and one under the path
      // a text key would get if its word were empty.
      record_decode_finding(context, kPath, entry.key, DecodeFindingKind::InvalidField);
      record_decode_finding(context, "implementations.", entry.key,
                            DecodeFindingKind::InvalidField);
      continue;
    }
    const std::string_view word = key.text_value();
    const std::string path = "implementations." + std::string(word);
    std::optional<HostLanguage> language;
    // Set to a literal in each accepted branch, so the segment pushed below does not depend on the
    // lifetime of the document's text.
    std::string_view field;
    if (word == "python") {
      language = HostLanguage::Python;
      field = "python";
    } else if (word == "r") {
      language = HostLanguage::R;
      field = "r";
    } else {
      record_decode_finding(context, path, entry.key, DecodeFindingKind::InvalidField);
      continue;
    }
    std::string callable = require_text_node(context, entry.value, path);
    const LocatedPath located =
        push_key_path_with_span(recorder, location, field, true, entry.value);
    // The entry is added even when reading the callable recorded a finding; the final test of the
    // findings then discards it with the rest of the definition.
    entries.push_back(
        ImplementationEntry{std::move(callable), located.path, located.position, *language});
  }
  return entries;
}

}  // namespace

std::expected<FunctionDefinition, std::vector<DecodeFinding>> decode_function_definition_document(
    const Document& document, const NodeSourceMap* source_map) {
  FunctionDefinition definition;
  DecodeContext context(document);
  // The recorder works on the arena inside the definition, so the path ids stored in the fields
  // are handed out together with the arena they belong to.
  PathRecorder recorder{definition.paths, source_map};
  const DecodeCursor root = root_cursor(recorder, document.root());
  definition.root_position = root.position;

  definition.language = decode_language_version_entry(context, recorder, root);
  definition.name = decode_located_text_field(context, recorder, root, "name", "name");
  definition.description =
      decode_located_text_field(context, recorder, root, "description", "description");

  const std::vector<std::uint64_t> params =
      root_list(context, recorder, root, "params", definition.params_location);
  for (std::size_t index = 0; index < params.size(); ++index) {
    definition.parameters.push_back(decode_function_parameter(
        context, recorder, definition.params_location, params[index], list_position(index)));
  }

  definition.returns = decode_returns(context, root.node);
  definition.may_return_missing =
      require_bool_field(context, root.node, "may_return_missing", "may_return_missing");
  definition.comparison_decimals = decode_comparison_decimals(context, root.node);
  definition.implementations = decode_implementations(context, recorder, root);

  const std::vector<std::uint64_t> tests =
      root_list(context, recorder, root, "tests", definition.tests_location);
  // By now definition.parameters holds all the parameters in document order, and returns is set.
  // Moving this loop above either of them would decode the cases against an empty list or the
  // default Str.
  for (std::size_t index = 0; index < tests.size(); ++index) {
    definition.tests.push_back(
        decode_function_test_case(context, recorder, definition.tests_location, tests[index],
                                  list_position(index), definition.parameters, definition.returns));
  }

  // The only exit for a refused document. It is taken only with at least one finding, which is
  // what keeps the error list from ever being empty.
  if (!context.findings.empty()) return std::unexpected(std::move(context.findings));
  return definition;
}

}  // namespace quelt
