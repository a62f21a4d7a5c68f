/*
 * Builds a tree of typed values from a source view's nodes, then compares, searches and scans it.
 * Plain scalars are typed by their spelling, and mapping keys are merged through values_match
 * while the tree is built, which the later lookups by key lean on. The looser equality treats
 * booleans, integers and floats as one family of numbers; the stricter one first demands the same
 * stored type. Collected texts are views into the tree, so the tree must outlive them, while the
 * identifier scans return strings of their own.
 */
#include "adapters/lint/lint_value.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "adapters/lint/lint_source.h"

namespace quelt {
namespace {

// Succeeds only if the whole text is consumed, so "12a" fails. from_chars takes a leading "-" but
// no "+" or whitespace, and a value beyond 64 bits also gives nullopt.
std::optional<std::int64_t> parse_int(std::string_view text, int base) {
  std::int64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The "+" is dropped because from_chars does not accept one. A number out of range for a double
// gives nullopt.
std::optional<double> parse_float(std::string_view text) {
  double value = 0;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool starts_word(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// A bool or an integer as an integer, or a float with an exact integer value.
std::optional<std::int64_t> integral(const LintValue& value) {
  if (const auto* flag = std::get_if<bool>(&value.data)) return *flag ? 1 : 0;
  if (const auto* integer = std::get_if<std::int64_t>(&value.data)) return *integer;
  if (const auto* number = std::get_if<double>(&value.data)) {
    // Infinities, NaN and fractions such as 2.5 equal no integer.
    if (!std::isfinite(*number) || std::trunc(*number) != *number) return std::nullopt;
    // The range is -2^63 up to but not including 2^63, since 2^63 does not fit and casting it
    // would be undefined.
    if (*number < -9223372036854775808.0 || *number >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(*number);
  }
  return std::nullopt;
}

// Returns the first match as a pointer into `mapping`, or null. A NaN key is never found, as NaN
// equals nothing.
const LintValueEntry* matching_entry(const LintValue::Mapping& mapping, const LintValue& key) {
  for (const LintValueEntry& entry : mapping) {
    if (values_match(entry.key, key)) return &entry;
  }
  return nullptr;
}

}  // namespace

// The tests run in order and the first that fits decides; what fits none stays text. "0x1F" gives
// 31, "0o17" gives 15, "1e3" gives the float 1000, and an empty text gives null.
LintValue resolve_lint_plain_scalar(std::string_view text) {
  if (text.empty()) return LintValue{LintValue::Null{}};
  bool prefixed = false;
  if (text.size() >= 2 && (text.starts_with("0x") || text.starts_with("0o"))) {
    prefixed = true;
    if (auto value = parse_int(text.substr(2), text[1] == 'x' ? 16 : 8)) return LintValue{*value};
  }
  if (!prefixed && text.front() == '+') {
    if (auto value = parse_int(text.substr(1), 10)) return LintValue{*value};
  }
  if (text == "~") return LintValue{LintValue::Null{}};
  if (text == "null" || text == "Null" || text == "NULL") return LintValue{LintValue::Null{}};
  if (text == "true" || text == "True" || text == "TRUE") return LintValue{true};
  if (text == "false" || text == "False" || text == "FALSE") return LintValue{false};
  // An integer too large for 64 bits fails here and goes on to the float test, so
  // "9223372036854775808" becomes a double.
  if (auto value = parse_int(text, 10)) return LintValue{*value};
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (const std::string_view word : {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"}) {
    if (text == word) return LintValue{kInf};
  }
  for (const std::string_view word : {"-.inf", "-.Inf", "-.INF"}) {
    if (text == word) return LintValue{-kInf};
  }
  for (const std::string_view word : {".nan", ".NaN", ".NAN"}) {
    if (text == word) return LintValue{std::numeric_limits<double>::quiet_NaN()};
  }
  // from_chars would also read words such as "inf" and "nan" as floats; asking for a digit keeps
  // them text.
  if (text.find_first_of("0123456789") != std::string_view::npos) {
    if (auto value = parse_float(text)) return LintValue{*value};
  }
  return LintValue{std::string(text)};
}

// The result copies the scalar texts, so it does not depend on the source afterwards.
LintValue build_value_from_node(const LintSource& source, std::size_t node) {
  const LintNode& lint = node_at(source, node);
  switch (lint.kind) {
    case LintNodeKind::Scalar:
      // Only plain scalars are typed: a quoted "12" stays text, while a bare 12 becomes an
      // integer.
      if (lint.scalar_style != YamlScalarStyle::Plain) return LintValue{std::string(lint.text)};
      return resolve_lint_plain_scalar(lint.text);
    case LintNodeKind::Sequence: {
      LintValue::Sequence items;
      items.reserve(lint.items.size());
      for (const std::size_t item : lint.items) items.push_back(build_value_from_node(source, item));
      return LintValue{std::move(items)};
    }
    case LintNodeKind::Mapping: {
      LintValue::Mapping entries;
      entries.reserve(lint.entries.size());
      for (const auto& [key, value] : lint.entries) {
        LintValue key_value = build_value_from_node(source, key);
        LintValue value_value = build_value_from_node(source, value);
        bool replaced = false;
        // On a repeated key the last value wins but the first key and its position stay: {1: a,
        // 1.0: b} becomes one entry, 1 with b. Each key is compared with those before it, so the
        // cost grows with the square of the entries.
        for (LintValueEntry& entry : entries) {
          if (values_match(entry.key, key_value)) {
            entry.value = std::move(value_value);
            replaced = true;
            break;
          }
        }
        if (!replaced) entries.push_back(LintValueEntry{std::move(key_value), std::move(value_value)});
      }
      return LintValue{std::move(entries)};
    }
  }
  return LintValue{LintValue::Null{}};
}

// Null matches only null. Texts never match numbers, so "1" and 1 differ.
bool values_match(const LintValue& a, const LintValue& b) {
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  // With null ruled out above, what is not text, sequence or mapping is a boolean, an integer or a
  // float.
  const bool a_number = !a.text() && !a.sequence() && !a.mapping();
  const bool b_number = !b.text() && !b.sequence() && !b.mapping();
  if (a_number && b_number) {
    const auto* a_float = std::get_if<double>(&a.data);
    const auto* b_float = std::get_if<double>(&b.data);
    // Two floats are compared directly, because integral would turn down fractions and 0.5 would
    // not match itself.
    if (a_float && b_float) return *a_float == *b_float;
    // Mixed types meet as integers, so true, 1 and 1.0 match and 1 and 1.5 do not. Going through
    // integers also avoids rounding a large integer to a nearby double.
    const auto a_int = integral(a);
    const auto b_int = integral(b);
    return a_int && b_int && *a_int == *b_int;
  }
  if (a.text() && b.text()) return *a.text() == *b.text();
  if (a.sequence() && b.sequence()) {
    if (a.sequence()->size() != b.sequence()->size()) return false;
    for (std::size_t at = 0; at < a.sequence()->size(); ++at) {
      if (!values_match((*a.sequence())[at], (*b.sequence())[at])) return false;
    }
    return true;
  }
  if (a.mapping() && b.mapping()) {
    if (a.mapping()->size() != b.mapping()->size()) return false;
    // Entry order does not count. Equal sizes plus a partner for each entry suffice as long as no
    // two keys within a mapping match each other, which build_value_from_node sees to.
    for (const LintValueEntry& entry : *a.mapping()) {
      const LintValueEntry* other = matching_entry(*b.mapping(), entry.key);
      if (other == nullptr || !values_match(entry.value, other->value)) return false;
    }
    return true;
  }
  return false;
}

// The stored types must agree first, so 1 and 1.0 match but are not identical.
bool values_identical(const LintValue& a, const LintValue& b) {
  if (a.data.index() != b.data.index()) return false;
  if (a.sequence()) {
    if (a.sequence()->size() != b.sequence()->size()) return false;
    for (std::size_t at = 0; at < a.sequence()->size(); ++at) {
      if (!values_identical((*a.sequence())[at], (*b.sequence())[at])) return false;
    }
    return true;
  }
  if (a.mapping()) {
    if (a.mapping()->size() != b.mapping()->size()) return false;
    for (const LintValueEntry& entry : *a.mapping()) {
      // Keys are paired by values_match; the strict comparison applies to the values.
      const LintValueEntry* other = matching_entry(*b.mapping(), entry.key);
      if (other == nullptr || !values_identical(entry.value, other->value)) return false;
    }
    return true;
  }
  return values_match(a, b);
}

// Only text keys are considered, so "1" does not find the integer key 1. Null means no such key or
// no mapping; a key holding null gives a pointer to that null value.
const LintValue* find_mapping_value(const LintValue& value, std::string_view key) {
  const LintValue::Mapping* mapping = value.mapping();
  if (mapping == nullptr) return nullptr;
  for (const LintValueEntry& entry : *mapping) {
    if (entry.key.text() != nullptr && *entry.key.text() == key) return &entry.value;
  }
  return nullptr;
}

// Appends in tree order, each key before its value, without clearing `out`. Numbers, booleans and
// nulls add nothing.
void collect_value_texts(const LintValue& value, std::vector<std::string_view>& out) {
  if (const std::string* text = value.text()) {
    out.push_back(*text);
  } else if (const auto* items = value.sequence()) {
    for (const LintValue& item : *items) collect_value_texts(item, out);
  } else if (const auto* entries = value.mapping()) {
    for (const LintValueEntry& entry : *entries) {
      collect_value_texts(entry.key, out);
      collect_value_texts(entry.value, out);
    }
  }
}

std::unordered_set<std::string> collect_bare_identifiers(std::string_view text) {
  std::unordered_set<std::string> names;
  std::size_t at = 0;
  while (at < text.size()) {
    if (!starts_word(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && is_word_byte(text[end])) ++end;
    // Only a dot directly beside the word counts as qualifying it: "a.b + c" yields just "c".
    const bool after_dot = at > 0 && text[at - 1] == '.';
    const bool before_dot = end < text.size() && text[end] == '.';
    if (!after_dot && !before_dot) names.emplace(text.substr(at, end - at));
    at = end;
  }
  return names;
}

void union_bare_identifiers(const std::vector<std::string_view>& texts,
                            std::unordered_set<std::string>& into) {
  // merge moves the new names over and leaves those already in `into` behind in the temporary set.
  for (const std::string_view text : texts) into.merge(collect_bare_identifiers(text));
}

// The name must be followed by a dot and must not continue a longer word: "orders" is found in
// "orders.id" but not in "my_orders.id".
bool mentions_qualified_name(std::string_view text, std::string_view name) {
  const std::size_t n = name.size();
  if (text.size() <= n) return false;
  if (text.starts_with(name) && text[n] == '.') return true;
  // `at` is the byte before a candidate, and the bound keeps the dot after it inside the text. In
  // "x = t.a" with "t", the space at 3 leads to the name at 4 and the dot at 5.
  for (std::size_t at = 0; at + n + 1 < text.size(); ++at) {
    if (is_word_byte(text[at])) continue;
    if (text.substr(at + 1, n) == name && text[at + 1 + n] == '.') return true;
  }
  return false;
}

}  // namespace quelt
