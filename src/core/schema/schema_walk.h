// Walking a document along its schema: from the root class through fields,
// definitions (the first conforming alternative), lists, dicts, named
// classes, named definitions and registry operations, with the path of each
// node as findings name it. What a walk looks for is a visitor's business.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/schema/schema_fwd.h"
#include "core/schema/validation_failure.h"

namespace quelt {

// Why a walk stopped: the depth limit, a schema or document shape the walk
// cannot follow, or a conformance check that failed.
struct SchemaWalkStop {
  enum class Reason : std::uint8_t { DepthLimit, Shape, Check };
  Reason reason = Reason::Shape;
  ValidationFailure check{};
};

class SchemaWalkVisitor {
 public:
  virtual ~SchemaWalkVisitor() = default;
  // A node whose type is the named type `name`, before the walk enters it;
  // true when the visitor has taken it and the walk goes no deeper.
  virtual bool take_named_node(std::string_view name, std::uint64_t node,
                               const std::string& path) {
    (void)name, (void)node, (void)path;
    return false;
  }
  // A registry operation `{operation: arguments}` the walk is about to enter.
  virtual void enter_registry_operation(const SchemaRegistry& registry, std::string_view operation,
                                        std::uint64_t arguments, const std::string& path) {
    (void)registry, (void)operation, (void)arguments, (void)path;
  }
};

struct SchemaWalkOptions {
  std::uint32_t depth_limit = 128;
  // A handled expression ({value: ...}) is transparent: only its value is
  // walked, under the handled expression's own path.
  bool handled_expressions_transparent = false;
  // A member of an identity-bearing list that is not a mapping is named by
  // its bare position (columns.2) rather than in brackets (columns[2]).
  bool bare_positions_for_plain_members = false;
};

// Walks the fields of the class `fields` in `node` of `document`.
std::expected<void, SchemaWalkStop> walk_schema_class(const SchemaBundle& bundle,
                                                      const Document& document,
                                                      std::span<const ClassField> fields,
                                                      std::uint64_t node,
                                                      const SchemaWalkOptions& options,
                                                      SchemaWalkVisitor& visitor);

// `path` and `segment` joined by a dot; the segment alone at the root.
std::string join_schema_path(std::string_view path, std::string_view segment);

}  // namespace quelt
