/*
 * Turns the lengths, inventory flags and data types of submission metadata into records in
 * per-column verification sets. The specification's columns, the column list and the sets run in
 * parallel, so one index addresses all three. Lengths take two stages: add_column_max_length
 * places the column's own record and value_level_length extracts what entries declare;
 * reconcile_value_level_lengths then finds the column's record by its path and must therefore run
 * after both. Inventory flags and data types are settled in one pass each, column and entries
 * together. Entries whose where clause does not resolve contribute nothing.
 */
#include "core/specification/checks/submission_verifications.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/specification/checks/submission_rules.h"
#include "core/specification/checks/terminology.h"

namespace quelt {
namespace {

const std::vector<ValueLevelEntry>& submission_entries_of(const ColumnDeclaration& column) {
  // Callers receive a reference, so a column without submission metadata needs an empty list that
  // outlives the call. Both arms of the conditional are const lvalues of one type, so no temporary
  // copy is made.
  static const std::vector<ValueLevelEntry> kNoEntries;
  return column.submission ? column.submission->value_level : kNoEntries;
}

// Doubles as the lookup key with which reconcile_value_level_lengths finds the column's own
// record, so both users have to build the path here.
std::string max_length_path(const Specification& specification, const ColumnDeclaration& column) {
  return render_location(specification, column.location) + ".verifications.max_length";
}

// The entry's where list, when it resolves to at least one condition.
std::optional<WhereConditionSet> resolved_where_list(const ValueLevelEntry& entry,
                                                     std::span<const ColumnListEntry> columns,
                                                     std::size_t column) {
  std::optional<WhereConditionSet> conditions =
      compile_where_conditions(entry.where, columns, column);
  // compile_where_conditions gives an empty set for an empty clause and nothing for an
  // unresolvable one. Both become nothing here, so callers never build a record from an entry
  // without conditions.
  if (!conditions || conditions->empty()) return std::nullopt;
  return conditions;
}

VerificationRecord derived_submission_record(VerificationKind kind, std::string path) {
  VerificationRecord record;
  record.kind = std::move(kind);
  record.path = std::move(path);
  return record;
}

// The ISO form of a data type text; none for "text", "integer", "URI" and
// any other text that is no ISO 8601 form.
std::optional<IsoDataType> iso_form_of(std::string_view data_type) {
  return iso_data_type_from_word(data_type);
}

}  // namespace

std::expected<std::optional<std::string>, SpecError> canonical_length_text(std::string_view text) {
  if (text.starts_with('-') || text == "0") return std::optional<std::string>();
  // from_chars accepts no leading plus sign, so it is cut off first: "+12" is parsed as 12 and
  // comes back as "12". Leading zeros go the same way, "007" coming back as "7".
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Both tests are needed: from_chars stops quietly at the first foreign character, so "12a"
  // parses without an error but leaves end short of the text.
  if (error == std::errc{} && end == digits.data() + digits.size()) {
    return std::optional<std::string>(std::to_string(value));
  }
  // Reached when parsing failed, which includes numbers above the 64-bit unsigned range. Such a
  // number is accepted only if its text is already canonical, since it cannot be rebuilt from a
  // value: 18446744073709551616 is kept as it stands, while the same digits behind a plus sign or
  // a zero are refused, as is an empty text.
  const bool canonical_digits = !text.empty() && text.front() != '0' &&
                                std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  if (!canonical_digits) return std::unexpected(spec_refusal());
  return std::optional<std::string>(std::string(text));
}

std::expected<void, SpecError> add_column_max_length(const Specification& specification,
                                                     std::span<const ColumnListEntry> columns,
                                                     std::size_t column, VerificationSet& set) {
  const ColumnDeclaration& declaration = specification.columns.at(column);
  if (!declaration.submission) return {};
  const LiteralSlot& length = declaration.submission->metadata.length;
  const ColumnType type = columns[column].type;
  // A declared max_length takes precedence: when the column has one, the length in the metadata
  // adds no record.
  if (length.kind != LiteralKind::Integer || type != ColumnType::Str ||
      !declared_max_lengths(declaration, type).empty()) {
    return {};
  }
  auto canonical = canonical_length_text(length.text);
  if (!canonical) return std::unexpected(std::move(canonical).error());
  if (!*canonical) return {};
  // The canonical text may hold any unsigned 64-bit value or more, while MaxLength stores a signed
  // one. So 9223372036854775807 becomes a MaxLength and 9223372036854775808 a MaxLengthText.
  std::int64_t max = 0;
  const std::string& text = **canonical;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), max);
  // A length beyond the signed range is kept as its digits.
  VerificationKind kind = error == std::errc{} && end == text.data() + text.size()
                              ? VerificationKind(verification_kind::MaxLength{max})
                              : VerificationKind(verification_kind::MaxLengthText{text});
  insert_verification(set, derived_submission_record(std::move(kind),
                                                     max_length_path(specification, declaration)));
  return {};
}

