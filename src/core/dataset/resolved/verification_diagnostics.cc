/*
 * Turns the outcomes of checks into diagnostics and result records by joining them again to the
 * specification they came from. The join is by the text of `spec_path`, and an outcome that
 * contradicts what it finds there, or its own counts, fails the whole call as inconsistent.
 * report_outcome takes one outcome through admission, lookup and context building, then appends to
 * the caller's VerificationDiagnostics. codelist_failure_diagnostics is a separate way in, with
 * stricter tests on keys and rows, that yields drafts only. No state is kept between calls.
 */
#include "core/dataset/resolved/verification_diagnostics.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

#include "core/ast/specification.h"
#include "core/dataset/resolved/verification_outcome.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/specification/diagnostics/context_lists.h"
#include "core/value/iso_data_type.h"

namespace quelt {
namespace {

using ReportFailure = VerificationReportFailure;
template <typename T>
using Result = std::expected<T, ReportFailure>;

std::unexpected<ReportFailure> inconsistent() {
  return std::unexpected(ReportFailure::InconsistentOutcome);
}

// How many items of a list a diagnostic's context keeps.
constexpr std::size_t kContextListItems = 5;

// The kinds the report admits, with the check word of those whose word is
// not their condition without "_failed".
struct AdmittedKind {
  DiagnosticKind kind;
  std::string_view check_word;
};
// A kind added here also needs a place in report_outcome: a branch of its own, or an entry in
// kColumnCheckKinds, since the final branch there asserts that every remaining kind is a column
// check kind.
constexpr AdmittedKind kAdmittedKinds[] = {
    {DiagnosticKind::IntermediateDuplicateRecords, "unique"},
    {DiagnosticKind::OutputMissingKeyFailed, {}},
    {DiagnosticKind::OutputDuplicateKeyFailed, {}},
    {DiagnosticKind::VerificationUniqueFailed, {}},
    {DiagnosticKind::VerificationAllOrNoneFailed, {}},
    {DiagnosticKind::VerificationAssertFailed, {}},
    {DiagnosticKind::VerificationRowCountFailed, {}},
    {DiagnosticKind::VerificationNotMissingFailed, {}},
    {DiagnosticKind::VerificationAllowedValuesFailed, {}},
    {DiagnosticKind::SubmissionMandatoryFailed, {}},
    {DiagnosticKind::SubmissionDataTypeFailed, {}},
    {DiagnosticKind::ValueLevelMultipleMatches, "value_level"},
    {DiagnosticKind::ValueLevelUnmatched, "value_level"},
    {DiagnosticKind::SubmissionInventoryFailed, {}},
    {DiagnosticKind::VerificationCodelistFailed, {}},
    {DiagnosticKind::VerificationRangeFailed, {}},
    {DiagnosticKind::VerificationMaxLengthFailed, "max_length"},
    {DiagnosticKind::VerificationMatchesFailed, {}},
};
static_assert(std::size(kAdmittedKinds) == 18);

// The kind each column check variant reports; variants 0 and 1 are no
// column checks.
constexpr std::optional<DiagnosticKind> kColumnCheckKinds[] = {
    std::nullopt,
    std::nullopt,
    DiagnosticKind::VerificationNotMissingFailed,
    DiagnosticKind::SubmissionMandatoryFailed,
    DiagnosticKind::SubmissionDataTypeFailed,
    DiagnosticKind::VerificationAllowedValuesFailed,
    DiagnosticKind::VerificationCodelistFailed,
    DiagnosticKind::VerificationCodelistFailed,
    DiagnosticKind::SubmissionInventoryFailed,
    DiagnosticKind::VerificationMaxLengthFailed,
    DiagnosticKind::ValueLevelMultipleMatches,
    DiagnosticKind::ValueLevelUnmatched,
    DiagnosticKind::VerificationRangeFailed,
    DiagnosticKind::VerificationMaxLengthFailed,
    DiagnosticKind::VerificationMaxLengthFailed,
    DiagnosticKind::VerificationMatchesFailed,
};
// Keeps the table as long as the variant, so that indexing it by `variant()` stays in range. It
// can't tell whether the order still matches: reordering the alternatives means reordering the
// rows above too.
static_assert(std::size(kColumnCheckKinds) == std::variant_size_v<ColumnCheckParameters>);

const AdmittedKind* admitted_kind(DiagnosticKind kind) {
  for (const AdmittedKind& admitted : kAdmittedKinds) {
    if (admitted.kind == kind) return &admitted;
  }
  return nullptr;
}

bool is_column_check_kind(DiagnosticKind kind) {
  return std::ranges::find(kColumnCheckKinds, std::optional(kind)) != std::end(kColumnCheckKinds);
}

// Two kinds describe the same check when phase, condition and rule agree.
bool same_description(DiagnosticKind a, DiagnosticKind b) {
  const CatalogueEntry first = describe_diagnostic_kind(a);
  const CatalogueEntry second = describe_diagnostic_kind(b);
  return first.phase == second.phase && first.condition == second.condition &&
         first.rule == second.rule;
}

// Both pointers borrow from the specification that was searched and are set together, so a filled
// optional needs no null test. The specification must outlive it.
struct FoundCheck {
  const ColumnDeclaration* column;
  const ColumnCheck* check;
};

// Goes through the columns and their checks in declaration order and takes the first whose path is
// equal. Finding none is normal for a dataset verification; result_record then writes a null
// target.
std::optional<FoundCheck> find_column_check(const Specification& specification,
                                            std::string_view spec_path) {
  for (const ColumnDeclaration& column : specification.columns) {
    for (const ColumnCheck& check : column.checks) {
      if (check.spec_path == spec_path) return FoundCheck{&column, &check};
    }
  }
  return std::nullopt;
}

const DatasetVerification* find_dataset_verification(const Specification& specification,
                                                     std::string_view spec_path) {
  for (const DatasetVerification& verification : specification.verifications) {
    if (render_location(specification, verification.location) == spec_path) return &verification;
  }
  return nullptr;
}

// The views share the storage of `texts`; callers pass lists owned by the specification, which has
// to stay alive as long as the names are used.
std::vector<std::string_view> verification_column_names(const std::vector<LocatedText>& texts) {
  std::vector<std::string_view> views;
  views.reserve(texts.size());
  for (const LocatedText& text : texts) views.push_back(text.text);
  return views;
}

std::vector<std::string_view> key_column_names(const Specification& specification) {
  return verification_column_names(specification.keys);
}

ContextValue scalar_list(std::span<const OwnedCell> cells) {
  return ContextValue::list(cell_context_values(cells));
}

ContextValue text_list(std::span<const std::string_view> texts) {
  ContextList list;
  list.reserve(texts.size());
  for (const std::string_view text : texts) list.push_back(ContextValue::text(std::string(text)));
  return ContextValue::list(std::move(list));
}

ContextValue text_value(std::string_view text) { return ContextValue::text(std::string(text)); }

// Each key as a map from column name to value; every key carries one value
// per name.
Result<ContextList> key_maps(std::span<const OffendingKey> keys,
                             std::span<const std::string_view> names) {
  std::vector<std::span<const OwnedCell>> rows;
  rows.reserve(keys.size());
  for (const OffendingKey& key : keys) {
    // Values pair with names by position. With names A and B, a key of one value would leave B
    // without a value, so it is refused rather than padded.
    if (key.values.size() != names.size()) return inconsistent();
    rows.push_back(key.values);
  }
  return row_key_context_maps(rows, names);
}

ContextList first_items(const ContextList& list, std::size_t count) {
  return ContextList(list.begin(),
                     list.begin() + static_cast<std::ptrdiff_t>(std::min(count, list.size())));
}

// The context of a failure twice: as the diagnostic carries it, with long
// lists cut to their first items, and as the log keeps it, whole.
struct FailureContexts {
  ContextMap context;
  ContextMap log;

