// One declared parameter of a project function, decoded from an item of its
// function file's "params" list.
#pragma once

#include <cstdint>
#include <optional>

#include "core/ast/located_path.h"
#include "core/document_decoding/located_text.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct DecodeContext;
struct PathRecorder;

struct FunctionParameter {
  LocatedText name;
  // Absent without a "default" key; a null default is present and Missing.
  std::optional<OwnedCell> default_value;
  LocatedPath location;  // params[i]
  bool required = false;
  bool accepts_missing = false;
  ValueKind type = ValueKind::Str;
  friend bool operator==(const FunctionParameter&, const FunctionParameter&) = default;
};

// Decodes item `position` of "params", pushing its position under `params`.
// Reads, with finding paths params[i] followed by the field: "name" (text),
// "type" (a value-kind word), "required" and "accepts_missing" (booleans),
// and "default" when present, as a scalar of the declared type (of no type
// when the type could not be read).
FunctionParameter decode_function_parameter(DecodeContext& context, PathRecorder& recorder,
                                            const LocatedPath& params, std::uint64_t item,
                                            std::uint32_t position);

}  // namespace quelt