std::optional<ValueLevelLength> value_level_length(const Specification& specification,
                                                   std::span<const ColumnListEntry> columns,
                                                   std::size_t column, std::size_t entry) {
  const ColumnDeclaration& declaration = specification.columns.at(column);
  const ValueLevelEntry& value_entry = submission_entries_of(declaration).at(entry);
  const LiteralSlot& length = value_entry.metadata.length;
  const ColumnType type = columns[column].type;
  // Repeats the conditions of add_column_max_length, and drops negative and zero lengths by their
  // text, since canonical_length_text is not called until reconciliation.
  if (length.kind != LiteralKind::Integer || type != ColumnType::Str ||
      !declared_max_lengths(declaration, type).empty() || length.text.starts_with('-') ||
      length.text == "0") {
    return std::nullopt;
  }
  std::optional<WhereConditionSet> where = resolved_where_list(value_entry, columns, column);
  if (!where) return std::nullopt;
  // The length is stored as written. Whether it is canonical is tested in
  // reconcile_value_level_lengths, which can return a refusal where this function cannot.
  return ValueLevelLength{*std::move(where), length.text,
                          render_location(specification, value_entry.location) + ".length",
                          column};
}

std::expected<void, SpecError> reconcile_value_level_lengths(
    const Specification& specification, std::span<const ValueLevelLength> lengths,
    std::span<VerificationSet> sets) {
  // The distinct columns that have entry lengths, in ascending order, so that each set is
  // reconciled once and the order of the input does not decide which column is handled, or
  // refused, first.
  std::vector<std::size_t> columns;
  for (const ValueLevelLength& length : lengths) {
    if (std::ranges::find(columns, length.column) == columns.end()) columns.push_back(length.column);
  }
  std::ranges::sort(columns);
  const auto canonical_max = [](std::string_view text) -> std::expected<std::string, SpecError> {
    auto canonical = canonical_length_text(text);
    if (!canonical) return std::unexpected(std::move(canonical).error());
    // Here the text must already equal its canonical form: "20" passes, while "020", whose
    // canonical form is "20", is refused.
    if (!*canonical || **canonical != text) return std::unexpected(spec_refusal());
    return **canonical;
  };
  for (const std::size_t column : columns) {
    VerificationSet& set = sets[column];
    const std::string path = max_length_path(specification, specification.columns.at(column));
    std::vector<const ValueLevelLength*> kept;
    for (const ValueLevelLength& length : lengths) {
      if (length.column == column) kept.push_back(&length);
    }
    // The path is what identifies the column's own record, and the kind is examined afterwards. If
    // add_column_max_length placed nothing, column_max stays empty and every entry goes on to get
    // a record.
    const auto own = std::ranges::find(set.records, path, &VerificationRecord::path);
    std::optional<std::string> column_max;
    if (own != set.records.end()) {
      if (const auto* number = std::get_if<verification_kind::MaxLength>(&own->kind)) {
        column_max = std::to_string(number->max);
      } else if (const auto* text = std::get_if<verification_kind::MaxLengthText>(&own->kind)) {
        column_max = text->max;
      }
    }
    if (column_max) {
      // An entry that repeats the column's length needs no record, because the column's own record
      // already covers its rows. With a column length of 200 and entries of 200 and 20, only the
      // 20 is kept.
      std::erase_if(kept, [&](const ValueLevelLength* length) { return length->length == *column_max; });
      if (!kept.empty()) {
        auto max = canonical_max(*column_max);
        if (!max) return std::unexpected(std::move(max).error());
        verification_kind::ValueLevelMaxLength narrowed{*std::move(max), {}};
        // These where lists are the exceptions to the column's length: selected is not set here,
        // unlike in the entry records below. In the example, 200 then applies to the rows that the
        // entry of 20 does not select.
        for (const ValueLevelLength* length : kept) {
          narrowed.scope.where_lists.push_back(length->where_list);
        }
        // Replaced in place, so the record keeps its path and position. This has to precede the
        // insertions below, which can change set.records and leave the iterator own stale.
        own->kind = std::move(narrowed);
      }
    }
    for (const ValueLevelLength* length : kept) {
      // A refusal here returns at once and undoes nothing: the records already narrowed or
      // inserted, for this column and for earlier ones, remain in the sets.
      auto max = canonical_max(length->length);
      if (!max) return std::unexpected(std::move(max).error());
      verification_kind::ValueLevelMaxLength entry_max{*std::move(max), {}};
      entry_max.scope.where_lists.push_back(length->where_list);
      // Turns the meaning of the where list around: the length applies to the rows it selects.
      entry_max.scope.selected = true;
      insert_verification(set, derived_submission_record(std::move(entry_max), length->path));
    }
  }
  return {};
}

