/*
 * Checks the verifications declared on the dataset and on its columns before data is read, and
 * builds the set of records to enforce. Both public checks work in the same order: render paths,
 * scan for unsupported kinds and warnings, bind predicates, then walk the declarations and append
 * a record for each one accepted. Two sorts of error are kept apart throughout. A SpecError ends
 * the whole check, while a VerificationRefusal is appended to the set, ends the walk and still
 * returns the set with the records gathered so far.
 */
#include "core/specification/checks/verification_checks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include "core/ast/literal_decoding.h"
#include "core/ast/specification.h"
#include "core/conversion/scalar_conversion.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/document/path_render.h"
#include "core/internal_error.h"
#include "core/portable_regex/portable_regex.h"
#include "core/result.h"
#include "core/specification/checks/engine_diagnostics.h"
#include "core/specification/checks/verification_predicates.h"
#include "core/value/scalar_order.h"

namespace quelt {
namespace {

// A refusal ends the walk with a failed record; a failure ends the check.
template <typename T>
using KindCheck = std::expected<std::expected<T, VerificationRefusal>, SpecError>;

std::string field_path(std::string_view path, std::string_view field) {
  std::string out(path);
  out += '.';
  out += field;
  return out;
}

// Accepts an optional minus sign and digits without leading zeros: "0" and "-12" pass, while "",
// "-", "+5", "007" and "-0" do not. One spelling per number is what lets compare_integer_texts
// work on the texts.
bool is_canonical_integer(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  if (digits.size() > 1 && digits.front() == '0') return false;
  return !(text.front() == '-' && digits == "0");
}

// The order of two canonical integer texts, by sign, length and bytes.
int compare_integer_texts(std::string_view left, std::string_view right) {
  // Both texts must be non-empty and canonical, which read_count_bound ensures. Comparing texts
  // puts no limit on the size of the numbers.
  const bool left_negative = left.front() == '-';
  const bool right_negative = right.front() == '-';
  if (left_negative != right_negative) return left_negative ? -1 : 1;
  int order = 0;
  // Without leading zeros a longer text has the larger magnitude: "9" sorts before "10", although
  // a byte comparison would say otherwise.
  if (left.size() != right.size()) {
    order = left.size() < right.size() ? -1 : 1;
  } else {
    const int bytes = left.compare(right);
    order = bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
  }
  // Magnitude works the other way round for negatives: "-12" against "-5" gives order 1 by length,
  // which becomes -1, so -12 is the smaller.
  return left_negative ? -order : order;
}

// Absent, or the canonical integer text of a bound; any other form is no
// declaration a validated document holds.
std::expected<std::optional<std::string>, SpecError> read_count_bound(const LiteralSlot& bound) {
  if (!bound.present()) return std::optional<std::string>{};
  if (bound.kind != LiteralKind::Integer || !is_canonical_integer(bound.text)) {
    return std::unexpected(spec_refusal());
  }
  // The text is kept instead of a parsed number, so a bound is not cut to an integer width here.
  return std::optional<std::string>{bound.text};
}

// Absent, a float, or an integer read as a float.
std::expected<std::optional<double>, SpecError> read_fraction(const LiteralSlot& fraction) {
  if (!fraction.present()) return std::optional<double>{};
  if (fraction.kind == LiteralKind::Float) return std::optional<double>{fraction.number};
  if (fraction.kind == LiteralKind::Integer) {
    double value = 0;
    const char* end = fraction.text.data() + fraction.text.size();
    const auto [at, error] = std::from_chars(fraction.text.data(), end, value);
    // The whole text must be consumed without error; a partial or out-of-range parse falls through
    // to the refusal below.
    if (error == std::errc{} && at == end) return std::optional<double>{value};
  }
  return std::unexpected(spec_refusal());
}

// Both ends are included, so 0 and 1 pass; NaN and the infinities do not.
bool is_fraction(double value) { return std::isfinite(value) && value >= 0.0 && value <= 1.0; }

// The unsupported kinds of a list, or the paths of its warning entries.
template <typename Declaration, typename Unrecognised>
std::expected<std::vector<std::string>, SpecError> scan_declarations(
    std::span<const Declaration> declarations, std::span<const std::string> paths,
    std::span<const std::string_view> admitted) {
  // `paths` runs parallel to `declarations`. The loop goes through to the end before failing, so
  // the error lists all unsupported kinds together and not just the first.
  std::vector<UnsupportedConstruct> unsupported;
  std::vector<std::string> warnings;
  for (std::size_t index = 0; index < declarations.size(); ++index) {
    const Declaration& declaration = declarations[index];
    if (const auto* unknown = std::get_if<Unrecognised>(&declaration.kind)) {
      // An unrecognised entry whose name is admitted passes this scan and is dealt with later by
      // the kind checks.
      if (std::ranges::find(admitted, std::string_view(unknown->kind)) == admitted.end()) {
        unsupported.push_back(UnsupportedConstruct{unknown->kind, paths[index]});
      }
    }
    if (declaration.severity == VerificationSeverity::Warning) warnings.push_back(paths[index]);
  }
  // Unsupported kinds take precedence: the warning paths collected so far are dropped with the
  // failure.
  if (!unsupported.empty()) {
    return std::unexpected(spec_error::Unsupported{std::move(unsupported)});
  }
  return warnings;
}

std::optional<std::string> declared_id(const std::optional<LocatedText>& id) {
  if (!id) return std::nullopt;
  return id->text;
}

// Positions come back in the order of the names, with repeats kept; a caller that forbids repeats
// checks for them itself. The first name that does not resolve ends the lookup with its refusal.
std::expected<std::vector<std::uint32_t>, VerificationRefusal> resolve_columns(
    std::span<const LocatedText> names, std::span<const std::string> columns, std::string_view path,
    std::string_view field) {
  std::vector<std::uint32_t> positions;
  positions.reserve(names.size());
  for (const LocatedText& name : names) {
    QUELT_ASSIGN_OR_RETURN(std::uint32_t position,
                           resolve_verification_column(name.text, columns, path, field));
    positions.push_back(position);
  }
  return positions;
}

// A bound slot's predicate, none for an absent slot, or its refusal.
std::expected<std::optional<BoundPredicate>, VerificationRefusal> slot_predicate(
    PredicateSlot slot) {
  // The slot is taken by value and its content moved out, so a caller that moves a slot in can use
  // it once.
  if (auto* bound = std::get_if<BoundPredicate>(&slot)) {
    return std::optional<BoundPredicate>{std::move(*bound)};
  }
  if (auto* refused = std::get_if<Diagnostic>(&slot)) {
    return std::unexpected(boxed_diagnostic_failure(std::move(*refused)));
  }
  return std::optional<BoundPredicate>{};
}

// The meaning of the two slots depends on the kind: for row_count they are the filter and the when
// predicate, for assert the when and the require predicate. The code that binds the slots must
// fill them in that order.
KindCheck<VerificationKind> check_dataset_kind(const DatasetVerification& verification,
                                               const std::string& path,
                                               std::span<const std::string> columns,
                                               std::pair<PredicateSlot, PredicateSlot> slots) {
  namespace d = dataset_verification;
  namespace k = verification_kind;
  using Result = std::expected<VerificationKind, VerificationRefusal>;
  // Builds a refusal as the inner error, so the outer result still counts as a success. A plain
  // std::unexpected(spec_refusal()) sets the outer error and ends the check.
  const auto refuse = [](VerificationRefusal refusal) {
    return Result(std::unexpect, std::move(refusal));
  };
  if (const auto* listed = std::get_if<d::Unique>(&verification.kind)) {
    if (listed->columns.empty()) {
      return refuse(declaration_required_failure(path, "columns names at least one column"));
    }
    auto positions = resolve_columns(listed->columns, columns, path, "columns");
    if (!positions) return refuse(std::move(positions).error());
    return Result(k::Unique{*std::move(positions)});
  }
  if (const auto* listed = std::get_if<d::AllOrNone>(&verification.kind)) {
    if (listed->columns.empty()) {
      return refuse(declaration_required_failure(path, "columns names at least one column"));
    }
    auto positions = resolve_columns(listed->columns, columns, path, "columns");
    if (!positions) return refuse(std::move(positions).error());
    // Refuses a list whose names all resolve to one column. Positions [0, 0] or a single [0] are
    // refused, while [0, 1, 0] passes because two distinct columns are present.
    if (std::ranges::all_of(*positions, [&](std::uint32_t p) { return p == positions->front(); })) {
      return refuse(verification_declaration_failure(path, DiagnosticKind::VerificationCardinality,
                                                     "all_or_none names two distinct columns"));
    }
    return Result(k::AllOrNone{*std::move(positions)});
  }
  if (const auto* count = std::get_if<d::RowCount>(&verification.kind)) {
    // All four bounds are read before any of them is judged, so a malformed literal in the last
    // one ends the check even when an earlier one would only be refused.
    QUELT_ASSIGN_OR_RETURN(std::optional<std::string> min, read_count_bound(count->min));
    QUELT_ASSIGN_OR_RETURN(std::optional<std::string> max, read_count_bound(count->max));
    QUELT_ASSIGN_OR_RETURN(std::optional<double> min_fraction, read_fraction(count->min_fraction));
    QUELT_ASSIGN_OR_RETURN(std::optional<double> max_fraction, read_fraction(count->max_fraction));
    constexpr std::string_view kFraction = "a row_count fraction is between 0 and 1";
    if (min_fraction && !is_fraction(*min_fraction)) {
      return refuse(declaration_required_failure(field_path(path, "min_fraction"), kFraction));
    }
    if (max_fraction && !is_fraction(*max_fraction)) {
      return refuse(declaration_required_failure(field_path(path, "max_fraction"), kFraction));
    }
    const auto bounds = [&](std::string_view reason) {
      return refuse(
          verification_declaration_failure(path, DiagnosticKind::VerificationBounds, reason));
    };
    if (!min && !max && !min_fraction && !max_fraction) {
      return bounds("row_count requires one bound");
    }
    // Equal bounds are accepted and demand an exact count: min "5" with max "5" gives order 0.
    if (min && max && compare_integer_texts(*min, *max) > 0) {
      return bounds("row_count min exceeds max");
    }
    if (min_fraction && max_fraction && *min_fraction > *max_fraction) {
      return bounds("row_count min_fraction exceeds max_fraction");
    }
    std::optional<std::vector<std::uint32_t>> group_by;
    // An absent group_by means no grouping, but one that is present and empty is refused.
    if (count->group_by) {
      const auto grouping = [&](std::string_view reason) {
        return refuse(
            verification_declaration_failure(path, DiagnosticKind::VerificationGrouping, reason));
      };
      if (count->group_by->empty()) return grouping("group_by names at least one column");
      auto positions = resolve_columns(*count->group_by, columns, path, "group_by");
      if (!positions) return refuse(std::move(positions).error());
      // Despite its name, `earlier` points at the current position, and the search covers the
      // positions before it. For [2, 5, 2] the turn at index 2 finds the 2 at index 0, so the
      // search stops short of `earlier` and the list is refused.
      for (std::size_t index = 1; index < positions->size(); ++index) {
        const auto earlier = positions->begin() + static_cast<std::ptrdiff_t>(index);
        if (std::find(positions->begin(), earlier, *earlier) != earlier) {
          return grouping("row_count group_by repeats a column");
        }
      }
      group_by = *std::move(positions);
    }
    // A predicate that failed to bind is reported only after the bounds and the grouping have
    // passed, so those refusals come first.
    auto filter = slot_predicate(std::move(slots.first));
    if (!filter) return refuse(std::move(filter).error());
    auto when = slot_predicate(std::move(slots.second));
    if (!when) return refuse(std::move(when).error());
    // Each of these is an expected around an optional: the first dereference opens the result, and
    // the negation then asks whether a predicate was declared. A count with nothing but min and
    // max becomes the plain form; a filter, a when, a grouping or a fraction needs the full one.
    if (!group_by && !*filter && !*when && !min_fraction && !max_fraction) {
      return Result(k::PlainRowCount{std::move(min), std::move(max)});
    }
    return Result(k::RowCount{std::move(group_by), *std::move(filter), *std::move(when),
                              std::move(min), std::move(max), min_fraction, max_fraction});
  }
  // assert, and an unrecognised entry whose name the list admits.
  auto when = slot_predicate(std::move(slots.first));
  if (!when) return refuse(std::move(when).error());
  // An assert must have its require predicate. Its absence ends the check as a SpecError, and
  // ruling it out here is what makes the double dereference below valid.
  if (std::holds_alternative<AbsentPredicate>(slots.second)) {
    return std::unexpected(spec_refusal());
  }
  auto require = slot_predicate(std::move(slots.second));
  if (!require) return refuse(std::move(require).error());
  return Result(k::Assert{*std::move(when), **std::move(require)});
}

// Spells a listed value for the refusal message, as in "listed value True is not a …". Integers
// keep their declared text, and kinds without a case of their own, such as strings and dates, are
// quoted.
std::string literal_reason_text(const LiteralSlot& literal) {
  switch (literal.kind) {
    case LiteralKind::Null:
      return "None";
    case LiteralKind::Boolean:
      return literal.boolean ? "True" : "False";
    case LiteralKind::Integer:
      return literal.text;
    case LiteralKind::Float:
      return render_float_literal(literal.number);
    default:
      return quoted_text(literal.text);
  }
}

VerificationRefusal column_type_refusal(std::string_view path, ColumnType type) {
  return verification_declaration_failure(
      path, DiagnosticKind::VerificationColumnType,
      "a " + std::string(column_type_word(type)) + " column does not admit this verification");
}

// Date literals are decoded as texts by decode_verification_literal, so a date used as a range
// bound is not numeric here.
bool is_numeric_cell(const OwnedCell& cell) {
  return std::holds_alternative<std::int64_t>(cell) || std::holds_alternative<double>(cell);
}

// Handles the column verifications other than not_missing, which check_column_verifications treats
// itself. Literals are decoded before the column type is judged, so an undecodable literal ends
// the check even on a column whose type would have been refused.
KindCheck<VerificationKind> check_value_verification(const ColumnVerification& verification,
                                                     const std::string& path, ColumnType type) {
  namespace c = column_verification;
  namespace k = verification_kind;
  using Result = std::expected<VerificationKind, VerificationRefusal>;
  const auto refuse = [](VerificationRefusal refusal) {
    return Result(std::unexpect, std::move(refusal));
  };
  if (const auto* allowed = std::get_if<c::AllowedValues>(&verification.kind)) {
    if (allowed->values.empty()) {
      return refuse(declaration_required_failure(path, "allowed_values requires values"));
    }
    // Only the first value that does not convert is reported, but the loop goes on: a later
    // literal that cannot be decoded must still end the check with its SpecError, which outranks
    // the refusal.
    std::optional<VerificationRefusal> first_failure;
    std::vector<OwnedCell> values;
    for (std::size_t index = 0; index < allowed->values.size(); ++index) {
      const LiteralSlot& literal = allowed->values[index];
      QUELT_ASSIGN_OR_RETURN(
          OwnedCell cell,
          decode_verification_literal(literal, path + ".values[" + std::to_string(index) + "]"));
      // Values are stored converted to the column's type, not as the kind of literal they were
      // written in.
      ScalarConversion converted = convert_scalar(cell, type);
      if (!converted.converted()) {
        if (!first_failure) {
          first_failure = verification_declaration_failure(
              path, DiagnosticKind::VerificationColumnType,
              "listed value " + literal_reason_text(literal) + " is not a " +
                  std::string(column_type_word(type)) + " value");
        }
        continue;
      }
      values.push_back(std::move(converted).take_cell());
    }
    if (first_failure) return refuse(*std::move(first_failure));
    return Result(k::AllowedValues{std::move(values)});
  }
  if (const auto* range = std::get_if<c::Range>(&verification.kind)) {
    std::optional<OwnedCell> min;
    std::optional<OwnedCell> max;
    if (range->min.present()) {
      QUELT_ASSIGN_OR_RETURN(min, decode_verification_literal(range->min, field_path(path, "min")));
    }
    if (range->max.present()) {
      QUELT_ASSIGN_OR_RETURN(max, decode_verification_literal(range->max, field_path(path, "max")));
    }
    // The type comes before the bounds, so a range on any other column type is refused for its
    // type even when it declares no bound.
    if (type != ColumnType::Int && type != ColumnType::Float) {
      return refuse(column_type_refusal(path, type));
    }
    if ((min && !is_numeric_cell(*min)) || (max && !is_numeric_cell(*max))) {
      return refuse(declaration_required_failure(path, "a range bound is numeric"));
    }
    const auto bounds = [&](std::string_view reason) {
      return refuse(
          verification_declaration_failure(path, DiagnosticKind::VerificationBounds, reason));
    };
    if (!min && !max) return bounds("range requires one bound");
    if (min && max) {
      const ScalarOrder order = compare_owned_cells(*min, *max);
      // Equal bounds pass, and so does a pair for which the comparison yields no order.
      if (order && *order > 0) return bounds("range min exceeds max");
    }
    return Result(k::Range{std::move(min), std::move(max)});
  }
  if (const auto* length = std::get_if<c::MaxLength>(&verification.kind)) {
    QUELT_ASSIGN_OR_RETURN(OwnedCell max,
                           decode_verification_literal(length->max, field_path(path, "max")));
    if (type != ColumnType::Str) return refuse(column_type_refusal(path, type));
    const auto* value = std::get_if<std::int64_t>(&max);
    // A max that is not an integer ends the check, whereas an integer below one is refused as a
    // declaration; the smallest accepted max is 1.
    if (value == nullptr) return std::unexpected(spec_refusal());
    if (*value <= 0) {
      return refuse(verification_declaration_failure(path, DiagnosticKind::VerificationLengthBounds,
                                                     "max_length max is at least one"));
    }
    return Result(k::MaxLength{*value});
  }
  if (const auto* matches = std::get_if<c::Matches>(&verification.kind)) {
    // The type is judged before the pattern is compiled, so a pattern on a column that is not Str
    // is never compiled.
    if (type != ColumnType::Str) return refuse(column_type_refusal(path, type));
    auto compiled = compile_portable_regex(matches->pattern.text);
    if (!compiled) {
      // Exceeding a regex resource limit ends the whole check with a LimitError, while an invalid
      // pattern is an ordinary refusal of this declaration.
      if (const auto* limit = std::get_if<PortableRegexLimitError>(&compiled.error())) {
        return std::unexpected(
            LimitError{std::string(portable_regex_resource_name(limit->resource)), limit->limit,
                       std::nullopt, field_path(path, "pattern")});
      }
      return refuse(boxed_diagnostic_failure(
          invalid_pattern_diagnostic(field_path(path, "pattern"), matches->pattern.text)));
    }
    // The compiled pattern is held through a shared pointer to const, so copies of the kind share
    // one compiled regex.
    return Result(k::Matches{matches->pattern.text,
                             std::make_shared<const PortableRegex>(*std::move(compiled))});
  }
  // Reached by an unrecognised entry whose name is admitted. The dataset check lets such an entry
  // fall into its assert branch instead.
  return std::unexpected(spec_refusal());
}

}  // namespace

// Entries follow the declaration order, so a column has the same position here and in the
// specification. A declared type that is no column type is listed as Str.
std::vector<ColumnListEntry> declared_column_list(const Specification& specification) {
  std::vector<ColumnListEntry> columns;
  columns.reserve(specification.columns.size());
  for (const ColumnDeclaration& column : specification.columns) {
    columns.push_back(
        ColumnListEntry{column.name.text, column_type_of(column.type).value_or(ColumnType::Str)});
  }
  return columns;
}

std::expected<OwnedCell, SpecError> decode_verification_literal(const LiteralSlot& literal,
                                                                std::string_view path) {
  // A verification compares floats as written and dates as their texts.
  if (literal.kind == LiteralKind::Float) return OwnedCell{literal.number};
  if (literal.kind == LiteralKind::Date || literal.kind == LiteralKind::DateTime) {
    return OwnedCell{literal.text};
  }
  if (std::optional<OwnedCell> value = decode_literal_value(literal)) return std::move(*value);
  // A literal without a decoded value becomes an error that carries `path`, so callers pass the
  // path of the exact field or list element.
  return std::unexpected(literal_required_error(literal, path));
}

std::expected<VerificationSet, SpecError> check_verifications(const Specification& specification,
                                                              std::span<const std::string> columns) {
  const std::vector<DatasetVerification>& declarations = specification.verifications;
  std::vector<std::string> paths;
  paths.reserve(declarations.size());
  for (const DatasetVerification& declaration : declarations) {
    paths.push_back(render_location(specification, declaration.location));
  }
  constexpr std::string_view kAdmitted[] = {"unique", "all_or_none", "assert", "row_count"};
  VerificationSet set;
  // The warning paths are gathered before the walk, so they also include declarations that come
  // after one that is refused.
  QUELT_ASSIGN_OR_RETURN(
      set.warnings, (scan_declarations<DatasetVerification, dataset_verification::Unrecognised>(
                        declarations, paths, kAdmitted)));
  // All predicates are bound before any declaration is judged. A SpecError from a late predicate
  // therefore wins over an earlier refusal, while a predicate's own diagnostic waits in its slot
  // until the walk reaches that declaration.
  std::vector<std::pair<PredicateSlot, PredicateSlot>> slots;
  slots.reserve(declarations.size());
  for (std::size_t index = 0; index < declarations.size(); ++index) {
    QUELT_ASSIGN_OR_RETURN(
        auto bound, bind_verification_predicates(specification, declarations[index], paths[index],
                                                 columns));
    slots.push_back(std::move(bound));
  }
  // One `seen` serves the whole walk, so the ids of later declarations can be checked against
  // those of earlier ones.
  SeenVerificationIds seen;
  for (std::size_t index = 0; index < declarations.size(); ++index) {
    const DatasetVerification& declaration = declarations[index];
    auto id = check_verification_ids(declared_id(declaration.id), paths[index], seen);
    if (!id) {
      append_refusal(set, std::move(id).error());
      // Stops at the first refusal: records appended before it stay in the set, and later
      // declarations add none.
      break;
    }
    QUELT_ASSIGN_OR_RETURN(
        auto kind, check_dataset_kind(declaration, paths[index], columns, std::move(slots[index])));
    if (!kind) {
      append_refusal(set, std::move(kind).error());
      break;
    }
    const bool warning = declaration.severity == VerificationSeverity::Warning;
    append_declared_verification(
        set, VerificationRecord{*std::move(kind), warning, *std::move(id), paths[index]});
  }
  return set;
}

std::expected<VerificationSet, SpecError> check_column_verifications(
    const Specification& specification, std::span<const ColumnListEntry> columns,
    std::size_t position) {
  // The position must be valid in both lists, because the declarations come from the specification
  // and the type from the column list.
  QUELT_CHECK_LT(position, specification.columns.size(), "a declared column's position");
  QUELT_CHECK_LT(position, columns.size(), "a column list entry's position");
  const std::vector<ColumnVerification>& declarations =
      specification.columns[position].verifications;
  const ColumnType type = columns[position].type;
  std::vector<std::string> paths;
  paths.reserve(declarations.size());
  for (const ColumnVerification& declaration : declarations) {
    paths.push_back(render_location(specification, declaration.location));
  }
  constexpr std::string_view kAdmitted[] = {"not_missing", "allowed_values", "range", "max_length",
                                            "matches"};
  VerificationSet set;
  QUELT_ASSIGN_OR_RETURN(set.warnings,
                         (scan_declarations<ColumnVerification, column_verification::Unrecognised>(
                             declarations, paths, kAdmitted)));
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const ColumnListEntry& column : columns) names.push_back(column.name);
  // One slot per declaration keeps the indexes aligned. Only a not_missing with a when predicate
  // fills its slot; the others stay absent.
  std::vector<PredicateSlot> when_slots(declarations.size(), PredicateSlot{AbsentPredicate{}});
  for (std::size_t index = 0; index < declarations.size(); ++index) {
    const auto* not_missing =
        std::get_if<column_verification::NotMissing>(&declarations[index].kind);
    if (not_missing == nullptr || !not_missing->when) continue;
    QUELT_ASSIGN_OR_RETURN(
        when_slots[index],
        bind_verification_predicate(specification, *not_missing->when, names, true));
  }
  SeenVerificationIds seen;
  for (std::size_t index = 0; index < declarations.size(); ++index) {
    const ColumnVerification& declaration = declarations[index];
    const std::string& path = paths[index];
    auto id = check_verification_ids(declared_id(declaration.id), path, seen);
    if (!id) {
      append_refusal(set, std::move(id).error());
      break;
    }
    std::expected<VerificationKind, VerificationRefusal> kind;
    // not_missing is handled here without looking at the column type, so it applies to columns of
    // any type.
    if (const auto* not_missing = std::get_if<column_verification::NotMissing>(&declaration.kind)) {
      QUELT_ASSIGN_OR_RETURN(std::optional<double> fraction,
                             read_fraction(not_missing->max_fraction));
      // A fraction out of range is refused before the when predicate is looked at, so a
      // declaration with both problems reports the fraction.
      if (fraction && !is_fraction(*fraction)) {
        kind = std::unexpected(declaration_required_failure(
            field_path(path, "max_fraction"), "a not_missing fraction is between 0 and 1"));
      } else if (auto when = slot_predicate(std::move(when_slots[index])); !when) {
        kind = std::unexpected(std::move(when).error());
      } else {
        kind = verification_kind::NotMissing{*std::move(when), fraction};
      }
    } else {
      // The macro passes a SpecError on to the caller; a refusal stays inside `kind` and is
      // handled below together with those of not_missing.
      QUELT_ASSIGN_OR_RETURN(kind, check_value_verification(declaration, path, type));
    }
    if (!kind) {
      append_refusal(set, std::move(kind).error());
      break;
    }
    const bool warning = declaration.severity == VerificationSeverity::Warning;
    append_declared_verification(
        set, VerificationRecord{*std::move(kind), warning, *std::move(id), path});
  }
  return set;
}

}  // namespace quelt
