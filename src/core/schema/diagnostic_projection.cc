/*
 * Turns the references held in a finding's context into plain values and then into JSON.
 * project_finding_context drains a ProjectedEntries, which resolves one entry per call through
 * project_value_reference, and converts each result with projected_value_to_json. Projected values
 * are mostly views into the finding, the document or the bundle, so those must stay alive until
 * the JSON, which holds its own strings, has been built. A reference that does not resolve is an
 * ordinary empty result in project_value_reference, but an internal error in ProjectedEntries.
 */
#include "core/schema/diagnostic_projection.h"

#include <algorithm>
#include <string>

#include "core/document/document.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/json/serialized_json.h"
#include "core/schema/bundle.h"

namespace quelt {

namespace {

constexpr std::string_view kUnresolvedReference = "immutable report admitted all references";

std::optional<ProjectedValue> project_node(const Document* document, std::uint64_t index) {
  // The bound is tested before the node is fetched: in a document of 8 nodes, index 7 resolves and
  // index 8 gives nothing.
  if (document == nullptr || index >= document->nodes().size()) return std::nullopt;
  const DocumentNode& node = document->node(index);
  switch (node.kind()) {
    case DocumentNodeKind::Null:
      return ProjectedNull{};
    case DocumentNodeKind::Bool:
      return ProjectedBool{node.bool_value()};
    case DocumentNodeKind::Integer:
      return ProjectedInteger{node.integer_text()};
    case DocumentNodeKind::Float:
      return ProjectedFloat{node.float_value()};
    case DocumentNodeKind::Text:
      return ProjectedText{node.text_value()};
    case DocumentNodeKind::Sequence:
    case DocumentNodeKind::Mapping:
      return std::nullopt;
  }
  return std::nullopt;
}

// The pointer refers into the caller's definitions, so views taken through it last only as long as
// they do. Null stands for an index past the end, which each caller tests before looking at the
// constraint.
const TypeDescriptor* descriptor_at(std::span<const SchemaDefinition> definitions,
                                    std::uint32_t index) {
  if (index >= definitions.size()) return nullptr;
  return &definitions[index].descriptor;
}

}  // namespace

bool operator==(const ProjectedList& a, const ProjectedList& b) {
  // The four-iterator form of std::equal also compares the lengths, so a list that is a prefix of
  // the other is not equal to it.
  return std::equal(a.texts.begin(), a.texts.end(), b.texts.begin(), b.texts.end());
}

std::optional<ProjectedValue> project_value_reference(std::span<const SchemaDefinition> definitions,
                                                      const Document* document,
                                                      const FindingValue& value) {
  // std::visit needs a call operator for every alternative of FindingValue, so a new alternative
  // without one here fails to compile instead of being dropped silently.
  struct Visitor {
    std::span<const SchemaDefinition> definitions;
    const Document* document;

    std::optional<ProjectedValue> operator()(const FindingText& v) const {
      return ProjectedText{v.text};
    }
    std::optional<ProjectedValue> operator()(const FindingBool& v) const {
      return ProjectedBool{v.value};
    }
    std::optional<ProjectedValue> operator()(const FindingNodeKind& v) const {
      return ProjectedText{document_node_kind_name(v.kind)};
    }
    std::optional<ProjectedValue> operator()(const FindingCount& v) const {
      return ProjectedCount{v.count};
    }
    std::optional<ProjectedValue> operator()(const FindingNull&) const { return ProjectedNull{}; }
    std::optional<ProjectedValue> operator()(const FindingNode& v) const {
      return project_node(document, v.node);
    }
    std::optional<ProjectedValue> operator()(const FindingPermittedValues& v) const {
      const TypeDescriptor* descriptor = descriptor_at(definitions, v.definition);
      if (descriptor == nullptr || !descriptor->values) return std::nullopt;
      // The list is a span over the descriptor's own texts; no strings are copied at this stage.
      return ProjectedList{*descriptor->values};
    }
    std::optional<ProjectedValue> operator()(const FindingPattern& v) const {
      const TypeDescriptor* descriptor = descriptor_at(definitions, v.definition);
      if (descriptor == nullptr || !descriptor->pattern) return std::nullopt;
      // A pattern is reported by its source text, not by the compiled matcher that the constraint
      // check uses.
      return ProjectedText{descriptor->pattern->text};
    }
    std::optional<ProjectedValue> operator()(const FindingMinimumLength& v) const {
      const TypeDescriptor* descriptor = descriptor_at(definitions, v.definition);
      if (descriptor == nullptr || !descriptor->min_length) return std::nullopt;
      // The bound is passed on as text, so its digits survive even when the number does not fit in
      // 64 bits.
      return ProjectedInteger{*descriptor->min_length};
    }
    std::optional<ProjectedValue> operator()(const FindingSize& v) const {
      const TypeDescriptor* descriptor = descriptor_at(definitions, v.definition);
      if (descriptor == nullptr || !descriptor->size) return std::nullopt;
      return ProjectedInteger{*descriptor->size};
    }
    std::optional<ProjectedValue> operator()(const FindingTextList& v) const {
      return ProjectedList{v.texts};
    }
  };
  return std::visit(Visitor{definitions, document}, value);
}

JsonValue projected_value_to_json(const ProjectedValue& value) {
  struct Visitor {
    JsonValue operator()(const ProjectedText& v) const {
      return JsonValue::string(std::string(v.text));
    }
    JsonValue operator()(const ProjectedCount& v) const {
      return JsonValue::number(Number::from_uint(v.count));
    }
    JsonValue operator()(const ProjectedNull&) const { return JsonValue::null(); }
    JsonValue operator()(const ProjectedBool& v) const { return JsonValue::boolean(v.value); }
    JsonValue operator()(const ProjectedInteger& v) const {
      // The text must be canonical before it is parsed, and the second check guards the
      // dereference of the parsed number. Failing either one means a broken invariant, not bad
      // user input.
      QUELT_CHECK(is_canonical_integer_text(v.text), "admitted canonical schema integer");
      auto number = Number::parse(v.text);
      QUELT_CHECK(number.has_value(), "admitted canonical schema integer");
      return JsonValue::number(std::move(*number));
    }
    // A float in the layout of serialized documents; a NaN or an infinity
    // is written as null.
    JsonValue operator()(const ProjectedFloat& v) const { return json_number_from_double(v.value); }
    JsonValue operator()(const ProjectedList& v) const {
      JsonArray items;
      items.reserve(v.texts.size());
      for (const std::string& text : v.texts) items.push_back(JsonValue::string(text));
      return JsonValue::array(std::move(items));
    }
  };
  return std::visit(Visitor{}, value);
}

JsonObject project_finding_context(std::span<const FindingContextEntry> values,
                                   std::span<const NamedText> texts, const SchemaBundle& bundle,
                                   const Document* document) {
  JsonObject context;
  ProjectedEntries entries(values, texts, bundle, document);
  // Values come out before texts, and that order decides a name clash: with a value and a text
  // both named "size", the text is inserted last and stays.
  while (auto entry = entries.next_projected_entry()) {
    context.insert(std::string(entry->first), projected_value_to_json(entry->second));
  }
  return context;
}

std::optional<std::pair<std::string_view, ProjectedValue>>
ProjectedEntries::next_projected_entry() {
  // One position runs across both spans as if they were joined. It moves on before the value is
  // resolved, so each call consumes exactly one entry.
  if (position_ < values_.size()) {
    const FindingContextEntry& entry = values_[position_++];
    auto projected = project_value_reference(bundle_.definitions(), document_, entry.value);
    if (!projected) internal_error(kUnresolvedReference);
    return std::pair<std::string_view, ProjectedValue>{entry.key, std::move(*projected)};
  }
  // The subtraction cannot wrap, because position_ has reached values_.size() by now. With 2
  // values and 3 texts, position 3 selects text 1, and position 5 gives 3, which is past the end.
  const std::size_t text_position = position_ - values_.size();
  if (text_position < texts_.size()) {
    ++position_;
    const NamedText& entry = texts_[text_position];
    return std::pair<std::string_view, ProjectedValue>{entry.name, ProjectedText{entry.text}};
  }
  // The position is left alone here, so further calls keep answering nothing.
  return std::nullopt;
}

}  // namespace quelt
