/*
 * Compares the columns of a decoded table with a producer's schema, position by position. Both
 * overloads work in the same order: the column limit first, then the ordered comparison, and the
 * diagnostic only once a difference is known. The typed overload reduces its columns to names to
 * share the name diagnostic, then adds the two type lists to it.
 */
#include "core/producer_contract/decoded_input_schema.h"

#include <algorithm>

#include "core/copy_expansion/producer_schema.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

// The size test comes first so that one index is valid on both sides; two empty lists match.
bool names_match_in_order(const ProducerSchema& schema, std::span<const std::string> names) {
  if (names.size() != schema.columns.size()) return false;
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (names[index] != schema.columns[index].name) return false;
  }
  return true;
}

JsonValue json_name_list(const std::vector<std::string_view>& texts) {
  JsonArray array;
  array.reserve(texts.size());
  for (const std::string_view text : texts) array.push_back(json_string_value(text));
  return JsonValue::array(std::move(array));
}

// Both sides hold at most 1,024 names, so linear membership tests suffice.
Diagnostic schema_mismatch(const ProducerSchema& schema, std::string_view dataset,
                           std::span<const std::string> decoded) {
  // These lists are views into the schema and the decoded names, so both have to stay alive while
  // the diagnostic is built.
  std::vector<std::string_view> expected;
  for (const ProducerColumn& column : schema.columns) expected.push_back(column.name);
  const std::vector<std::string_view> actual(decoded.begin(), decoded.end());
  std::vector<std::string_view> missing;
  for (const std::string_view name : expected) {
    if (std::find(actual.begin(), actual.end(), name) == actual.end()) missing.push_back(name);
  }
  std::vector<std::string_view> extra;
  // A decoded name that the schema lacks is listed once per occurrence, so a repeated one appears
  // repeatedly.
  for (const std::string_view name : actual) {
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
  }
  // Membership ignores how often a name occurs. Expected A, B against decoded A, A, B leaves
  // missing and extra empty, so it counts as reordered. When only types differ, the names are
  // equal, this is false and the type lists alone show the difference.
  const bool reordered = missing.empty() && extra.empty() && actual != expected;

  // For dataset dm the diagnostic sits at input.dm.schema and also names input.dm.path.
  const std::string input = "input." + std::string(dataset);
  Diagnostic diagnostic =
      new_diagnostic_at_path(DiagnosticKind::ProducerContractMismatch, input + ".schema");
  diagnostic.spec_paths.push_back(input + ".path");
  diagnostic.with("dataset", json_string_value(dataset))
      .with("expected", json_name_list(expected))
      .with("actual", json_name_list(actual))
      .with("reordered", JsonValue::boolean(reordered))
      .with("missing", json_name_list(missing))
      .with("extra", json_name_list(extra));
  return diagnostic;
}

// Both lists keep column order, so entry i of a type list belongs to entry i of the name list on
// the same side.
void add_type_lists(Diagnostic& diagnostic, const ProducerSchema& schema,
                    std::span<const DecodedColumn> typed) {
  std::vector<std::string_view> expected_types;
  for (const ProducerColumn& column : schema.columns) {
    expected_types.push_back(column_type_word(column.type));
  }
  std::vector<std::string_view> actual_types;
  for (const DecodedColumn& column : typed) actual_types.push_back(column_type_word(column.type));
  diagnostic.with("expected_types", json_name_list(expected_types))
      .with("actual_types", json_name_list(actual_types));
}

LimitExceeded decoded_columns_limit(std::size_t count) {
  return LimitExceeded{kColumnsResource, kColumnsLimit, count};
}

}  // namespace

DecodedSchemaCheck check_decoded_input_schema(const ProducerSchema& schema,
                                              std::string_view dataset,
                                              std::span<const std::string> decoded_names) {
  // Runs before any comparison, which bounds the membership tests of a mismatch. A count equal to
  // the limit is still accepted.
  if (decoded_names.size() > kColumnsLimit) return decoded_columns_limit(decoded_names.size());
  if (names_match_in_order(schema, decoded_names)) return DecodedSchemaPass{};
  return schema_mismatch(schema, dataset, decoded_names);
}

DecodedSchemaCheck check_decoded_input_schema(const ProducerSchema& schema,
                                              std::string_view dataset,
                                              std::span<const DecodedColumn> decoded_columns) {
  if (decoded_columns.size() > kColumnsLimit) return decoded_columns_limit(decoded_columns.size());
  // Starting from the size comparison keeps the loop from indexing past the shorter side: with
  // unequal sizes the loop body never runs. It also stops at the first differing column.
  bool same = decoded_columns.size() == schema.columns.size();
  for (std::size_t index = 0; same && index < decoded_columns.size(); ++index) {
    same = decoded_columns[index].name == schema.columns[index].name &&
           decoded_columns[index].type == schema.columns[index].type;
  }
  if (same) return DecodedSchemaPass{};
  std::vector<std::string> names;
  names.reserve(decoded_columns.size());
  for (const DecodedColumn& column : decoded_columns) names.push_back(column.name);
  Diagnostic diagnostic = schema_mismatch(schema, dataset, names);
  add_type_lists(diagnostic, schema, decoded_columns);
  return diagnostic;
}

}  // namespace quelt
