/*
 * Tests one document node against a descriptor's permitted values, pattern, minimum length and
 * size, and turns the failures into findings. evaluate_descriptor_constraints lists the failed
 * checks; check_descriptor_constraints then gives each one a kind computed from family and check.
 * The context it attaches names the node and the definition by index instead of copying their
 * contents, so it has to be read with the same document and bundle.
 */
#include "core/schema/descriptor_constraints.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/schema/bundle.h"
#include "core/document/document.h"
#include "core/schema/schema_validator.h"
#include "core/value/utf8_code_point.h"

namespace quelt {

namespace {

// Compares a count with a canonical non-negative integer text as unbounded
// integers: a longer text is the larger number.
int compare_count(std::uint64_t count, std::string_view bound) {
  const std::string text = std::to_string(count);
  // Deciding by length needs a bound without sign or leading zeros: 12 against "7" gives 1 by
  // length alone, while 12 against "15" has equal lengths and is settled digit by digit. The bound
  // stays text, so one beyond 64 bits still compares.
  if (text.size() != bound.size()) return text.size() < bound.size() ? -1 : 1;
  const int order = std::string_view(text).compare(bound);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Counts code points, not bytes, so a two-byte character adds one. The loop relies on each call
// moving position forward; empty text gives 0.
std::uint64_t code_point_count(std::string_view text) {
  std::uint64_t count = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    next_utf8_code_point(text, position);
    ++count;
  }
  return count;
}

// Having no count differs from a count of 0: an empty sequence gives 0 and meets a minimum of 0,
// while a number, boolean or null fails whichever length constraint is declared.
std::optional<std::uint64_t> node_count(const DocumentNode& node) {
  switch (node.kind()) {
    case DocumentNodeKind::Text:
      return code_point_count(node.text_value());
    case DocumentNodeKind::Sequence:
      return node.items().size();
    case DocumentNodeKind::Mapping:
      return node.entries().size();
    default:
      return std::nullopt;
  }
}

}  // namespace

ConstraintFamily constraint_family_of_name(std::string_view name) {
  if (name == "column_type") return ConstraintFamily::ColumnType;
  if (name == "day_rule") return ConstraintFamily::DayRule;
  if (name == "time_rule") return ConstraintFamily::TimeRule;
  return ConstraintFamily::Descriptor;
}

DiagnosticKind constraint_finding_kind(ConstraintFamily family, ConstraintCheck check) {
  // Each family owns a block of four codes: DayRule with PatternMismatch gives 125 + 8 + 1 = 134.
  // A fifth check would run into the next family's block.
  return static_cast<DiagnosticKind>(125 + 4 * static_cast<int>(family) + static_cast<int>(check));
}

bool count_reaches_minimum(const TypeDescriptor& descriptor, std::uint64_t count) {
  return !descriptor.min_length || compare_count(count, *descriptor.min_length) >= 0;
}

bool count_equals_size(const TypeDescriptor& descriptor, std::uint64_t count) {
  return !descriptor.size || compare_count(count, *descriptor.size) == 0;
}

std::vector<ConstraintCheck> evaluate_descriptor_constraints(const DocumentNode& node,
                                                             const TypeDescriptor& descriptor) {
  std::vector<ConstraintCheck> failed;
  if (descriptor.values) {
    // A node that is not text fails this check; testing the kind first keeps text_value from being
    // read on other kinds.
    const bool permitted = node.kind() == DocumentNodeKind::Text &&
                           std::find(descriptor.values->begin(), descriptor.values->end(),
                                     node.text_value()) != descriptor.values->end();
    if (!permitted) failed.push_back(ConstraintCheck::ValueNotPermitted);
  }
  // Unlike the permitted values, a pattern is skipped when the node is not text.
  if (descriptor.pattern && node.kind() == DocumentNodeKind::Text &&
      !matches_whole_text(descriptor.pattern->matcher, node.text_value())) {
    failed.push_back(ConstraintCheck::PatternMismatch);
  }
  if (descriptor.min_length || descriptor.size) {
    const std::optional<std::uint64_t> count = node_count(node);
    // Both bounds are tested independently: the text "ab" with a minimum of 3 and a size of 3
    // reports both failures.
    if (descriptor.min_length && (!count || !count_reaches_minimum(descriptor, *count))) {
      failed.push_back(ConstraintCheck::MinimumLength);
    }
    if (descriptor.size && (!count || !count_equals_size(descriptor, *count))) {
      failed.push_back(ConstraintCheck::InvalidSize);
    }
  }
  return failed;
}

std::vector<ValidationFinding> check_descriptor_constraints(
    const SchemaBundle& bundle, const Document& document, std::uint32_t descriptor,
    std::uint64_t node, std::string_view path, ConstraintFamily family) {
  std::vector<ValidationFinding> findings;
  const TypeDescriptor& declared = bundle.definition(descriptor).descriptor;
  for (const ConstraintCheck check :
       evaluate_descriptor_constraints(document.node(node), declared)) {
    std::vector<FindingContextEntry> context;
    switch (check) {
      case ConstraintCheck::ValueNotPermitted:
        context = {{"value", FindingNode{node}}, {"permitted", FindingPermittedValues{descriptor}}};
        break;
      case ConstraintCheck::PatternMismatch:
        context = {{"value", FindingNode{node}}, {"pattern", FindingPattern{descriptor}}};
        break;
      case ConstraintCheck::MinimumLength:
        // The two length cases record the bound alone, without the node or its measured count.
        context = {{"minimum", FindingMinimumLength{descriptor}}};
        break;
      case ConstraintCheck::InvalidSize:
        context = {{"size", FindingSize{descriptor}}};
        break;
    }
    findings.push_back(
        new_finding(path, constraint_finding_kind(family, check), std::move(context)));
  }
  return findings;
}

}  // namespace quelt
