/*
 * Applies one set of where-clause rules to value-level entries from two sources, a specification
 * and a document. The two public validators differ in how they fill WhereColumnFacts: column types
 * are added up front, while the codelist lookup is a callback that runs when a condition first
 * gets that far. validate_where_entries then takes the entries in order and compares clauses that
 * pass with those accepted before, through WhereOverlapIndex. That index calls back into
 * where_clauses_overlap for the pairwise answer, so both must agree on the overlap rule.
 */
#include "core/submission_values/where_clauses.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/ast/specification.h"
#include "core/codelist_source/codelist_catalogue.h"
#include "core/specification_submission_document/submission_document.h"
#include "core/submission_values/document_value_entries.h"
#include "core/submission_values/where_overlap_index.h"

namespace quelt {
namespace {

using AdmittedValues = std::optional<std::set<std::string, std::less<>>>;

// What the rules know of the dataset's columns, from either source: the
// first column of each name, the output names, and, computed once per where
// column, the closed value set its codelists admit.
class WhereColumnFacts {
 public:
  WhereColumnFacts(const std::set<std::string, std::less<>>& output_columns,
                   std::function<AdmittedValues(std::string_view)> admitted)
      : output_columns_(output_columns), admitted_(std::move(admitted)) {}

  // try_emplace leaves an existing entry alone, which is what makes the first column of a name
  // win. Keys are views, so the column names must outlive this object.
  void add_column(std::string_view name, bool not_str) { not_str_.try_emplace(name, not_str); }
  // Whether the dataset declares the column, and whether it is not str.
  std::optional<bool> column_not_str(std::string_view name) const {
    const auto found = not_str_.find(name);
    if (found == not_str_.end()) return std::nullopt;
    return found->second;
  }
  bool is_output(std::string_view name) const { return output_columns_.contains(name); }
  // The absence of a closed set is stored too, so the lookup runs once per column whatever it
  // finds. The returned reference stays valid while further columns are added, as unordered_map
  // does not move its elements on a rehash.
  const AdmittedValues& admitted(std::string_view column) {
    auto found = admitted_by_column_.find(column);
    if (found == admitted_by_column_.end()) {
      found = admitted_by_column_.emplace(column, admitted_(column)).first;
    }
    return found->second;
  }

