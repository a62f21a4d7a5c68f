// The verifications of one column, or of the dataset, as planning receives
// them: the accepted declarations in order, the records that other passes
// derive from submission metadata, and at most one refused declaration,
// always last.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/column_check.h"
#include "core/ast/spec_error.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind_fwd.h"
#include "core/specification/diagnostics/verification_findings.h"
#include "core/value/iso_data_type.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct BoundExpression;
class PortableRegex;

// The kind a declaration's refusal has unless it names another, answered
// where the kinds are listed so that this header needs only their name.
DiagnosticKind declaration_required_kind();

// The refusal of one declaration, reported as its kind (one of the
// verification declaration kinds) at the path with the reason.
struct DeclarationFailure {
  std::string path;
  std::string reason;
  DiagnosticKind kind = declaration_required_kind();
  friend bool operator==(const DeclarationFailure&, const DeclarationFailure&) = default;
};

// A refused declaration: a failure with its reason, or a ready diagnostic
// (a repeated id, an unknown column, a predicate or a pattern).
using VerificationRefusal = std::variant<DeclarationFailure, Diagnostic>;

// The refusal as a finding item: its ready diagnostic borrowed, or its
// failure as a compiled finding. The item borrows from the refusal.
VerificationFindingItem verification_finding_item(const VerificationRefusal& refusal);

// The diagnostic a refusal is reported as (finding_diagnostic of its item).
Diagnostic verification_refusal_diagnostic(const VerificationRefusal& refusal);

// What a predicate name was admitted as.
enum class AdmittedNameKind : std::uint8_t { Column, Lookup };

struct AdmittedName {
  std::string name;
  AdmittedNameKind kind = AdmittedNameKind::Column;
  // The declared column's position, or the declared intermediate's.
  std::uint32_t position = 0;
  friend bool operator==(const AdmittedName&, const AdmittedName&) = default;
};

// A verification predicate bound against the declared names: the bound
// expression, the predicate's spec path and its distinct names in byte
// order.
struct BoundPredicate {
  std::shared_ptr<const BoundExpression> expression;
  std::string path;
  std::vector<AdmittedName> names;
};

// A where clause item compiled: the row is selected when the where column
// (its index in the column list) equals one of the values, or, negated,
// none of them.
struct WhereCondition {
  std::vector<std::string> values;
  std::uint32_t column = 0;
  bool negated = false;
  friend bool operator==(const WhereCondition&, const WhereCondition&) = default;
};
// Selects a row when every condition holds.
using WhereConditionSet = std::vector<WhereCondition>;

// A value-level entry with its where clause compiled.
struct CompiledValueLevelEntry {
  std::string id;
  WhereConditionSet conditions;
  friend bool operator==(const CompiledValueLevelEntry&, const CompiledValueLevelEntry&) = default;
};

// The not-missing requirement derived from keys and core designations.
// Without conditions it covers every row; `within` covers only the rows its
// one condition set selects; otherwise every row except those any set
// selects.
struct MandatoryRequirement {
  std::optional<std::vector<WhereConditionSet>> conditions;
  bool within = false;
  friend bool operator==(const MandatoryRequirement&, const MandatoryRequirement&) = default;
};

// A codelist's items as the membership checks compare them; an item without
// a value stays an absent entry.
using MembershipValues = std::vector<std::optional<std::string>>;

// One codelist of a column with value-level bindings: the rows its
// condition sets select take it, and, when `unconditional`, every row no
// value-level binding selects.
struct CodelistState {
  std::string codelist;
  MembershipValues values;
  std::vector<WhereConditionSet> conditions;
  std::string first_path;
  bool unconditional = false;
  friend bool operator==(const CodelistState&, const CodelistState&) = default;
};

// Which rows a derived submission record covers: those that at least one
// where list selects, or, not selected, those that none selects.
struct RowScope {
  std::vector<WhereConditionSet> where_lists;
  bool selected = false;
  friend bool operator==(const RowScope&, const RowScope&) = default;
};
// The rows one value-level entry selects and the entry's inventory setting
// there.
struct ValueLevelSetting {
  WhereConditionSet where_list;
  bool setting = false;
  friend bool operator==(const ValueLevelSetting&, const ValueLevelSetting&) = default;
};
struct InventoryOverrides {
  std::vector<ValueLevelSetting> settings;
  // The column's own setting, for the rows no entry selects.
  bool column_setting = false;
  friend bool operator==(const InventoryOverrides&, const InventoryOverrides&) = default;
};
namespace verification_kind {
struct NotMissing {
  std::optional<BoundPredicate> when;
  std::optional<double> max_fraction;
};
struct AllowedValues {
  std::vector<OwnedCell> values;
};
struct Range {
  std::optional<OwnedCell> min;
  std::optional<OwnedCell> max;
};
struct MaxLength {
  std::int64_t max = 1;
};
struct Matches {
  std::string pattern;
  std::shared_ptr<const PortableRegex> compiled;
};
struct Unique {
  std::vector<std::uint32_t> columns;
};
struct AllOrNone {
  std::vector<std::uint32_t> columns;
};
struct Assert {
  std::optional<BoundPredicate> when;
  BoundPredicate require;
};
// A row_count with bounds only; the bounds stay canonical integer text.
struct PlainRowCount {
  std::optional<std::string> min;
  std::optional<std::string> max;
};
struct RowCount {
  std::optional<std::vector<std::uint32_t>> group_by;
  std::optional<BoundPredicate> filter;
  std::optional<BoundPredicate> when;
  std::optional<std::string> min;
  std::optional<std::string> max;
  std::optional<double> min_fraction;
  std::optional<double> max_fraction;
};
struct Mandatory {
  MandatoryRequirement requirement;
};
// Trailing: every value is one of the codelist's.
struct FixedListMembership {
  std::string codelist;
  MembershipValues values;
};
// Trailing: each row's value is one of the codelist its conditions choose.
struct ConditionalMembership {
  std::vector<WhereConditionSet> conditions;
  std::vector<CodelistState> states;
};
// At most one of the column's value-level entries selects each row.
struct ValueLevel {
  std::vector<CompiledValueLevelEntry> entries;
};
// The value-level entry selects at least one row.
struct ValueLevelEntry {
  CompiledValueLevelEntry entry;
};
// Trailing: every value names a dataset of the project's submission
// sections, on the rows whose setting asks for it.
struct InventoryVocabulary {
  std::vector<std::string> vocabulary;
  std::optional<InventoryOverrides> overrides;
};
// A submission length beyond the signed 64-bit range, as canonical digits.
struct MaxLengthText {
  std::string max;
};
// A submission length on the rows of the scope; the maximum is canonical
// decimal text.
struct ValueLevelMaxLength {
  std::string max;
  RowScope scope;
};
// Every text is ISO 8601 text of the form, on the scope's rows (every row
// without one).
struct Iso8601Text {
  std::optional<RowScope> scope;
  IsoDataType form = IsoDataType::Date;
};
struct Refused {
  VerificationRefusal refusal;
};
}  // namespace verification_kind

