/*
 * Checks the clauses of one intermediate against the fields of its donor and turns them into bound
 * forms that refer to fields by index. Column names are looked up in the donor, while key values
 * are bound against the current row's catalog through bind_intermediate_keys. The functions share
 * a findings vector that they only append to. Those for keys, nearest and order also raise a
 * caller-owned flag, which they never clear, so one flag can gather the outcome of several calls.
 * check_verification_correlation works on the output of check_lookup_verifications and therefore
 * runs after it.
 */
#include "core/specification/intermediates/lookup_clauses.h"

#include <string>
#include <utility>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/typing_scope.h"
#include "core/specification/finding_cause.h"
#include "core/specification/lookup_diagnostic.h"
#include "core/specification/lookup_reference_diagnostic.h"
#include "core/value/value_kinds.h"

namespace quelt {

namespace {

// The column type code that carries no type information; the key type check skips fields that have
// it.
constexpr std::uint8_t kClauseUnknownType = 5;

void push_clause_finding(std::vector<FindingCause>& findings, Diagnostic diagnostic) {
  findings.push_back(finding_cause::Lookup{LookupFinding{std::move(diagnostic)}});
}

// Names the intermediate as the place a diagnostic belongs to. The id is handed over as a view, so
// the context's text must still be alive when the reference is used.
ContextReference clause_owner(const LookupClauseContext& context) {
  return ContextReference{ContextReferenceKind::Intermediate, context.id};
}

// The first field of that name, readable or not.
std::optional<std::uint64_t> first_donor_field(const LookupClauseDonor& donor,
                                               std::string_view name) {
  for (std::uint64_t index = 0; index < donor.fields.size(); ++index) {
    if (donor.fields[index].name == name) return index;
  }
  return std::nullopt;
}

// Only the first field of that name counts. If fields 0 and 1 are both called "x" and just field 1
// is readable, the answer is empty, whereas names_readable_field says true for the same donor.
std::optional<std::uint64_t> first_readable_field(const LookupClauseDonor& donor,
                                                  std::string_view name) {
  const std::optional<std::uint64_t> field = first_donor_field(donor, name);
  if (field && donor.fields[*field].readable) return field;
  return std::nullopt;
}

// The first readable field of that name; fields of that name that cannot be
// read are passed over.
bool names_readable_field(const LookupClauseDonor& donor, std::string_view name) {
  for (const DonorField& field : donor.fields) {
    if (field.name == name && field.readable) return true;
  }
  return false;
}

// Translates the operand into the numbered form that match_value_kinds takes. Padded columns,
// literals and expressions all fall under 2 with an empty name, leaving the node to identify the
// value.
MatchValue clause_match_value(const KeyOperand& operand) {
  if (const auto* same = std::get_if<key_operand::SameName>(&operand.form)) {
    return MatchValue{0, same->text, operand.node};
  }
  if (const auto* name = std::get_if<key_operand::Name>(&operand.form)) {
    return MatchValue{1, name->text, operand.node};
  }
  return MatchValue{2, {}, operand.node};
}

// A same-name operand comes from an entry that gives no separate column, so its messages use the
// path of the whole key clause and its own name.
bool is_list_entry(const PlannedKey& key) {
  return std::holds_alternative<key_operand::SameName>(key.operand.form);
}

std::string donor_qualified(const LookupClauseDonor& donor, std::string_view name) {
  std::string text(donor.name);
  text += '.';
  text += name;
  return text;
}

}  // namespace

// Runs the passes one after another over all keys, so findings come out grouped: type mismatches
// first, then unreadable columns, then binding problems. Merging the loops would change that
// order.
std::expected<std::vector<BoundLookupKey>, PlanError> check_lookup_keys(
    std::span<const PlannedKey> keys, const LookupClauseDonor& donor,
    const LookupClauseContext& context, std::vector<FindingCause>& findings, bool& failed) {
  const std::string key_path = std::string(context.spec_path) + ".key";
  for (const PlannedKey& key : keys) {
    const std::optional<std::uint64_t> field = first_donor_field(donor, key.column);
    // An absent column is left to the next pass, which reports it; here there is no type to
    // compare.
    if (!field) continue;
    const std::uint8_t code = donor.fields[*field].type;
    if (code == kClauseUnknownType) continue;
    const ValueKinds actual = value_kinds_of_column_type(code, UnresolvedKinds::Any);
    const MatchValue value = clause_match_value(key.operand);
    const ValueKinds expected =
        match_value_kinds(value, context.keys.tree, context.catalog, context.keys.operations);
    if (value_kinds_compatible(expected, actual)) continue;
    // Labels the key in the message: a list entry "city" appears as city, while a value given for
    // column "city" appears as key[city].
    const std::string source = is_list_entry(key) ? value.name : "key[" + key.column + "]";
    push_clause_finding(findings, new_type_mismatch_diagnostic(key_path, clause_owner(context),
                                                               source, expected, actual));
    failed = true;
  }
  for (const PlannedKey& key : keys) {
    if (names_readable_field(donor, key.column)) continue;
    push_clause_finding(findings,
                        lookup_donor_key_reference_diagnostic(key_path, clause_owner(context),
                                                              donor_qualified(donor, key.column)));
    failed = true;
  }
  std::vector<BoundLookupKey> bound;
  for (const PlannedKey& key : keys) {
    std::string path = is_list_entry(key) ? key_path : key_path + "." + key.column;
    // Binding runs even for a key that failed an earlier pass, so problems in its value are
    // reported in the same run.
    std::expected<KeyBinding, PlanError> binding = bind_intermediate_keys(
        key.operand, path, context.id, context.catalog, findings, context.lenient, context.keys);
    // A hard error ends the check at once and discards the keys bound so far, but findings already
    // appended stay in the vector.
    if (!binding) return std::unexpected(std::move(binding.error()));
    if (std::holds_alternative<key_binding::Reported>(*binding)) {
      failed = true;
      continue;
    }
    const std::optional<std::uint64_t> field = first_donor_field(donor, key.column);
    // Nothing is lost silently: a column the donor lacks was reported by the second pass, which
    // also set the flag. The result can thus be shorter than the input, and each entry carries its
    // own field index.
    if (!field) continue;
    bound.push_back(BoundLookupKey{*std::move(binding), *field, std::move(path)});
  }
  return bound;
}

// Wraps the shared nearest check by presenting the donor as an intermediate's view. An empty
// result marks the intermediate as failed, while a PlanError is passed straight up.
std::expected<std::optional<BoundNearestSelection>, PlanError> check_lookup_nearest(
    const PlannedNearest& nearest, const LookupClauseDonor& donor,
    const LookupClauseContext& context, std::vector<FindingCause>& findings, bool& failed) {
  const DonorView view{context.id, donor.fields, ContextReferenceKind::Intermediate};
  std::expected<std::optional<BoundNearest>, PlanError> checked =
      check_nearest_lookup(nearest, view, context.catalog, findings, context.lenient, context.keys);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (!*checked) {
    failed = true;
    return std::nullopt;
  }
  // The checked source is used as an index into the donor's fields, and is read before the result
  // is moved from on the next statement.
  const bool datetime_source = donor.fields[(*checked)->source].type == 4;
  return BoundNearestSelection{**std::move(checked), datetime_source, nearest.to_path,
                               nearest.spec_path};
}

// Keeps the declared order of the terms it can bind and leaves out the rest, setting the flag for
// each one omitted.
std::vector<BoundOrderTerm> check_lookup_order(std::span<const PlannedOrderTerm> terms,
                                               const LookupClauseDonor& donor,
                                               const LookupClauseContext& context,
                                               std::vector<FindingCause>& findings, bool& failed) {
  std::vector<BoundOrderTerm> bound;
  for (std::size_t index = 0; index < terms.size(); ++index) {
    const PlannedOrderTerm& term = terms[index];
    const std::string_view text = term.variable;
    std::optional<std::string_view> column;
    // With donor "orders", "orders.total" gives column "total", while "orders2.total" does not
    // match because the character after the prefix is not a dot. The size test comes first so that
    // reading that character stays within the text.
    if (text.size() > donor.name.size() && text.starts_with(donor.name) &&
        text[donor.name.size()] == '.') {
      column = text.substr(donor.name.size() + 1);
    } else if (donor.self) {
      // Over SELF the whole text is taken as the column, so both "total" and "SELF.total" reach
      // the field "total".
      column = text;
    }
    if (column) {
      if (const std::optional<std::uint64_t> field = first_readable_field(donor, *column)) {
        bound.push_back(BoundOrderTerm{*field, term.descending, term.nulls_first});
        continue;
      }
    }
    const bool dotted = text.find('.') != std::string_view::npos;
    // The index counts from zero over the declared terms, so the second term is reported at
    // ".order_by[1]" even if the first was dropped.
    const std::string path =
        std::string(context.spec_path) + ".order_by[" + std::to_string(index) + "]";
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::LookupSelectionReference, path);
    diagnostic.with("identifier", JsonValue::string(std::string(text)));
    reference_context_entry(clause_owner(context), diagnostic.context);
    // A bare name that the donor does have gets its qualified spelling as a suggestion, for
    // instance "orders.total" for "total". Readability is not considered here.
    if (!dotted && first_donor_field(donor, text)) {
      diagnostic.with("suggestion", JsonValue::string(donor_qualified(donor, text)));
    }
    failed = true;
    FindingCause finding = finding_cause::Lookup{LookupFinding{std::move(diagnostic)}};
    // A bare name that the input's schema does not contain goes through withheld_finding; every
    // other case is appended as it is. The flag has been set by then, so the term counts as a
    // failure either way.
    if (!dotted && donor.schema != nullptr && !input_field_present(*donor.schema, text)) {
      findings.push_back(withheld_finding(std::move(finding)));
    } else {
      findings.push_back(std::move(finding));
    }
  }
  return bound;
}