  void set(const std::string& key, ContextValue value) {
    // The log copy comes first because the next statement moves the value away.
    log.insert_or_assign(key, value);
    context.insert_or_assign(key, std::move(value));
  }
  void set_list(const std::string& key, ContextList list, bool cut) {
    // The shortened copy is made while `list` is still whole; the log then takes the list itself
    // by move. In the other order the cut would read a moved-from list.
    context.insert_or_assign(key,
                             ContextValue::list(cut ? first_items(list, kContextListItems) : list));
    log.insert_or_assign(key, ContextValue::list(std::move(list)));
  }
};

// The position in "keys[<n>]": an optional "+", digits only, within 64 bits.
std::optional<std::uint64_t> key_position(std::string_view spec_path) {
  constexpr std::string_view kPrefix = "keys[";
  if (!spec_path.starts_with(kPrefix) || !spec_path.ends_with(']')) return std::nullopt;
  // A text that passed both tests has at least six characters, as the prefix ends in `[` and not
  // `]`, so the length can't wrap. For `keys[12]` it is 8 - 5 - 1 = 2, which leaves `12`.
  std::string_view digits = spec_path.substr(kPrefix.size(), spec_path.size() - kPrefix.size() - 1);
  // Just one sign is dropped: `keys[+3]` gives 3, while `keys[++3]` and `keys[-3]` fail the digit
  // test and `keys[]` the empty test.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t position = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), position);
  // With digits only, the parse can still fail on a number above the 64-bit range; that gives no
  // position instead of a wrapped one.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return position;
}

// The table's word wins; otherwise the suffix is cut from the condition, so a condition
// `range_failed` would give `range`. A condition without the suffix has no word and is refused.
Result<std::string_view> check_word(const AdmittedKind& admitted, std::string_view condition) {
  if (!admitted.check_word.empty()) return admitted.check_word;
  constexpr std::string_view kFailed = "_failed";
  if (!condition.ends_with(kFailed)) return inconsistent();
  return condition.substr(0, condition.size() - kFailed.size());
}

// The context entries of a failing column check outcome.
Result<void> column_check_context(const VerificationOutcome& outcome,
                                  const std::optional<FoundCheck>& found,
                                  FailureContexts& contexts) {
  using namespace column_check;
  if (!found) return inconsistent();
  const std::size_t variant = found->check->variant();
  const auto reported = kColumnCheckKinds[variant];
  // Slots 0 and 1 hold no kind and end here. The comparison goes by catalogue description, so an
  // outcome whose kind differs from the table's still passes when phase, condition and rule agree.
  if (!reported || !same_description(*reported, outcome.kind)) return inconsistent();
  contexts.set("column", text_value(found->column->name.text));
  contexts.set("failure_count", ContextValue::unsigned_integer(outcome.failure_count));
  const ColumnCheckParameters& parameters = found->check->parameters;
  // Each branch adds what the check's parameters know beyond the count. The three length variants
  // write the same `max` entry, and a variant without a branch, such as the range check, keeps
  // just the common entries.
  if (const auto* data_type = std::get_if<DataType>(&parameters)) {
    contexts.set("data_type", text_value(iso_data_type_word(data_type->type)));
  } else if (const auto* max = std::get_if<MaxLength>(&parameters)) {
    contexts.set("max", ContextValue::integer_text(max->limit));
  } else if (const auto* max_text = std::get_if<MaxLengthText>(&parameters)) {
    contexts.set("max", ContextValue::integer_text(max_text->limit));
  } else if (const auto* max_count = std::get_if<MaxLengthCount>(&parameters)) {
    contexts.set("max", ContextValue::unsigned_integer(max_count->limit));
  } else if (std::holds_alternative<ValueLevelMultiple>(parameters)) {
    const auto& matches = outcome.value_level_matches;
    if (!matches || matches->size() != outcome.offending_keys.size()) return inconsistent();
    ContextList entries;
    for (const std::vector<std::string>& names : *matches) {
      // A multiple match needs at least two names; a single one would be an ordinary match.
      if (names.size() < 2) return inconsistent();
      ContextList entry;
      for (const std::string& name : names) entry.push_back(ContextValue::text(name));
      entries.push_back(ContextValue::list(std::move(entry)));
    }
    contexts.set_list("entries", std::move(entries), outcome.failure_count > kContextListItems);
  } else if (const auto* unmatched = std::get_if<ValueLevelUnmatched>(&parameters)) {
    contexts.set("entry", text_value(unmatched->entry));
  }
  // report_outcome has already refused a denominator on any variant but 2, so this entry appears
  // only for not-missing checks.
  if (outcome.denominator) {
    contexts.set("denominator", ContextValue::unsigned_integer(*outcome.denominator));
  }
  return {};
}

ContextList count_items(std::span<const std::uint64_t> counts) {
  ContextList list;
  list.reserve(counts.size());
  for (const std::uint64_t count : counts) list.push_back(ContextValue::unsigned_integer(count));
  return list;
}

// Writes one of three shapes: without group counts, the total as `count`; with a single count and
// no group columns, that count and its denominator; otherwise the lists `counts` and
// `denominators`. The caller passes the same names it read the offending keys with.
Result<void> row_count_context(const VerificationOutcome& outcome,
                               std::span<const std::string_view> group_names,
                               FailureContexts& contexts) {
  contexts.set("failure_count", ContextValue::unsigned_integer(outcome.failure_count));
  if (!outcome.group_counts) {
    contexts.set("count", ContextValue::unsigned_integer(outcome.total_count));
    return {};
  }
  const std::vector<std::uint64_t>& counts = *outcome.group_counts;
  const auto& denominators = outcome.group_denominators;
  // Each failing group brings one count, and one denominator if there are any: three failures need
  // three of each. The single-count branch relies on this when it takes the front of
  // `denominators`.
  if (counts.size() != outcome.failure_count) return inconsistent();
  if (denominators && denominators->size() != outcome.failure_count) return inconsistent();
  if (counts.size() == 1 && group_names.empty()) {
    contexts.set("count", ContextValue::unsigned_integer(counts.front()));
    if (denominators) {
      contexts.set("denominator", ContextValue::unsigned_integer(denominators->front()));
    }
  } else {
    // Both lists get the same cut, so the first five counts still line up with the first five
    // denominators.
    const bool cut = outcome.failure_count > kContextListItems;
    contexts.set_list("counts", count_items(counts), cut);
    if (denominators) contexts.set_list("denominators", count_items(*denominators), cut);
  }
  return {};
}

// Every record has the same nine entries; an absent column, verification id or failure is written
// as null, so that a reader needn't test whether the entry exists.
ContextMap result_record(std::string_view specification_name, const VerificationOutcome& outcome,
                         std::string_view check, const std::optional<FoundCheck>& found,
                         std::string_view rule, std::optional<std::string_view> id,
                         std::string_view severity, ContextValue failure) {
  ContextMap record;
  record["specification"] = text_value(specification_name);
  record["spec_path"] = text_value(outcome.spec_path);
  record["check"] = text_value(check);
  record["target"] = found ? text_value(found->column->name.text) : ContextValue::null();
  record["rule"] = text_value(rule);
  record["verification_id"] = id ? text_value(*id) : ContextValue::null();
  record["severity"] = text_value(severity);
  record["evaluated_count"] = ContextValue::unsigned_integer(outcome.evaluated_count);
  record["failure"] = std::move(failure);
  return record;
}

Result<void> report_outcome(const Specification& specification, const VerificationOutcome& outcome,
                            VerificationStage stage, std::string_view specification_name,
                            VerificationDiagnostics& out) {
  const AdmittedKind* admitted = admitted_kind(outcome.kind);
  const CatalogueEntry entry = describe_diagnostic_kind(outcome.kind);
  // The stage admits a kind by the name of its catalogue phase, so an output kind in a
  // verification run is refused as unsupported and not passed over.
  if (admitted == nullptr || phase_name(entry.phase) != verification_stage_text(stage)) {
    return std::unexpected(ReportFailure::UnsupportedRequest);
  }
  QUELT_CHECK(entry.rule.has_value(), "every admitted kind is a registered normative check");
  const std::string_view rule = *entry.rule;
  // A failing warning is still checked against the specification, but it adds no diagnostic; it
  // shows only in the verification stage's results.
  const std::string_view severity =
      is_warning_verification(specification, outcome.spec_path) ? "warning" : "error";
  const bool verification_stage = stage == VerificationStage::Verification;
  const std::optional<FoundCheck> found = find_column_check(specification, outcome.spec_path);
  const std::optional<std::string_view> id =
      verification_stage ? verification_id_of(specification, outcome.spec_path) : std::nullopt;

  // A passed check needs no context, so this returns before the consistency tests. It leaves a
  // record with a null failure in the verification stage and nothing in the output stage.
  if (outcome.failure_count == 0) {
    if (!verification_stage) return {};
    QUELT_ASSIGN_OR_RETURN(const std::string_view check, check_word(*admitted, entry.condition));
    out.results.push_back(result_record(specification_name, outcome, check, found, rule, id,
                                        severity, ContextValue::null()));
    return {};
  }

  const DiagnosticKind kind = outcome.kind;
  using K = DiagnosticKind;
  FailureContexts contexts;

  // The names the offending keys are read with.
  std::vector<std::string_view> names;
  std::optional<IntermediateUniqueMatch> unique_match;
  // Which names apply depends on the kind: an intermediate's unique columns, the group columns of
  // a row count, or else the specification's keys. key_maps refuses keys of another width.
  if (kind == K::IntermediateDuplicateRecords) {
    unique_match = find_intermediate_unique(specification, outcome.spec_path);
    if (!unique_match) return inconsistent();
    names = unique_match->columns;
  } else if (kind == K::VerificationRowCountFailed && outcome.group_counts) {
    const DatasetVerification* row_count =
        find_dataset_verification(specification, outcome.spec_path);
    const auto* counted = row_count == nullptr
                              ? nullptr
                              : std::get_if<dataset_verification::RowCount>(&row_count->kind);
    if (counted == nullptr) return inconsistent();
    if (counted->group_by) names = verification_column_names(*counted->group_by);
  } else {
    names = key_column_names(specification);
  }
  ContextList keys;
  // These two cases skip the outcome's own keys and report one empty map, so `keys` still has an
  // item.
  if (kind == K::ValueLevelUnmatched ||
      (kind == K::VerificationRowCountFailed && !outcome.group_counts)) {
    keys.push_back(ContextValue::map({}));
  } else {
    QUELT_ASSIGN_OR_RETURN(keys, key_maps(outcome.offending_keys, names));
  }

  // Only a not-missing check, variant 2, may have a denominator here; row counts carry theirs in
  // `group_denominators`.
  if (outcome.denominator &&
      !(found && found->check->variant() == 2 && is_column_check_kind(kind))) {
    return inconsistent();
  }

  const ContextValue failure_count = ContextValue::unsigned_integer(outcome.failure_count);
  if (kind == K::IntermediateDuplicateRecords) {
    contexts.set("intermediate", text_value(unique_match->intermediate));
    contexts.set("dataset", text_value(unique_match->dataset));
    contexts.set("columns", text_list(names));
    contexts.set("failure_count", failure_count);
  } else if (kind == K::OutputMissingKeyFailed) {
    // The path names the key by position, so `keys[1]` needs at least two declared keys and
    // reports the second one's text.
    const auto position = key_position(outcome.spec_path);
    if (!position || *position >= specification.keys.size()) return inconsistent();
    contexts.set("column", text_value(specification.keys[*position].text));
    contexts.set("missing_count", failure_count);
  } else if (kind == K::OutputDuplicateKeyFailed) {
    contexts.set("duplicate_count", failure_count);
  } else if (kind == K::VerificationUniqueFailed) {
    const DatasetVerification* unique = find_dataset_verification(specification, outcome.spec_path);
    const auto* columns = unique == nullptr
                              ? nullptr
                              : std::get_if<dataset_verification::Unique>(&unique->kind);
    if (columns == nullptr) return inconsistent();
    contexts.set("columns", text_list(verification_column_names(columns->columns)));
    contexts.set("failure_count", failure_count);
  } else if (kind == K::VerificationAllOrNoneFailed || kind == K::VerificationAssertFailed) {
    contexts.set("failure_count", failure_count);
  } else if (kind == K::VerificationRowCountFailed) {
    if (auto done = row_count_context(outcome, names, contexts); !done) return done;
  } else {
    QUELT_CHECK(is_column_check_kind(kind), "every other admitted kind is a column check kind");
    if (auto done = column_check_context(outcome, found, contexts); !done) return done;
  }

  if (id) contexts.set("verification_id", text_value(*id));

  // An outcome that names a codelist must belong to a check that lists it, alone or among several.
  // The failing values then go in whole, and the keys further down stay uncut as well, so that one
  // list isn't shortened without the other.
  if (outcome.codelist) {
    const auto* single =
        found ? std::get_if<column_check::Codelist>(&found->check->parameters) : nullptr;
    const auto* several =
        found ? std::get_if<column_check::Codelists>(&found->check->parameters) : nullptr;
    const bool listed =
        (single != nullptr && single->codelist == *outcome.codelist) ||
        (several != nullptr &&
         std::ranges::find(several->codelists, *outcome.codelist) != several->codelists.end());
    if (!listed) return inconsistent();
    contexts.set("values", scalar_list(outcome.failing_values));
  }

  const bool inventory = outcome.inventory_values.has_value();
  // Inventory values and the inventory kind must come together: either one without the other is
  // inconsistent.
  if (inventory) {
    if (kind != K::SubmissionInventoryFailed || !found ||
        !std::holds_alternative<column_check::Inventory>(found->check->parameters)) {
      return inconsistent();
    }
    const std::vector<OwnedCell>& values = *outcome.inventory_values;
    const bool all_texts = std::ranges::all_of(
        values, [](const OwnedCell& value) { return std::holds_alternative<std::string>(value); });
    // One text value and one key belong to each failure, and neither count may be below the
    // failures: 3 failures need 3 values, 3 keys and both counts at 3 or more.
    if (values.size() != outcome.failure_count || !all_texts ||
        outcome.offending_keys.size() != outcome.failure_count ||
        outcome.evaluated_count < outcome.failure_count ||
        outcome.total_count < outcome.failure_count) {
      return inconsistent();
    }
    ContextList texts;
    for (const OwnedCell& value : values) texts.push_back(cell_context_value(value));
    contexts.set_list("values", std::move(texts), true);
  } else if (kind == K::SubmissionInventoryFailed) {
    return inconsistent();
  }

  // The list is passed by copy because the failure record below stores it whole as
  // `offending_keys`.
  contexts.set_list("keys", keys, !outcome.codelist.has_value());
  if (severity == "error") {
    // The context is copied here, since the failure record below moves it out.
    out.diagnostics.push_back(DiagnosticDraft{outcome.spec_path, contexts.context, kind});
  }
  if (!verification_stage) return {};

  ContextMap failure;
  failure["phase"] = text_value(phase_name(entry.phase));
  failure["condition"] = text_value(entry.condition);
  failure["rule"] = text_value(rule);
  failure["spec_paths"] = ContextValue::list({text_value(outcome.spec_path)});
  failure["context"] = ContextValue::map(std::move(contexts.context));
  failure["severity"] = text_value(severity);
  failure["offending_keys"] = ContextValue::list(std::move(keys));
  failure["log_context"] = ContextValue::map(std::move(contexts.log));
  QUELT_ASSIGN_OR_RETURN(const std::string_view check, check_word(*admitted, entry.condition));
  out.results.push_back(result_record(specification_name, outcome, check, found, rule, id, severity,
                                      ContextValue::map(std::move(failure))));
  return {};
}

bool is_codelist_check(const ColumnCheck& check) {
  return std::holds_alternative<column_check::Codelist>(check.parameters) ||
         std::holds_alternative<column_check::Codelists>(check.parameters);
}

bool check_lists_codelist(const ColumnCheck& check, std::string_view codelist) {
  if (const auto* single = std::get_if<column_check::Codelist>(&check.parameters)) {
    return single->codelist == codelist;
  }
  if (const auto* several = std::get_if<column_check::Codelists>(&check.parameters)) {
    return std::ranges::find(several->codelists, codelist) != several->codelists.end();
  }
  return false;
}

}  // namespace

std::string_view verification_stage_text(VerificationStage stage) {
  // Must match the catalogue's phase names, since report_outcome compares the two as text.
  return stage == VerificationStage::Output ? "output" : "verification";
}

// Exact and case-sensitive, the reverse of verification_stage_text; other text, empty included,
// gives none.
std::optional<VerificationStage> verification_stage_from_text(std::string_view text) {
  if (text == "verification") return VerificationStage::Verification;
  if (text == "output") return VerificationStage::Output;
  return std::nullopt;
}

std::expected<VerificationDiagnostics, VerificationReportFailure> verification_result_diagnostics(
    const Specification& specification, std::span<const VerificationOutcome> outcomes,
    VerificationStage stage, std::string_view specification_name) {
  VerificationDiagnostics out;
  for (const VerificationOutcome& outcome : outcomes) {
    // The first error ends the loop and is returned in place of `out`, so results gathered so far
    // are lost to the caller.
    QUELT_RETURN_IF_ERROR(report_outcome(specification, outcome, stage, specification_name, out));
  }
  return out;
}

std::expected<std::vector<DiagnosticDraft>, VerificationReportFailure> codelist_failure_diagnostics(
    const Specification& specification, std::span<const VerificationOutcome> outcomes) {
  const std::vector<std::string_view> key_names = key_column_names(specification);
  // Keys are turned into maps by name, so an empty list would identify no row and a repeated name
  // would lose a value.
  if (key_names.empty()) return inconsistent();
  const std::set<std::string_view> distinct(key_names.begin(), key_names.end());
  if (distinct.size() != key_names.size()) return inconsistent();

  std::vector<DiagnosticDraft> drafts;
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const VerificationOutcome& outcome : outcomes) {
    const std::optional<FoundCheck> found = find_column_check(specification, outcome.spec_path);
    // Outcomes of other checks are passed over, but a codelist kind or codelist check without the
    // codelist's name is refused, since its failures would otherwise vanish from the drafts.
    if (!outcome.codelist) {
      if (outcome.kind == DiagnosticKind::VerificationCodelistFailed) return inconsistent();
      if (found && is_codelist_check(*found->check)) return inconsistent();
      continue;
    }
    const std::string& codelist = *outcome.codelist;
    if (outcome.kind != DiagnosticKind::VerificationCodelistFailed || !found ||
        !check_lists_codelist(*found->check, codelist)) {
      return inconsistent();
    }
    const std::uint64_t failures = outcome.failure_count;
    // Unlike report_outcome, this demands one failing value for each key, because the draft gives
    // them as the parallel lists `values` and `keys`.
    if (outcome.failing_values.size() != failures || outcome.offending_keys.size() != failures ||
        outcome.evaluated_count < failures || outcome.total_count < failures) {
      return inconsistent();
    }
    // A check may give one outcome for each of its codelists, but not two for the same one. Passed
    // outcomes are recorded too, as this comes before the zero test. The set holds views into
    // `outcomes`, so `codelist` has to stay a reference.
    if (!seen.emplace(outcome.spec_path, codelist).second) return inconsistent();
    if (failures == 0) continue;

    std::optional<std::uint64_t> previous_row;
    for (const OffendingKey& key : outcome.offending_keys) {
      // A row kept apart for a missing key cell still has its codelist
      // checked; its key is reported with that cell null.
      if (key.values.size() != key_names.size()) return inconsistent();
      // Rows count from 0 and must rise strictly: with a total of 10, rows 2, 5, 9 pass, while a
      // second 2 or a row 10 is refused. That also rules out reporting one row twice.
      if (key.row >= outcome.total_count || (previous_row && key.row <= *previous_row)) {
        return inconsistent();
      }
      previous_row = key.row;
    }
    for (const OwnedCell& value : outcome.failing_values) {
      if (std::holds_alternative<Missing>(value)) return inconsistent();
    }
    QUELT_ASSIGN_OR_RETURN(ContextList keys, key_maps(outcome.offending_keys, key_names));
    // This context names the codelist, which report_outcome's does not, so failures of two
    // codelists of one check can be told apart.
    ContextMap context;
    context["column"] = text_value(found->column->name.text);
    context["codelist"] = text_value(codelist);
    context["failure_count"] = ContextValue::unsigned_integer(failures);
    context["keys"] = ContextValue::list(std::move(keys));
    context["values"] = scalar_list(outcome.failing_values);
    drafts.push_back(DiagnosticDraft{outcome.spec_path, std::move(context),
                                     DiagnosticKind::VerificationCodelistFailed});
  }
  return drafts;
}

