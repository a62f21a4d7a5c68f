// Resolving a finding's context values into the values of a diagnostic.
//
// A finding names its evidence by reference: a node of the validated
// document, a constraint of a schema definition. Once the walk is over, the
// document and the bundle are read together and each reference becomes a
// scalar or a list of texts, which becomes the diagnostic's context.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "core/schema/validation_finding.h"

namespace quelt {

class Document;
class JsonObject;
class JsonValue;
class SchemaBundle;
struct SchemaDefinition;

// The projected forms, borrowing from the finding, the document or the
// bundle.
struct ProjectedText {
  std::string_view text;
  friend bool operator==(const ProjectedText&, const ProjectedText&) = default;
};
struct ProjectedCount {
  std::uint64_t count = 0;
  friend bool operator==(const ProjectedCount&, const ProjectedCount&) = default;
};
struct ProjectedNull {
  friend bool operator==(const ProjectedNull&, const ProjectedNull&) = default;
};
struct ProjectedBool {
  bool value = false;
  friend bool operator==(const ProjectedBool&, const ProjectedBool&) = default;
};
// A canonical integer text.
struct ProjectedInteger {
  std::string_view text;
  friend bool operator==(const ProjectedInteger&, const ProjectedInteger&) = default;
};
struct ProjectedFloat {
  double value = 0;
  friend bool operator==(const ProjectedFloat&, const ProjectedFloat&) = default;
};
struct ProjectedList {
  std::span<const std::string> texts;
  // Equal when the texts are equal, wherever they are stored.
  friend bool operator==(const ProjectedList& a, const ProjectedList& b);
};

using ProjectedValue = std::variant<ProjectedText, ProjectedCount, ProjectedNull, ProjectedBool,
                                    ProjectedInteger, ProjectedFloat, ProjectedList>;

// Resolves one context value. Nothing when it does not resolve: a node with
// no document, outside the document, or a sequence or mapping; a definition
// index outside `definitions`, or a definition without the constraint.
std::optional<ProjectedValue> project_value_reference(std::span<const SchemaDefinition> definitions,
                                                      const Document* document,
                                                      const FindingValue& value);

// The JSON form of a projected value: texts as strings, counts, integers and
// floats as numbers, lists as arrays of strings.
JsonValue projected_value_to_json(const ProjectedValue& value);

// The context of a diagnostic: the named values resolved, then the named
// texts, each replacing an earlier entry of the same name. A value that does
// not resolve is a broken invariant of the validator.
JsonObject project_finding_context(std::span<const FindingContextEntry> values,
                                   std::span<const NamedText> texts, const SchemaBundle& bundle,
                                   const Document* document);

// The same walk, one (name, projected value) at a time: the named values
// first, then the named texts.
class ProjectedEntries {
 public:
  ProjectedEntries(std::span<const FindingContextEntry> values, std::span<const NamedText> texts,
                   const SchemaBundle& bundle, const Document* document)
      : values_(values), texts_(texts), bundle_(bundle), document_(document) {}

  // The next entry, or nothing after the last one.
  std::optional<std::pair<std::string_view, ProjectedValue>> next_projected_entry();

 private:
  std::span<const FindingContextEntry> values_;
  std::span<const NamedText> texts_;
  const SchemaBundle& bundle_;
  const Document* document_;
  std::size_t position_ = 0;
};

}  // namespace quelt