 private:
  std::unordered_map<std::string_view, bool> not_str_;
  const std::set<std::string, std::less<>>& output_columns_;
  std::function<AdmittedValues(std::string_view)> admitted_;
  std::unordered_map<std::string_view, AdmittedValues> admitted_by_column_;
};

bool has_repeated_value(std::span<const std::string_view> values) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(values.size());
  for (const std::string_view value : values) {
    if (!seen.insert(value).second) return true;
  }
  return false;
}

// The first rule the condition breaks.
std::optional<where_finding::InvalidCondition> check_condition(
    const BorrowedWhereCondition& condition, std::string_view column, std::string_view entry,
    WhereColumnFacts& facts) {
  const auto invalid = [&](WhereFindingReason reason) {
    return where_finding::InvalidCondition{
        reason, std::string(entry), std::string(condition.column), WhereComparator::None, {}};
  };
  // The order matters: the type is dereferenced only after the undeclared case has returned, and
  // an empty list is caught before the count rules.
  if (condition.column == column) return invalid(WhereFindingReason::Self);
  const std::optional<bool> not_str = facts.column_not_str(condition.column);
  if (!not_str) return invalid(WhereFindingReason::Undeclared);
  if (!facts.is_output(condition.column)) return invalid(WhereFindingReason::NotOutput);
  if (*not_str) return invalid(WhereFindingReason::NotStr);
  if (condition.values.empty()) return invalid(WhereFindingReason::NoValues);
  const std::size_t count = condition.values.size();
  // NE takes exactly one value and NOTIN at least two, as zero was turned away above; a condition
  // without comparator has no upper limit. NOTIN with "A" alone is reported, while NE with "A"
  // passes.
  if ((condition.comparator == WhereComparator::Ne && count != 1) ||
      (condition.comparator == WhereComparator::NotIn && count == 1)) {
    where_finding::InvalidCondition finding = invalid(WhereFindingReason::ValueCount);
    finding.comparator = condition.comparator;
    return finding;
  }
  if (has_repeated_value(condition.values)) return invalid(WhereFindingReason::DuplicateValue);
  // An unset result means the codelists give no closed set, and the rule is skipped. Otherwise the
  // values outside are gathered into one finding: with "A" and "B" admitted, listing "A", "C" and
  // "D" reports "C" and "D".
  if (const AdmittedValues& admitted = facts.admitted(condition.column)) {
    std::vector<std::string> outside;
    for (const std::string_view value : condition.values) {
      if (!admitted->contains(value)) outside.emplace_back(value);
    }
    if (!outside.empty()) {
      where_finding::InvalidCondition finding = invalid(WhereFindingReason::NotInCodelist);
      finding.values = std::move(outside);
      return finding;
    }
  }
  return std::nullopt;
}

// The rules over one column's entries, whichever source they were read from.
template <class Entry>
std::vector<WhereFinding> validate_where_entries(std::span<const Entry> entries,
                                                 std::string_view column, WhereColumnFacts& facts) {
  std::vector<WhereFinding> findings;
  std::unordered_set<std::string_view> seen;
  seen.reserve(entries.size());
  WhereOverlapIndex accepted;
  std::vector<std::string_view> accepted_ids;
  for (const Entry& entry : entries) {
    // The function is a template because a span of DocumentValueEntry does not convert to a span
    // of its base type; a single entry does bind to the base here.
    const WhereClauseEntry& clause = entry;
    // A repeated id does not end the entry's checks: its clause is still validated and may still
    // be accepted.
    if (!seen.insert(clause.id).second) {
      findings.push_back(where_finding::DuplicateIdentifier{std::string(clause.id)});
    }
    if (clause.conditions.empty()) {
      findings.push_back(where_finding::InvalidCondition{
          WhereFindingReason::NoColumns, std::string(clause.id), std::nullopt, {}, {}});
      continue;
    }
    bool clean = true;
    for (const BorrowedWhereCondition& condition : clause.conditions) {
      if (auto invalid = check_condition(condition, column, clause.id, facts)) {
        findings.push_back(*std::move(invalid));
        clean = false;
      }
    }
    if (!clean) continue;
    // The lookup must come before accept, or a clause could find itself. An overlapping clause is
    // accepted all the same. The index and accepted_ids grow together, since the index returns a
    // position into accepted_ids: if the second of three entries breaks a rule, the third gets
    // position 1.
    if (const auto earlier = accepted.first_overlap(clause.conditions)) {
      findings.push_back(
          where_finding::Overlap{std::string(clause.id), std::string(accepted_ids[*earlier])});
    }
    accepted.accept(clause.conditions);
    accepted_ids.push_back(clause.id);
  }
  return findings;
}

const ColumnDeclaration* find_declared_column(const Specification& specification,
                                              std::string_view name) {
  const auto found =
      std::ranges::find(specification.columns, name,
                        [](const ColumnDeclaration& c) -> std::string_view { return c.name.text; });
  return found == specification.columns.end() ? nullptr : &*found;
}

const SubmissionColumnEntry* find_document_column(std::span<const SubmissionColumnEntry> columns,
                                                  std::string_view name) {
  const auto found = std::ranges::find_if(
      columns, [&](const SubmissionColumnEntry& entry) { return entry.name.value == name; });
  return found == columns.end() ? nullptr : &*found;
}

// where_clauses_overlap passes these sets to std::ranges::includes, which needs the sorted order
// that std::set gives.
std::set<std::string_view> column_set(std::span<const BorrowedWhereCondition> clause) {
  std::set<std::string_view> columns;
  for (const BorrowedWhereCondition& condition : clause) columns.insert(condition.column);
  return columns;
}

bool lists_value(const BorrowedWhereCondition& condition, std::string_view value) {
  return std::ranges::find(condition.values, value) != condition.values.end();
}

// Whether a row may meet both conditions on one where column.
bool conditions_compatible(const BorrowedWhereCondition& a, const BorrowedWhereCondition& b) {
  const bool a_negative = a.comparator != WhereComparator::None;
  const bool b_negative = b.comparator != WhereComparator::None;
  // Each negative condition excludes only a finite list, so a value outside both lists meets the
  // two of them.
  if (a_negative && b_negative) return true;
  // A positive condition's values that the other one admits.
  const auto admits_some = [](const BorrowedWhereCondition& positive,
                              const BorrowedWhereCondition& other, bool other_negative) {
    // Against a negative condition a value must be absent from its list, against a positive one
    // present. Positive "A", "B" with NOTIN "B", "C" is compatible through "A"; positive "A" with
    // NE "A" is not.
    return std::ranges::any_of(positive.values, [&](std::string_view value) {
      return lists_value(other, value) != other_negative;
    });
  };
  if (a_negative) return admits_some(b, a, true);
  if (b_negative) return admits_some(a, b, true);
  return admits_some(a, b, false);
}

}  // namespace

// The reason's code is the index, so the words must keep the order of the enum: ValueCount is 6
// and gives "value_count". A new reason needs its word at the matching place.
std::string_view where_finding_reason_word(WhereFindingReason reason) {
  constexpr std::string_view kWords[] = {
      "no_columns", "self",        "undeclared",      "not_output",      "not_str",
      "no_values",  "value_count", "duplicate_value", "not_in_codelist",
  };
  return kWords[static_cast<std::size_t>(reason)];
}