std::optional<std::string_view> verification_id_of(const Specification& specification,
                                                   std::string_view spec_path) {
  // A matching intermediate check settles the answer even when it has no id; the later lists
  // aren't searched then.
  if (const auto unique = find_intermediate_unique(specification, spec_path)) {
    return unique->verification_id;
  }
  for (const DatasetVerification& verification : specification.verifications) {
    if (verification.id && render_location(specification, verification.location) == spec_path) {
      return verification.id->text;
    }
  }
  for (const ColumnDeclaration& column : specification.columns) {
    for (const ColumnCheck& check : column.checks) {
      if (check.spec_path == spec_path && check.verification_id) return *check.verification_id;
    }
  }
  return std::nullopt;
}

bool is_warning_verification(const Specification& specification, std::string_view spec_path) {
  // Searches in the same order as verification_id_of, and here too a matching intermediate check
  // decides alone. A path found nowhere ends as false, which report_outcome treats as an error.
  if (const auto unique = find_intermediate_unique(specification, spec_path)) {
    return unique->warning;
  }
  for (const DatasetVerification& verification : specification.verifications) {
    if (verification.severity == VerificationSeverity::Warning &&
        render_location(specification, verification.location) == spec_path) {
      return true;
    }
  }
  for (const ColumnDeclaration& column : specification.columns) {
    // A column's warnings are kept as a list of paths, so the path is sought there and the checks
    // themselves aren't read.
    if (std::ranges::find(column.warning_checks, spec_path) != column.warning_checks.end()) {
      return true;
    }
  }
  return false;
}

