/*
 * Builds a FunctionTestCase from one item of a function file's test list, recording findings in
 * the context and going on, so a case comes back even when fields are bad. Each node's path is
 * pushed under its parent's, so the case comes first, then covers and args, then their entries.
 * The parameters must already be decoded, since they and the result type decide how argument and
 * result scalars are read.
 */
#include "core/project_function/function_test_case.h"
#include "core/expression/value_type.h"

#include <optional>

#include "core/document/document.h"
#include "core/document_decoding/decode_finding.h"
#include "core/document_decoding/decoding_field_readers.h"
#include "core/document_decoding/path_recorder.h"
#include "core/document_decoding/scalar_readers.h"
#include "core/internal_error.h"
#include "core/project_function/function_parameter.h"

namespace quelt {

namespace {

// The first parameter of that name wins when names repeat. No match is not reported here; the
// argument is then decoded without a type.
std::optional<ValueKind> parameter_type(std::span<const FunctionParameter> parameters,
                                        std::string_view name) {
  for (const FunctionParameter& parameter : parameters) {
    if (parameter.name.text == name) return parameter.type;
  }
  return std::nullopt;
}

// Hands back the claims and, through location, the path of the list itself, which is set even when
// the key is absent.
std::vector<CoverageClaim> decode_covers(DecodeContext& context, PathRecorder& recorder,
                                         const DecodeCursor& test_case, const std::string& path,
                                         LocatedPath& location) {
  const auto value = find_mapping_field(context.document, test_case.node, "covers");
  // Must precede the loop, as each claim's path hangs under this one. The 0 from value_or only
  // fills the argument when the key is absent, which the flag beside it tells.
  location = push_key_path_with_span(recorder, test_case.located(), "covers", value.has_value(),
                                     value.value_or(0));
  const std::vector<std::uint64_t> items =
      require_sequence_field(context, test_case.node, "covers", path);
  std::vector<CoverageClaim> claims;
  for (std::size_t index = 0; index < items.size(); ++index) {
    claims.push_back(decode_test_coverage_item(context, recorder, location, path, items[index],
                                               list_position(index)));
  }
  return claims;
}

std::vector<CaseArgument> decode_args(DecodeContext& context, PathRecorder& recorder,
                                      const DecodeCursor& test_case, const std::string& path,
                                      std::span<const FunctionParameter> parameters) {
  const auto value = require_mapping_field(context, test_case.node, "args", path);
  if (!value) return {};
  const DocumentNode& node = context.document.node(*value);
  if (node.kind() != DocumentNodeKind::Mapping) {
    record_decode_finding(context, path, *value, DecodeFindingKind::InvalidField);
    return {};
  }
  const LocatedPath args =
      push_key_path_with_span(recorder, test_case.located(), "args", true, *value);
  std::vector<CaseArgument> arguments;
  for (const MappingEntry& entry : node.entries()) {
    const DocumentNode& key = context.document.node(entry.key);
    std::string name;
    std::optional<ValueKind> declared;
    if (key.kind() == DocumentNodeKind::Text) {
      name = std::string(key.text_value());
      declared = parameter_type(parameters, name);
    } else {
      // A key that is not text keeps its entry: the name stays empty, no type is looked up, and
      // the value is still decoded, with a finding path such as "tests[0].args." for the first
      // case.
      record_decode_finding(context, path, entry.key, DecodeFindingKind::InvalidField);
    }
    OwnedCell argument =
        decode_typed_scalar_node(context, entry.value, path + "." + name, declared);
    // Built while name still holds its text, which is moved into the argument just below.
    const SpecPathId key_path = push_spec_path_segment(recorder.arena, args.path, TextKey{name});
    arguments.push_back(
        CaseArgument{std::move(name),
                     std::move(argument),
                     {key_path, node_position_or(recorder, entry.value, args.position)}});
  }
  return arguments;
}

}  // namespace

FunctionTestCase decode_function_test_case(DecodeContext& context, PathRecorder& recorder,
                                           const LocatedPath& tests, std::uint64_t item,
                                           std::uint32_t position,
                                           std::span<const FunctionParameter> parameters,
                                           ColumnType returns) {
  const std::string path = "tests[" + std::to_string(position) + "]";
  FunctionTestCase test_case;
  test_case.location = push_position_path(recorder, tests, position, item);
  const DecodeCursor cursor = cursor_at(item, test_case.location);

  test_case.id = decode_located_text_field(context, recorder, cursor, "id", path + ".id");
  test_case.covers =
      decode_covers(context, recorder, cursor, path + ".covers", test_case.covers_location);
  test_case.args = decode_args(context, recorder, cursor, path + ".args", parameters);
  const std::string result_path = path + ".result";
  // Without a result node the cell keeps its default value. A present one is decoded against the
  // kind that the declared column type maps to.
  if (const auto value = require_mapping_field(context, item, "result", result_path)) {
    test_case.result =
        decode_typed_scalar_node(context, *value, result_path, column_value_kind(returns));
  }
  return test_case;
}

CoverageClaim decode_test_coverage_item(DecodeContext& context, PathRecorder& recorder,
                                        const LocatedPath& covers, std::string_view covers_path,
                                        std::uint64_t item, std::uint32_t position) {
  // Position 1 in the covers of the first case gives "tests[0].covers[1]".
  const std::string path = std::string(covers_path) + "[" + std::to_string(position) + "]";
  std::string tag = require_text_node(context, item, path);
  return CoverageClaim{std::move(tag), push_position_path(recorder, covers, position, item)};
}

}  // namespace quelt
