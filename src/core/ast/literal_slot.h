// A scalar of a specification document as the front end read it: the
// literals of the tree and the scalar fields of the decoded model.
#pragma once

#include <cstdint>
#include <string>

#include "core/ast/located_path.h"
#include "core/ast/spec_path_id.h"

namespace quelt {

// The kind a literal was written as in the document.
enum class LiteralKind : std::uint8_t {
  Null = 0,
  Boolean = 1,
  Integer = 2,   // `text` holds the document's integer text
  Float = 3,     // `number`
  Text = 4,      // `text`
  Date = 5,      // `text`
  DateTime = 6,  // `text`
  Other = 7,     // none of these: never decodes
  Absent = 8,    // no literal in this slot
};

// A document scalar as the front end read it, with its own spec path and the
// position of its value node. Absent: the field was not written at all (no
// place); Other: a sequence or mapping was written where a scalar is read.
struct LiteralSlot {
  LiteralKind kind = LiteralKind::Absent;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  SpecPathId path = kSpecPathRoot;
  NodeSourcePosition position{};

  bool present() const noexcept { return kind != LiteralKind::Absent; }
  LocatedPath located() const { return LocatedPath{path, position}; }
  friend bool operator==(const LiteralSlot&, const LiteralSlot&) = default;
};
// The decoded model's name for a scalar field read with its place.
using LocatedScalar = LiteralSlot;

}  // namespace quelt
