/*
 * Answers one value from a built mapping or cut call, or with a diagnostic in place of a value.
 * Both paths settle Missing first, then refuse a value of the wrong kind, and only then search the
 * entries or the breaks. Answers borrow from the call they were given, so that call must outlive
 * them.
 */
#include "core/mapping_cut/mapping_cut.h"

#include <string>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/reduction/cut_interval.h"

namespace quelt {
namespace {

// Folds only A to Z, independent of locale; other bytes, including those of multibyte characters,
// must be identical. The size test first lets one index serve both texts.
bool ascii_folded_equal(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t index = 0; index < left.size(); ++index) {
    unsigned char a = static_cast<unsigned char>(left[index]);
    unsigned char b = static_cast<unsigned char>(right[index]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

Diagnostic mapping_input_mismatch(DiagnosticKind kind, std::string_view source,
                                  std::string_view path, std::string_view expected,
                                  std::string_view actual) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, std::string(path) + ".source");
  diagnostic.with("source", json_string_value(source))
      .with("expected", json_string_value(expected))
      .with("actual", json_string_value(actual));
  return diagnostic;
}

// The rule is set only when a declared value answers. A Missing result without a rule therefore
// means that nothing was declared, which a caller can tell from a declared value that was used.
MappedValue declared_or_missing(const std::optional<OwnedCell>& declared, MappingRule rule) {
  if (declared) return MappedValue{borrow_cell(*declared), rule};
  return MappedValue{Missing{}, std::nullopt};
}

}  // namespace

std::string_view mapping_rule_word(MappingRule rule) {
  switch (rule) {
    case MappingRule::Missing:
      return "missing";
    case MappingRule::Unmapped:
      return "unmapped";
  }
  // Each enumerator returns above, so only a value cast from outside the enumeration gets here.
  internal_error("a mapping rule in range");
}

MappingAnswer apply_value_mapping(const MappingCall& mapping, const CellRef& value) {
  // Missing holds no text, so it must be answered before the kind test below, which would
  // otherwise report it as a mismatch.
  if (std::holds_alternative<Missing>(value)) {
    return declared_or_missing(mapping.missing, MappingRule::Missing);
  }
  const auto* text = std::get_if<std::string_view>(&value);
  if (text == nullptr) {
    return std::unexpected(report_mapping_text_mismatch(
        mapping.source, mapping.call_path, value_kind_word(value_kind_of(value))));
  }
  // Entries are tried in their stored order and the first match ends the search. With case
  // ignored, keys "Yes" and "yes" both match "YES", and the earlier one answers.
  for (const MappingCallEntry& entry : mapping.entries) {
    const bool matches = mapping.case_sensitive ? entry.key == *text
                                                : ascii_folded_equal(entry.key, *text);
    if (matches) return MappedValue{borrow_cell(entry.value), std::nullopt};
  }
  // Reached only by a text that no entry matched; the rule marks the answer as the fallback rather
  // than an entry's value.
  if (mapping.unmapped) return MappedValue{borrow_cell(*mapping.unmapped), MappingRule::Unmapped};
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::MappingUnmapped, mapping.call_path);
  diagnostic.with("source", json_string_value(mapping.source))
      .with("value", json_string_value(*text));
  return std::unexpected(std::move(diagnostic));
}

MappingAnswer apply_cut_mapping(const CutCall& cut, const CellRef& value) {
  if (std::holds_alternative<Missing>(value)) {
    return declared_or_missing(cut.missing, MappingRule::Missing);
  }
  if (!std::holds_alternative<std::int64_t>(value) && !std::holds_alternative<double>(value)) {
    return std::unexpected(report_mapping_numeric_mismatch(cut.source, cut.call_path,
                                                           value_kind_word(value_kind_of(value))));
  }
  const std::uint64_t interval = cut_interval(cut.breaks, value, cut.closed_right);
  // The interval indexes the labels directly, so it must stay below their count: three breaks
  // bound four intervals, 0 to 3, and need four labels.
  QUELT_CHECK_LT(interval, cut.labels.size(), "one label more than breaks");
  return MappedValue{std::string_view(cut.labels[interval]), std::nullopt};
}

Diagnostic report_mapping_numeric_mismatch(std::string_view source, std::string_view path,
                                           std::string_view actual) {
  return mapping_input_mismatch(DiagnosticKind::CutInput, source, path, "numeric", actual);
}

Diagnostic report_mapping_text_mismatch(std::string_view source, std::string_view path,
                                        std::string_view actual) {
  return mapping_input_mismatch(DiagnosticKind::MappingInput, source, path, "str", actual);
}

}  // namespace quelt