// The first check whose rendered location equals the path wins. The column names in the match are
// views into the specification, which must outlive it.
std::optional<IntermediateUniqueMatch> find_intermediate_unique(const Specification& specification,
                                                                std::string_view spec_path) {
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    for (const IntermediateUniqueCheck& unique : intermediate.verifications) {
      if (render_location(specification, unique.location) != spec_path) continue;
      // Says what the records were read from: `SELF` for the built dataset, the name of an input,
      // the id of another intermediate or, for other sources, this intermediate's own id.
      // Positions are checked before they index the lists.
      const std::string_view dataset = std::visit(
          [&](const auto& source) -> std::string_view {
            using S = std::decay_t<decltype(source)>;
            if constexpr (std::is_same_v<S, intermediate_source::BuiltDataset>) {
              return "SELF";
            } else if constexpr (std::is_same_v<S, intermediate_source::Input>) {
              QUELT_CHECK(source.position < specification.inputs.size(),
                          "an intermediate reads a declared input");
              return specification.inputs[source.position].name.text;
            } else if constexpr (std::is_same_v<S, intermediate_source::Intermediate>) {
              QUELT_CHECK(source.position < specification.intermediates.size(),
                          "an intermediate reads a declared intermediate");
              return specification.intermediates[source.position].id.text;
            } else {
              // A new source alternative fails to compile here until it gets a branch of its own.
              static_assert(std::is_same_v<S, intermediate_source::Other>);
              return intermediate.id.text;
            }
          },
          intermediate.source);
      std::optional<std::string_view> id;
      if (unique.id) id = unique.id->text;
      return IntermediateUniqueMatch{verification_column_names(unique.columns), intermediate.id.text, dataset,
                                     id, unique.severity == VerificationSeverity::Warning};
    }
  }
  return std::nullopt;
}

}  // namespace quelt