// Produces exactly one entry per declared verification, in the same order, and stamps the same
// word on each. There is no failure flag, so problems here show up only as findings.
std::vector<BoundUniqueVerification> check_lookup_verifications(
    std::span<const PlannedVerification> verifications, const LookupClauseDonor& donor,
    const LookupClauseContext& context, std::uint64_t word, std::vector<FindingCause>& findings) {
  std::vector<BoundUniqueVerification> bound;
  bound.reserve(verifications.size());
  for (const PlannedVerification& verification : verifications) {
    BoundUniqueVerification entry;
    entry.spec_path = verification.spec_path;
    entry.id = verification.id;
    entry.severity = verification.severity;
    entry.word = word;
    for (const PlannedColumn& column : verification.columns) {
      // Unreadable columns are treated like absent ones. An entry can therefore hold fewer fields
      // than it declared columns, or none, and positions in its field list need not match the
      // declared columns.
      if (const std::optional<std::uint64_t> field = first_readable_field(donor, column.name)) {
        entry.fields.push_back(*field);
        continue;
      }
      Diagnostic diagnostic =
          new_diagnostic_at_path(DiagnosticKind::IntermediateUniqueField, column.spec_path);
      diagnostic.with("identifier", JsonValue::string(donor_qualified(donor, column.name)));
      reference_context_entry(clause_owner(context), diagnostic.context);
      push_clause_finding(findings, std::move(diagnostic));
    }
    bound.push_back(std::move(entry));
  }
  return bound;
}

// The two conditions are independent: with both flags set, two verifications yield four findings,
// paired by verification. With neither set nothing is appended.
void check_verification_correlation(std::span<const BoundUniqueVerification> verifications,
                                    std::string_view id, bool filter_reads_current,
                                    bool derivations_read_current,
                                    std::vector<FindingCause>& findings) {
  const auto push = [&](DiagnosticKind kind, const std::string& path) {
    Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
    diagnostic.with("intermediate", JsonValue::string(std::string(id)));
    push_clause_finding(findings, std::move(diagnostic));
  };
  for (const BoundUniqueVerification& verification : verifications) {
    if (filter_reads_current) {
      push(DiagnosticKind::IntermediateUniqueCorrelatedFilter, verification.spec_path);
    }
    if (derivations_read_current) {
      push(DiagnosticKind::IntermediateUniqueCorrelatedDerivation, verification.spec_path);
    }
  }
}

}  // namespace quelt
