/*
 * Decides whether the first issue a self-test case reported is the one its error.yaml states. The
 * YAML nodes are converted to host values so that the expected side and the issue's fields can be
 * compared by one set of rules. Phase, condition, spec paths and a stated rule go through strict
 * equality, while the context goes through containment, so a case need state only the entries that
 * matter to it. Map lookups are binary searches and need entries sorted by key, which the
 * conversion ensures for the YAML side.
 */
#include "facade/selftest/selftest_match.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "core/diagnostic/catalogue.h"
#include "core/document_decoding/scalar_readers.h"
#include "core/json/json_members.h"
#include "core/overloaded.h"
#include "facade/texts/display_text.h"

namespace quelt {
namespace {

constexpr std::string_view kErrorFile = "error.yaml";

// An unsigned decimal within 64 bits (an optional "+", then digits only)
// as a float.
std::optional<double> unsigned_wide_value(std::string_view text) {
  // For integers too large for Int this covers 9223372036854775808 to 18446744073709551615. A
  // negative or larger Wide gives none and therefore equals no Float.
  const std::optional<std::uint64_t> value = parse_unsigned_token(text);
  if (!value) return std::nullopt;
  return static_cast<double>(*value);
}

// The other side of a Float as a number, when it is one.
std::optional<double> number_beside_float(const HostValue& value) {
  // A Bool takes the generic branch, because an exact template match beats a conversion from bool
  // to a number; true therefore does not equal 1.0.
  return std::visit(Overloaded{
                        [](double number) -> std::optional<double> { return number; },
                        [](std::int64_t number) -> std::optional<double> {
                          return static_cast<double>(number);
                        },
                        [](const host_value::Wide& wide) { return unsigned_wide_value(wide.text); },
                        [](const auto&) -> std::optional<double> { return std::nullopt; },
                    },
                    value.storage());
}

// `map` must be ascending by key. The result is null for a missing key and otherwise points into
// the map, so it lasts only while the map is left unchanged.
const HostValue* map_value(const HostMap& map, std::string_view key) {
  const auto found = std::lower_bound(
      map.begin(), map.end(), key,
      [](const HostMapEntry& entry, std::string_view wanted) { return entry.key < wanted; });
  if (found == map.end() || found->key != key) return nullptr;
  return &found->value;
}

HostValue text_value(std::string_view text) {
  return HostValue(HostValue::Storage(std::string(text)));
}

}  // namespace

HostValue host_value_from_yaml(const Document& document, std::uint64_t node_index) {
  const DocumentNode& node = document.node(node_index);
  switch (node.kind()) {
    case DocumentNodeKind::Null:
      return HostValue();
    case DocumentNodeKind::Bool:
      return HostValue(HostValue::Storage(node.bool_value()));
    case DocumentNodeKind::Integer: {
      if (auto value = read_decimal_integer_text(node.integer_text())) {
        return HostValue(HostValue::Storage(*value));
      }
      // Kept as text because no signed 64-bit value can hold it; the digits survive unrounded.
      return HostValue(HostValue::Storage(host_value::Wide{std::string(node.integer_text())}));
    }
    case DocumentNodeKind::Float:
      return HostValue(HostValue::Storage(node.float_value()));
    case DocumentNodeKind::Text:
      return text_value(node.text_value());
    case DocumentNodeKind::Sequence: {
      // The decoder bounds nesting at 64 levels.
      HostList items;
      items.reserve(node.items().size());
      for (const std::uint64_t item : node.items()) {
        items.push_back(host_value_from_yaml(document, item));
      }
      return HostValue(HostValue::Storage(std::move(items)));
    }
    case DocumentNodeKind::Mapping: {
      HostMap entries;
      for (const MappingEntry& entry : node.entries()) {
        const DocumentNode& key = document.node(entry.key);
        // Other keys are dropped silently, so an expectation written under a key such as 1 is not
        // checked.
        if (key.kind() != DocumentNodeKind::Text) continue;
        entries.push_back(
            HostMapEntry{std::string(key.text_value()), host_value_from_yaml(document, entry.value)});
      }
      // Document order is not key order; without this sort map_value could miss a key that is
      // present.
      std::sort(entries.begin(), entries.end(),
                [](const HostMapEntry& a, const HostMapEntry& b) { return a.key < b.key; });
      return HostValue(HostValue::Storage(std::move(entries)));
    }
  }
  return HostValue();
}

bool host_values_equal(const HostValue& left, const HostValue& right) {
  const auto* left_float = std::get_if<double>(&left.storage());
  const auto* right_float = std::get_if<double>(&right.storage());
  // Handled before the kinds are compared, because 2.0 and the Int 2 must match although their
  // kinds differ. A NaN equals nothing, itself included.
  if (left_float != nullptr || right_float != nullptr) {
    const std::optional<double> a = left_float ? std::optional<double>(*left_float)
                                               : number_beside_float(left);
    const std::optional<double> b = right_float ? std::optional<double>(*right_float)
                                                : number_beside_float(right);
    return a && b && *a == *b;
  }
  // From here on both sides hold the same kind, which the std::get calls on `right` rely on. An
  // Int and a Wide end here as unequal.
  if (left.storage().index() != right.storage().index()) return false;
  if (const auto* items = std::get_if<HostList>(&left.storage())) {
    const auto& others = std::get<HostList>(right.storage());
    if (items->size() != others.size()) return false;
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (!host_values_equal((*items)[i], others[i])) return false;
    }
    return true;
  }
  if (const auto* entries = std::get_if<HostMap>(&left.storage())) {
    const auto& others = std::get<HostMap>(right.storage());
    // With equal sizes and distinct keys, finding each left key on the right is enough; no pass in
    // the other direction is needed.
    if (entries->size() != others.size()) return false;
    for (const HostMapEntry& entry : *entries) {
      const HostValue* other = map_value(others, entry.key);
      if (other == nullptr || !host_values_equal(entry.value, *other)) return false;
    }
    return true;
  }
  // Null, Bool, Int, Wide (by its text) and Text compare by value.
  return left == right;
}

