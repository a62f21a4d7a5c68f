// Values that leave the engine with their kind attached, in the tagged form
// of activation observations: an object with one key naming the kind. A
// float travels as the sixteen lower-case hex digits of its bits, an
// integer as its decimal text, so that nothing is rounded on the way.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "core/value/owned_cell.h"

namespace quelt {

class JsonObject;
class JsonValue;

// A value turned into its kind and text. The kind codes are this form's
// own order, not the order of cell kinds.
struct RenderedCell {
  enum class Kind : std::uint8_t { Missing, Int, Float, Str, Bool, Date, DateTime };
  Kind kind = Kind::Missing;
  // The value of a Bool.
  bool flag = false;
  // The value text of Int, Float, Str, Date and DateTime.
  std::string text;
  // The precision a Date or DateTime carries.
  CollectedPrecision precision = CollectedPrecision::None;
  friend bool operator==(const RenderedCell&, const RenderedCell&) = default;
};

RenderedCell render_owned_cell(const OwnedCell& cell);

// {"<kind word>": null | text | bool | {"precision": word, "text": text}}.
JsonValue tagged_value_json(const RenderedCell& cell);

// Each name mapped to the tagged value of its cell, keys in byte order; a
// name given twice keeps its last value.
JsonObject collect_tagged_value_map(std::span<const std::pair<std::string, OwnedCell>> values);

}  // namespace quelt