struct VerificationKind
    : std::variant<
          verification_kind::NotMissing, verification_kind::AllowedValues, verification_kind::Range,
          verification_kind::MaxLength, verification_kind::Matches, verification_kind::Unique,
          verification_kind::AllOrNone, verification_kind::Assert, verification_kind::PlainRowCount,
          verification_kind::RowCount, verification_kind::Mandatory,
          verification_kind::FixedListMembership, verification_kind::ConditionalMembership,
          verification_kind::ValueLevel, verification_kind::ValueLevelEntry,
          verification_kind::InventoryVocabulary, verification_kind::MaxLengthText,
          verification_kind::ValueLevelMaxLength, verification_kind::Iso8601Text,
          verification_kind::Refused> {
  using variant::variant;
  using variant::operator=;
  VerificationKind();
  VerificationKind(const VerificationKind&);
  VerificationKind(VerificationKind&&) noexcept;
  VerificationKind& operator=(const VerificationKind&);
  VerificationKind& operator=(VerificationKind&&) noexcept;
  ~VerificationKind();

  // The fixed-list and conditional membership records and the inventory
  // records of the submission checks, which stay behind every record
  // inserted later.
  bool is_trailing() const noexcept;
  bool is_refused() const noexcept;
  // "not_missing", "row_count" (the plain count), "row_count_general",
  // "mandatory", "fixed_list", "refused" …
  std::string_view name() const noexcept;
};

struct VerificationRecord {
  VerificationKind kind;
  bool warning = false;
  std::optional<std::string> id;
  // The declaration's spec path; for a derived record the path of what
  // states it; empty for a refused declaration, whose refusal carries its
  // own.
  std::string path;
};

struct VerificationSet {
  std::vector<VerificationRecord> records;
  // One entry per record: the path of an accepted declared verification,
  // none for a derived or refused record.
  std::vector<std::optional<std::string>> paths;
  // The spec paths of the declared verifications of severity "warning".
  std::vector<std::string> warnings;
  // The spec paths of the column's value-level entries, once the value-level
  // check accepted them.
  std::vector<std::string> value_level_entry_paths;

  // The refusal of the last record, when the set ends with one.
  const VerificationRefusal* refusal() const noexcept;
};

// Derived records come without a path, and a refused declaration stays the
// last record of its set: a record added to a set that ends with one goes
// just before it.
//
// Adds the record at the end.
void append_verification(VerificationSet& set, VerificationRecord record);
// Adds the record before the first trailing record, or at the end without
// one.
void insert_verification(VerificationSet& set, VerificationRecord record);
// Adds an accepted declaration at the end with its path.
void append_declared_verification(VerificationSet& set, VerificationRecord record);
// Ends the set with the refused declaration.
void append_refusal(VerificationSet& set, VerificationRefusal refusal);

VerificationRefusal verification_declaration_failure(std::string_view path, DiagnosticKind kind,
                                                     std::string_view reason);
// VerificationDeclarationRequired at the path.
VerificationRefusal declaration_required_failure(std::string path, std::string_view reason);
VerificationRefusal boxed_diagnostic_failure(Diagnostic diagnostic);

// The ids accepted so far in one list, with the path each was declared at.
using SeenVerificationIds = std::map<std::string, std::string, std::less<>>;

// Checks one declaration's id and records it: none without an id, the id,
// or the refusal of an empty id (VerificationIdentifierType) or of one
// already seen in the list (VerificationIdentifierRepeated).
std::expected<std::optional<std::string>, VerificationRefusal> check_verification_ids(
    const std::optional<std::string>& id, std::string_view path, SeenVerificationIds& seen);

// The position of the first declared column of that name, or the refusal
// VerificationDeclaredColumnUnknown at `owner_path` + "." + `field`.
std::expected<std::uint32_t, VerificationRefusal> resolve_verification_column(
    std::string_view name, std::span<const std::string> columns, std::string_view owner_path,
    std::string_view field);

// The text in single quotes, an inner quote doubled and control characters
// escaped, as reasons quote names and values.
std::string quoted_text(std::string_view text);

}  // namespace quelt
