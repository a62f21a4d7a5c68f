/*
 * Turns one item of a parameter list into a FunctionParameter, going on past a failed field so
 * that one pass collects the findings of them all.
 */
#include "core/project_function/function_parameter.h"

#include <string>

#include "core/document_decoding/decode_finding.h"
#include "core/document_decoding/decoding_field_readers.h"
#include "core/document_decoding/path_recorder.h"
#include "core/document_decoding/scalar_readers.h"

namespace quelt {

FunctionParameter decode_function_parameter(DecodeContext& context, PathRecorder& recorder,
                                            const LocatedPath& params, std::uint64_t item,
                                            std::uint32_t position) {
  const std::string path = "params[" + std::to_string(position) + "]";
  FunctionParameter parameter;
  parameter.location = push_position_path(recorder, params, position, item);
  const DecodeCursor cursor = cursor_at(item, parameter.location);

  parameter.name = decode_located_text_field(context, recorder, cursor, "name", path + ".name");
  // The type reader hands back a kind either way, so an unchanged count of findings is what shows
  // that the type was read.
  const std::size_t before_type = context.findings.size();
  parameter.type = decode_value_kind_field(context, item, path + ".type");
  const bool type_read = context.findings.size() == before_type;
  parameter.required = require_bool_field(context, item, "required", path + ".required");
  parameter.accepts_missing =
      require_bool_field(context, item, "accepts_missing", path + ".accepts_missing");
  if (const auto value = find_mapping_field(context.document, item, "default")) {
    // A default beside an unread type is decoded against no type; checking it against the kind
    // handed back could report a mismatch nobody wrote.
    parameter.default_value =
        decode_typed_scalar_node(context, *value, path + ".default",
                                 type_read ? std::optional(parameter.type) : std::nullopt);
  }
  return parameter;
}

}  // namespace quelt
