// The plain value tree the authoring rules read a document through, with
// its two equalities, key lookup, text collection and the identifier scans
// of expression texts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace quelt {

struct LintSource;
struct LintValue;

struct LintValueEntry;

struct LintValue {
  struct Null {};
  using Sequence = std::vector<LintValue>;
  using Mapping = std::vector<LintValueEntry>;
  std::variant<Null, bool, std::int64_t, double, std::string, Sequence, Mapping> data;

  bool is_null() const { return std::holds_alternative<Null>(data); }
  const std::string* text() const { return std::get_if<std::string>(&data); }
  const Sequence* sequence() const { return std::get_if<Sequence>(&data); }
  const Mapping* mapping() const { return std::get_if<Mapping>(&data); }
};

struct LintValueEntry {
  LintValue key;
  LintValue value;
};

// A document's nesting is bounded by the reader (64 levels), so the
// recursive operations here are too.
LintValue build_value_from_node(const LintSource& source, std::size_t node);
LintValue resolve_lint_plain_scalar(std::string_view text);

bool values_match(const LintValue& a, const LintValue& b);
bool values_identical(const LintValue& a, const LintValue& b);
const LintValue* find_mapping_value(const LintValue& value, std::string_view key);
void collect_value_texts(const LintValue& value, std::vector<std::string_view>& out);
std::unordered_set<std::string> collect_bare_identifiers(std::string_view text);
void union_bare_identifiers(const std::vector<std::string_view>& texts,
                            std::unordered_set<std::string>& into);
bool mentions_qualified_name(std::string_view text, std::string_view name);

}  // namespace quelt