// The arguments are not interchangeable: {a: {b: 1}} is contained in {a: {b: 1, c: 2}, d: 3}, but
// not the reverse. Maps inside a list must match in full, since a list goes to host_values_equal.
bool host_value_contains(const HostValue& expected, const HostValue& actual) {
  const auto* wanted = std::get_if<HostMap>(&expected.storage());
  if (wanted == nullptr) return host_values_equal(expected, actual);
  const auto* present = std::get_if<HostMap>(&actual.storage());
  if (present == nullptr) return false;
  for (const HostMapEntry& entry : *wanted) {
    const HostValue* value = map_value(*present, entry.key);
    if (value == nullptr || !host_value_contains(entry.value, *value)) return false;
  }
  return true;
}

std::optional<std::string> match_expected_issue(std::string_view error_yaml, const Issue* issue) {
  auto decoded = decode_yaml_document(error_yaml);
  if (!decoded) return "the case's " + std::string(kErrorFile) + " cannot be read";
  const HostValue root = host_value_from_yaml(decoded->document, decoded->document.root());
  const auto* expected = std::get_if<HostMap>(&root.storage());
  if (expected == nullptr) return "the case's " + std::string(kErrorFile) + " is not a mapping";
  // A key missing from error.yaml compares as Null. Leaving out spec_paths therefore does not
  // match an issue without paths; that has to be stated as []. It lives outside the lambda because
  // `stated` returns a reference to it.
  const HostValue absent;
  const auto stated = [&](std::string_view key) -> const HostValue& {
    const HostValue* value = map_value(*expected, key);
    return value == nullptr ? absent : *value;
  };
  // Settled before the issue is dereferenced below. A condition that is missing or not text falls
  // back to the general wording.
  if (issue == nullptr) {
    const auto* condition = std::get_if<std::string>(&stated("condition").storage());
    return "no issue was reported, but the case expects " +
           (condition != nullptr ? *condition : std::string("an issue"));
  }
  // As a list the paths are compared by position, so the same paths in another order do not match.
  HostList paths;
  paths.reserve(issue->spec_path.size());
  for (const std::string& path : issue->spec_path) paths.push_back(text_value(path));
  bool matches = host_values_equal(stated("phase"), text_value(phase_name(issue->phase))) &&
                 host_values_equal(stated("condition"), text_value(issue->code)) &&
                 host_values_equal(stated("spec_paths"), HostValue(HostValue::Storage(paths)));
  // The key's presence, not its value, turns the check on: a null rule demands an issue without a
  // rule, while leaving the key out accepts any.
  if (matches && map_value(*expected, "rule") != nullptr) {
    matches = host_values_equal(stated("rule"),
                                issue->rule ? text_value(*issue->rule) : HostValue());
  }
  if (matches) {
    const HostValue& context = stated("context");
    // An empty map asks for no entries. Passing a Null context on would instead demand that the
    // issue's context be Null.
    const HostValue empty{HostValue::Storage(HostMap{})};
    matches = host_value_contains(
        std::holds_alternative<host_value::Null>(context.storage()) ? empty : context,
        issue->context.values);
  }
  if (matches) return std::nullopt;
  return "the first issue differs from the expected issue: " + issue_text(*issue);
}

}  // namespace quelt