void add_inventory_verifications(const Specification& specification,
                                 std::span<const ColumnListEntry> columns,
                                 std::span<const std::string> inventory,
                                 std::span<VerificationSet> sets,
                                 std::vector<Diagnostic>& diagnostics) {
  for (std::size_t column = 0; column < specification.columns.size(); ++column) {
    const ColumnDeclaration& declaration = specification.columns[column];
    if (!declaration.submission) continue;
    std::vector<ValueLevelSetting> settings;
    for (const ValueLevelEntry& entry : declaration.submission->value_level) {
      // Tests whether the flag is stated, not whether it is true. An entry that says false is
      // collected as well, since it can switch off a column's true for its rows.
      if (!entry.metadata.inventory_vocabulary) continue;
      std::optional<WhereConditionSet> where = resolved_where_list(entry, columns, column);
      if (!where) continue;
      settings.push_back(ValueLevelSetting{*std::move(where), *entry.metadata.inventory_vocabulary});
    }
    const bool own = declaration.submission->metadata.inventory_vocabulary.value_or(false);
    // Without a true anywhere there is nothing to verify. A column that is silent or false still
    // gets a record once a single entry says true.
    if (!own && std::ranges::none_of(settings, &ValueLevelSetting::setting)) continue;
    std::string path =
        render_location(specification, declaration.submission->location) + ".inventory_vocabulary";
    const ColumnType type = columns[column].type;
    if (type != ColumnType::Str) {
      diagnostics.push_back(new_diagnostic_with_context(
          DiagnosticKind::SubmissionDataType, std::move(path),
          {{"column", json_string_value(declaration.name.text)},
           {"declared_type", json_string_value(column_type_word(type))},
           {"data_type", json_string_value("text")}}));
      // A column that does not hold text gets one diagnostic, however many of its entries state
      // the flag, and no record.
      continue;
    }
    verification_kind::InventoryVocabulary record{
        std::vector<std::string>(inventory.begin(), inventory.end()), std::nullopt};
    // The overrides carry the column's own flag beside the entries'. With true on the column and
    // false on one entry, they hold that entry's where list with false, and true for the column
    // itself. Without settings own must be true, and the record has no overrides.
    if (!settings.empty()) record.overrides = InventoryOverrides{std::move(settings), own};
    append_verification(sets[column], derived_submission_record(std::move(record), std::move(path)));
  }
}

void add_iso8601_verifications(const Specification& specification,
                               std::span<const ColumnListEntry> columns,
                               std::span<VerificationSet> sets) {
  struct ValueLevelDataType {
    WhereConditionSet where_list;
    std::optional<IsoDataType> form;
    std::string path;
  };
  for (std::size_t column = 0; column < specification.columns.size(); ++column) {
    if (columns[column].type != ColumnType::Str) continue;
    const ColumnDeclaration& declaration = specification.columns[column];
    const std::optional<LocatedText>* declared =
        declaration.submission ? &declaration.submission->metadata.data_type : nullptr;
    const bool explicit_type = declared != nullptr && declared->has_value();
    // A column that states no type counts as "text" in the comparison below, so an entry that says
    // "text" differs in nothing from it and is dropped.
    const std::string_view data_type = explicit_type ? std::string_view((*declared)->text) : "text";
    std::vector<ValueLevelDataType> kept;
    for (const ValueLevelEntry& entry : submission_entries_of(declaration)) {
      const std::optional<LocatedText>& own = entry.metadata.data_type;
      if (!own || own->text == data_type) continue;
      std::optional<WhereConditionSet> where = resolved_where_list(entry, columns, column);
      if (!where) continue;
      // An entry whose type has no ISO form is kept too. An "integer" entry gets no record itself,
      // but its rows must still be exempted from the column's ISO form.
      kept.push_back(ValueLevelDataType{*std::move(where), iso_form_of(own->text),
                                        render_spec_path(specification.paths(), own->path)});
    }
    if (explicit_type) {
      if (const std::optional<IsoDataType> form = iso_form_of(data_type)) {
        verification_kind::Iso8601Text record{std::nullopt, *form};
        // The scope stays unset when no entry differs, and the form then holds for the whole
        // column. Otherwise the where lists name the rows to leave out.
        if (!kept.empty()) {
          record.scope.emplace();
          for (const ValueLevelDataType& entry : kept) {
            // Copied rather than moved, because the loop over the entries below still needs the
            // where lists for their own records.
            record.scope->where_lists.push_back(entry.where_list);
          }
        }
        insert_verification(sets[column],
                            derived_submission_record(
                                std::move(record),
                                render_spec_path(specification.paths(), (*declared)->path)));
      }
    }
    for (ValueLevelDataType& entry : kept) {
      if (!entry.form) continue;
      verification_kind::Iso8601Text record{RowScope{{std::move(entry.where_list)}, true},
                                            *entry.form};
      insert_verification(sets[column],
                          derived_submission_record(std::move(record), std::move(entry.path)));
    }
  }
}

}  // namespace quelt