std::vector<WhereFinding> validate_entry_where_clauses(std::span<const WhereClauseEntry> entries,
                                                       std::string_view column,
                                                       const WhereValidationContext& context) {
  // The codelists come from the specification's declaration of the where column, while its type
  // comes from context.columns. A column that the specification does not declare, or that has no
  // submission, gets no closed set, which switches off the codelist rule for it.
  WhereColumnFacts facts(context.output_columns, [&](std::string_view where_column) {
    const ColumnDeclaration* declared = find_declared_column(context.specification, where_column);
    if (declared == nullptr || !declared->submission) return AdmittedValues{};
    const ColumnSubmission& submission = *declared->submission;
    std::optional<std::string_view> own;
    if (submission.metadata.codelist) own = submission.metadata.codelist->text;
    return codelist_submission_values(context.codelists, own, submission.value_level);
  });
  for (const WhereColumn& where_column : context.columns) {
    facts.add_column(where_column.name, where_column.not_str);
  }
  return validate_where_entries(entries, column, facts);
}

std::vector<WhereFinding> validate_document_where_clauses(
    std::span<const DocumentValueEntry> entries, std::string_view column,
    const DocumentWhereContext& context) {
  WhereColumnFacts facts(context.output_columns, [&](std::string_view where_column) {
    const SubmissionColumnEntry* declared = find_document_column(context.columns, where_column);
    if (declared == nullptr || !declared->submission) return AdmittedValues{};
    const SubmissionColumn& submission = *declared->submission;
    std::optional<std::string_view> own;
    if (submission.codelist) own = submission.codelist->value;
    std::vector<std::string_view> entry_codelists;
    for (const SubmissionValue& entry : submission.value_level) {
      if (entry.metadata.codelist) entry_codelists.push_back(entry.metadata.codelist->value);
    }
    return codelist_names_submission_values(context.codelists, own, entry_codelists);
  });
  // Any declared type other than Str counts as not str; unlike the specification case, the types
  // come from the same column entries that give the codelists.
  for (const SubmissionColumnEntry& entry : context.columns) {
    facts.add_column(entry.name.value, entry.type.value != ColumnType::Str);
  }
  return validate_where_entries(entries, column, facts);
}

bool where_clauses_overlap(std::span<const BorrowedWhereCondition> first,
                           std::span<const BorrowedWhereCondition> second) {
  // A clause without conditions selects every row, so it overlaps any other.
  if (first.empty() || second.empty()) return true;
  const std::set<std::string_view> first_columns = column_set(first);
  const std::set<std::string_view> second_columns = column_set(second);
  // Clauses on X and on X, Y go on to be compared; clauses on X, Y and on X, Z count as disjoint
  // whatever their values.
  if (!std::ranges::includes(first_columns, second_columns) &&
      !std::ranges::includes(second_columns, first_columns)) {
    return false;
  }
  // One incompatible pair on a shared column keeps the clauses apart. X "1" overlaps X "1", "2"
  // with Y "3", because Y is tested by one side only.
  for (const BorrowedWhereCondition& a : first) {
    for (const BorrowedWhereCondition& b : second) {
      if (a.column == b.column && !conditions_compatible(a, b)) return false;
    }
  }
  return true;
}

std::optional<std::set<std::string, std::less<>>> codelist_submission_values(
    const CodelistCatalogue* codelists, std::optional<std::string_view> own_codelist,
    std::span<const ValueLevelEntry> entries) {
  std::vector<std::string_view> entry_codelists;
  for (const ValueLevelEntry& entry : entries) {
    if (entry.metadata.codelist) entry_codelists.push_back(entry.metadata.codelist->text);
  }
  return codelist_names_submission_values(codelists, own_codelist, entry_codelists);
}

std::optional<std::set<std::string, std::less<>>> codelist_names_submission_values(
    const CodelistCatalogue* codelists, std::optional<std::string_view> own_codelist,
    std::span<const std::string_view> entry_codelists) {
  if (!own_codelist || codelists == nullptr) return std::nullopt;
  std::vector<std::string_view> names{*own_codelist};
  names.insert(names.end(), entry_codelists.begin(), entry_codelists.end());
  std::set<std::string, std::less<>> admitted;
  for (const std::string_view name : names) {
    const Codelist* codelist = find_codelist(*codelists, name);
    if (codelist == nullptr || codelist->data_type != CodelistDataType::Text || !codelist->items ||
        codelist->items->items.empty()) {
      // One codelist that cannot be listed leaves the whole set open, even when values were
      // already gathered from earlier names.
      return std::nullopt;
    }
    // The lists are merged: "A", "B" from the own codelist and "B", "C" from an entry's admit "A",
    // "B" and "C". Items without a value or with one that is not text add nothing.
    for (const CodelistItem& item : codelist->items->items) {
      if (!item.value) continue;
      if (const auto* text = std::get_if<std::string>(&*item.value)) admitted.insert(*text);
    }
  }
  return admitted;
}

}  // namespace quelt
