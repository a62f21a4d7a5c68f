/*
 * Turns each planned intermediate into one bound record, in plan order, so the record at position
 * i belongs to plan i. A pair relation is bound and also added to the sources, where later plans
 * can read it as a donor. A plain intermediate first chooses its donor and binds its derivations,
 * since those settle the field table that the key, nearest, filter, order, column, range and
 * verification steps then read. All steps share one run object holding the sources, the findings
 * and the records bound so far. Problems in the specification are appended as findings and binding
 * goes on, while a PlanError stops the whole run.
 */
#include "core/specification/intermediate_derivations/intermediate_binding.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/specification/binder/tree_checks.h"
#include "core/specification/finding_cause.h"
#include "core/specification/intermediate_derivations/lookup_filter.h"
#include "core/specification/intermediates/lookup_clauses.h"
#include "core/specification/intermediates/plan_lookups.h"
#include "core/specification/intermediates/reference_checks.h"
#include "core/specification/name_catalog.h"
#include "core/specification/pairs/pair_lookup.h"

namespace quelt {

namespace {

// The names before the first "." of every read of every derivation: an
// intermediate named there is read by derivations, so its keys may name
// what only the reader supplies.
std::set<std::string_view> derivation_read_prefixes(std::span<const IntermediatePlan> plans) {
  // The views point into the read strings held by the plans, so the plans must outlive the set. A
  // read "rates.amount" adds "rates"; a read without a dot adds nothing.
  std::set<std::string_view> prefixes;
  for (const IntermediatePlan& plan : plans) {
    for (const IntermediateDerivationEntry& derivation : plan.derivations) {
      for (const std::string& read : derivation.reads) {
        const std::size_t dot = read.find('.');
        if (dot != std::string::npos) prefixes.insert(std::string_view(read).substr(0, dot));
      }
    }
  }
  return prefixes;
}

bool reference_reads_source(const KeyReference& reference) { return reference.field; }

// A kept key that reads a field of a source rather than a current-row column
// makes the filter's type findings follow from the key's.
bool keys_read_source_fields(std::span<const BoundLookupKey> keys) {
  // One key with a field reference is enough, whichever form its binding takes. An expression key
  // whose bound expression is null counts as reading no source field.
  for (const BoundLookupKey& key : keys) {
    if (const auto* expression = std::get_if<key_binding::Expression>(&key.binding)) {
      if (expression->expression &&
          std::ranges::any_of(expression->expression->references, reference_reads_source)) {
        return true;
      }
    } else if (const auto* same = std::get_if<key_binding::SameNameColumn>(&key.binding)) {
      if (same->reference.field) return true;
    } else if (const auto* name = std::get_if<key_binding::NameColumn>(&key.binding)) {
      if (name->reference.field) return true;
    } else if (const auto* padded = std::get_if<key_binding::PaddedKey>(&key.binding)) {
      if (padded->source.field) return true;
    } else if (const auto* reported =
                   std::get_if<key_binding::PaddedKeyWithFinding>(&key.binding)) {
      if (reported->source.field) return true;
    }
  }
  return false;
}

// Flattens a record into the view that range binding passes on in its variable scope. It is taken
// once, when the record is appended, so later changes to the record would not show up here.
VariableIntermediate variable_intermediate(const BoundIntermediate& record) {
  VariableIntermediate entry;
  entry.kind = record.kind();
  entry.id = record.id();
  std::vector<VariableIntermediate::Column> columns;
  if (const BoundLookup* lookup = record.as_lookup()) {
    // An intermediate over the dataset's own rows has no input position, so its donor source stays
    // unset instead of carrying the unused default 0.
    if (lookup->donor != IntermediateDonorKind::SelfRows) entry.donor_source = lookup->input;
    // Derived fields follow the donor's in the list, so a longer list means derivations exist: 5
    // fields with a donor count of 3 leave positions 3 and 4 as derived ones.
    entry.has_derivations = lookup->fields.size() > lookup->donor_field_count;
    entry.donor_field_count = lookup->donor_field_count;
    for (std::uint64_t index = 0; index < lookup->fields.size(); ++index) {
      // Without a readable list every field is visible. A hidden field is still pushed, marked
      // invisible, so that a column's position here equals its position in the lookup's fields.
      const bool visible =
          !lookup->readable_columns ||
          std::ranges::find(*lookup->readable_columns, index) != lookup->readable_columns->end();
      columns.push_back({lookup->fields[index].name, visible, lookup->fields[index].type});
    }
  } else {
    for (const IntermediateField& field : record.fields()) {
      columns.push_back({field.name, true, field.type});
    }
  }
  entry.columns = std::move(columns);
  return entry;
}

// The empty case is excluded by hand because all_of holds for an empty range: having no findings
// is not the same as having only withheld ones, and callers treat the two differently.
bool only_withheld(std::span<const FindingCause> findings) {
  return !findings.empty() && std::ranges::all_of(findings, [](const FindingCause& finding) {
    return std::holds_alternative<finding_cause::Withheld>(finding);
  });
}

// A derived intermediate whose derivations bound no plan although nothing
// was reported: an intermediate it may read failed. Nothing would compute
// its derived fields, so it fails, withheld behind that root failure.
FindingCause unbound_derivations_finding(const IntermediatePlan& plan,
                                         std::span<const BoundIntermediate> bound) {
  // The first failed record in binding order is taken as the root, which makes the named cause the
  // same on every run. The caller must be sure that a failed record exists, or the check below
  // fires.
  const auto failed = std::ranges::find_if(bound, &BoundIntermediate::is_failed);
  QUELT_CHECK(failed != bound.end(), "derivations bind no plan only after a failure");
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::IntermediateDerivationDependency,
                                                 plan.spec_path + ".derivations");
  diagnostic.with("identifier", JsonValue::string(failed->id()));
  diagnostic.with("intermediate", JsonValue::string(plan.id));
  diagnostic.with("read", JsonValue::string(failed->id()));
  return withheld_finding(finding_cause::Lookup{LookupFinding{std::move(diagnostic)}});
}

// A pair relation that reported nothing fails only over a side that failed
// with findings of its own.
bool failed_side_explains(const PlannedPair& pair, std::span<const BoundIntermediate> bound,
                          const std::vector<bool>& explained) {
  // Reads `explained` at the same index as `bound`, so the two lists must have equal length. The
  // relation being bound is not in either list yet, so only records bound before it can explain
  // it.
  for (std::size_t index = 0; index < bound.size(); ++index) {
    const std::string& id = bound[index].id();
    if ((id == pair.dataset || id == pair.inner_join) && bound[index].is_failed() &&
        explained[index]) {
      return true;
    }
  }
  return false;
}

QualifiedSource qualified_source_of(const LookupInputSchema& source) {
  QualifiedSource qualified{source.name, {}};
  for (const IntermediateField& field : source.fields) qualified.fields.push_back(field.name);
  return qualified;
}

// What an intermediate reads its rows from. For SELF, `input` keeps its default 0, which is also a
// real input position, so look at `kind` before using it. When `failed_relation` is set, the other
// members are left at their defaults.
struct DonorChoice {
  IntermediateDonorKind kind = IntermediateDonorKind::OtherInput;
  std::uint64_t input = 0;
  std::string name;
  std::vector<IntermediateField> fields;
  // Set when the donor is a pair relation that failed, at its place among
  // the bound records: the intermediate fails with it.
  std::optional<std::size_t> failed_relation;
};

// What the binding of the intermediates carries from one plan to the next.
struct IntermediateBindingRun {
  const IntermediatePlans& plans;
  const IntermediateBindingInputs& inputs;
  const IntermediateBindingContext& context;
  std::vector<FindingCause>& findings;
  // Its bound list, `explained` and `variables` are parallel: index i means the same intermediate
  // in all three. Append only through append_record to keep them in step.
  BoundIntermediates result{};
  // The declared inputs, then the pair relations registered as bound.
  std::vector<LookupInputSchema> sources;
  // Whether a failed record is explained by a finding of its own or of the
  // pair relation it reads.
  std::vector<bool> explained{};
  // Counts the pair relations only, so it differs from the plan position as soon as a plain
  // intermediate comes before a pair.
  std::uint64_t pair_ordinal = 0;
  std::set<std::string_view> read_prefixes;
  // The bound records as variable references read them, kept beside the list.
  std::vector<VariableIntermediate> variables{};
  // What an intermediate over SELF may read when nothing is declared.
  const std::vector<std::uint64_t> no_readable_self{};

  // The variable view is built before the record is moved into the list, since the moved-from
  // record could no longer supply its fields.
  void append_record(BoundIntermediate record, bool record_explained) {
    explained.push_back(record_explained);
    variables.push_back(variable_intermediate(record));
    result.bound.push_back(std::move(record));
  }
  // A new source takes the next free position: with 2 declared inputs, the first pair relation
  // becomes source 2 and the second source 3. The qualified name is copied out before the source
  // is moved. Adding a source may reallocate the list, so pointers into it must not be held across
  // this call.
  void register_source(LookupInputSchema source) {
    result.qualified_sources.push_back(qualified_source_of(source));
    sources.push_back(std::move(source));
  }
};

// Binds a pair relation and registers it as a source even when the record failed. Skipping a
// failed one would shift the positions of all pair relations after it, and plans name their
// datasets by position.
std::expected<void, PlanError> bind_pair_intermediate(IntermediateBindingRun& run,
                                                      const IntermediatePlan& plan,
                                                      std::uint64_t plan_position) {
  const std::size_t mark = run.findings.size();
  const IntermediateBindingContext& context = run.context;
  const PairLookupScope scope{
      context.tree,
      context.operations,
      context.declarations,
      PairSideScope{run.inputs.inputs, run.inputs.base_input, run.plans.plans, run.result.bound},
      run.inputs.inputs.size(),
      context.services};
  // The ordinal is incremented before use, so the first pair relation is number 1.
  std::expected<BoundIntermediate, PlanError> pair =
      bind_pair_lookup(plan, ++run.pair_ordinal, plan_position, scope, run.findings);
  if (!pair) return std::unexpected(std::move(pair.error()));
  // The fields are read from the record while it is still whole; it is moved into the bound list
  // only at the end. Every field of a pair relation is marked as present.
  LookupInputSchema registered{plan.id, pair->fields(), {}, true};
  registered.present.assign(registered.fields.size(), true);
  run.register_source(std::move(registered));
  // Must be worked out before the append, while the findings since `mark` are this relation's own.
  // The flag is checked at the end only for records that failed, so a false value on a good record
  // has no effect.
  const bool explained =
      run.findings.size() > mark || failed_side_explains(*std::get_if<PlannedPair>(&plan.source),
                                                         run.result.bound, run.explained);
  run.append_record(*std::move(pair), explained);
  return {};
}

// Resolves the source a plan names into its kind, name and fields. A position beyond the sources
// registered so far trips a check, so a plan can read a pair relation only if that relation comes
// earlier in plan order.
std::expected<DonorChoice, PlanError> choose_donor(const IntermediateBindingRun& run,
                                                   const IntermediatePlan& plan) {
  DonorChoice donor;
  if (const auto* dataset = std::get_if<PlannedDataset>(&plan.source)) {
    QUELT_CHECK_LT(dataset->position, run.sources.size(),
                   "an intermediate reads an input registered before it");
    const LookupInputSchema& source = run.sources[dataset->position];
    // Positions from the number of declared inputs upwards are pair relations: with 2 inputs,
    // position 1 is declared and position 2 is the first relation. The relation's record is found
    // by id, because its source was registered under the plan's id.
    if (dataset->position >= run.inputs.inputs.size()) {
      const auto pair = std::ranges::find_if(
          run.result.bound,
          [&](const BoundIntermediate& record) { return record.id() == source.name; });
      QUELT_CHECK(pair != run.result.bound.end(), "a registered pair relation is bound");
      if (pair->is_failed()) {
        // Returned as an index rather than an error, so that the reader can inherit the relation's
        // `explained` flag and binding can go on with the next plan.
        donor.failed_relation = static_cast<std::size_t>(pair - run.result.bound.begin());
        return donor;
      }
    }
    donor.input = dataset->position;
    donor.kind = dataset->position == run.inputs.base_input ? IntermediateDonorKind::BaseInput
                                                            : IntermediateDonorKind::OtherInput;
    donor.name = source.name;
    donor.fields = source.fields;
    return donor;
  }
  if (std::holds_alternative<PlannedSelfRows>(plan.source)) {
    donor.kind = IntermediateDonorKind::SelfRows;
    donor.name = "SELF";
    donor.fields.assign(run.inputs.declared_columns.begin(), run.inputs.declared_columns.end());
    return donor;
  }
  // A plan that is neither a dataset nor SELF has no donor here; pair plans are sent to their own
  // binding function before this point.
  return std::unexpected(PlanError(plan_error::Internal{}));
}

// What the steps of one lookup intermediate's binding share.
struct LookupBinding {
  const IntermediatePlan& plan;
  std::uint64_t plan_position = 0;
  // The findings before this intermediate's.
  std::size_t mark = 0;
  DonorChoice donor;
  bool self_donor = false;
  const std::vector<std::uint64_t>* readable_self = nullptr;
  // The donor's fields, then the derived ones; each as the clauses read it.
  std::vector<IntermediateField> fields{};
  std::vector<DonorField> donor_fields{};
  std::shared_ptr<const DerivedIntermediatePlan> derived{};
  bool failed = false;

  // A missing derivation plan counts as reading nothing from the current row, so callers need no
  // null check of their own.
  bool derivations_read_current() const {
    return derived != nullptr && !derived->current_reads.empty();
  }
};

// Has to run before the clauses, because it fills `fields` and `donor_fields`. Only the records
// bound so far are handed over, so derivations see earlier intermediates and not later ones.
std::expected<void, PlanError> bind_lookup_derivations(IntermediateBindingRun& run,
                                                       LookupBinding& binding) {
  const IntermediatePlan& plan = binding.plan;
  const IntermediateBindingContext& context = run.context;
  std::expected<DerivationBindingResult, PlanError> derived = bind_intermediate_derivations(
      IntermediateDerivationContext{run.plans, context.tree, context.operations,
                                    context.declarations, context.services, context.keys},
      DerivationBindingRequest{plan, binding.donor.name, binding.donor.fields,
                               binding.self_donor ? binding.readable_self : nullptr,
                               run.result.bound, run.sources, run.inputs.base_input},
      run.findings);
  if (!derived) return std::unexpected(std::move(derived.error()));
  // Without a derived field table the donor's fields stand alone, so the later steps always have a
  // table to read.
  binding.fields = derived->fields ? *derived->fields : binding.donor.fields;
  binding.derived = derived->plan;
  // Nothing computes the derived fields of an intermediate whose
  // derivations bound no plan. Its own reported findings explain that and
  // fail the run; otherwise (an intermediate bound before failed, or its
  // findings are all withheld) it fails here rather than bind fields that
  // nothing computes.
  if (!plan.derivations.empty() && binding.derived == nullptr) {
    // This span covers the findings since this intermediate began. The push below may reallocate
    // the vector, so the span must not be read after it.
    const std::span<const FindingCause> own = std::span(run.findings).subspan(binding.mark);
    const bool reported = !own.empty() && !only_withheld(own);
    // With no findings, one is added and the intermediate fails. With only withheld ones it fails
    // on those alone. With a reported one it fails only if some earlier intermediate has failed
    // too; otherwise it goes on binding with no derivation plan.
    if (!reported || std::ranges::any_of(run.result.bound, &BoundIntermediate::is_failed)) {
      if (own.empty()) run.findings.push_back(unbound_derivations_finding(plan, run.result.bound));
      binding.failed = true;
    }
  }
  binding.donor_fields.reserve(binding.fields.size());
  // The index runs over donor and derived fields alike. The donor's own field count is passed
  // along so that readability can be decided for both parts: with 3 donor fields, index 3 is the
  // first derived one.
  for (std::uint64_t index = 0; index < binding.fields.size(); ++index) {
    binding.donor_fields.push_back(
        DonorField{binding.fields[index].name,
                   donor_field_readable(binding.self_donor, binding.readable_self,
                                        binding.donor.fields.size(), index),
                   binding.fields[index].type});
  }
  return {};
}

// The typing catalog of the current row: the declared columns, then the base
// input's fields and every other source's.
std::expected<TypingScope, PlanError> current_row_catalog(const IntermediateBindingRun& run) {
  std::vector<CatalogName> outputs;
  for (const IntermediateField& column : run.inputs.declared_columns) {
    outputs.push_back(CatalogName{column.name, column.type});
  }
  std::vector<CatalogDataset> datasets;
  const auto add_dataset = [&](const LookupInputSchema& source) {
    CatalogDataset dataset{source.name, {}};
    for (const IntermediateField& field : source.fields) {
      dataset.fields.push_back(CatalogName{field.name, field.type});
    }
    datasets.push_back(std::move(dataset));
  };
  const std::uint64_t base_input = run.inputs.base_input;
  // The base input goes in first and is then skipped in the loop: with base 1 of 3 sources the
  // order is 1, 0, 2. A base position outside the list adds nothing here, and the rest keep their
  // order.
  if (base_input < run.sources.size()) add_dataset(run.sources[base_input]);
  for (std::uint64_t index = 0; index < run.sources.size(); ++index) {
    if (index != base_input) add_dataset(run.sources[index]);
  }
  std::expected<TypingScope, CatalogErrorKind> catalog = index_key_names(outputs, datasets);
  if (!catalog) return std::unexpected(PlanError(plan_error::Catalog{catalog.error()}));
  return *std::move(catalog);
}

// Call only when the plan has a filter, and after the keys are bound, because the request asks
// whether the kept keys read source fields.
std::expected<void, PlanError> bind_lookup_filter_clause(IntermediateBindingRun& run,
                                                         LookupBinding& binding,
                                                         BoundLookup& lookup) {
  const IntermediatePlan& plan = binding.plan;
  const std::string filter_path = plan.spec_path + ".filter";
  if (const auto* violation = std::get_if<ExpressionPolicyViolation>(&plan.filter->compiled)) {
    // Exceeding an expression limit ends the whole binding with an error, whereas an invalid
    // expression is reported as a finding on the filter's path and the other clauses are still
    // bound.
    if (std::holds_alternative<violation::Limit>(*violation)) {
      return std::unexpected(PlanError(plan_error::ExpressionPolicy{*violation}));
    }
    run.findings.push_back(finding_cause::Lookup{LookupFinding{
        binder::failed_expression_diagnostic(std::get<violation::Invalid>(*violation), filter_path,
                                             plan.filter->text, plan.filter->place)}});
    return {};
  }
  const auto& predicate = std::get<std::shared_ptr<const BoundExpression>>(plan.filter->compiled);
  QUELT_CHECK(predicate != nullptr, "a compiled filter holds its expression");
  const LookupFilterRequest request{plan.id,
                                    filter_path,
                                    binding.donor.name,
                                    binding.self_donor,
                                    binding.donor_fields,
                                    run.sources,
                                    run.inputs.base_input,
                                    !keys_read_source_fields(lookup.keys)};
  auto filter = bind_lookup_filter(*predicate, request, run.findings);
  if (!filter) return std::unexpected(std::move(filter.error()));
  // An empty result means the filter could not be bound although no plan error occurred, so the
  // intermediate fails instead of selecting rows without its filter.
  if (*filter) {
    lookup.filter = **std::move(filter);
  } else {
    binding.failed = true;
  }
  return {};
}

// The keys, the nearest match, the filter and the order.
std::expected<void, PlanError> bind_lookup_clauses(IntermediateBindingRun& run,
                                                   LookupBinding& binding,
                                                   const LookupClauseContext& clauses,
                                                   BoundLookup& lookup) {
  const IntermediatePlan& plan = binding.plan;
  // For a declared input or pair relation this holds a pointer into the run's sources, so no
  // source may be registered while the clauses are being bound. SELF has no entry there and passes
  // null.
  const LookupClauseDonor clause_donor{
      binding.donor.name, binding.self_donor, binding.donor_fields,
      binding.self_donor ? nullptr : &run.sources[binding.donor.input]};
  if (plan.keys) {
    auto bound_keys =
        check_lookup_keys(*plan.keys, clause_donor, clauses, run.findings, binding.failed);
    if (!bound_keys) return std::unexpected(std::move(bound_keys.error()));
    // Stored before the filter is bound, which reads them from the lookup.
    lookup.keys = *std::move(bound_keys);
  }
  if (plan.nearest) {
    auto nearest =
        check_lookup_nearest(*plan.nearest, clause_donor, clauses, run.findings, binding.failed);
    if (!nearest) return std::unexpected(std::move(nearest.error()));
    lookup.nearest = *std::move(nearest);
  }
  // A plan error from the filter leaves the function at once, before the order is checked.
  if (plan.filter) QUELT_RETURN_IF_ERROR(bind_lookup_filter_clause(run, binding, lookup));
  lookup.order =
      check_lookup_order(plan.order, clause_donor, clauses, run.findings, binding.failed);
  return {};
}

// The sources are listed in run order, so a source's ordinal follows from its position. `lenient`
// is true for an intermediate whose id some derivation reads.
std::expected<void, PlanError> bind_lookup_between(IntermediateBindingRun& run,
                                                   const LookupBinding& binding,
                                                   const TypingScope& catalog, bool lenient,
                                                   BoundLookup& lookup) {
  const IntermediatePlan& plan = binding.plan;
  std::vector<VariableSource> variable_sources;
  for (const LookupInputSchema& source : run.sources) {
    VariableSource entry{source.name, {}};
    for (const IntermediateField& field : source.fields) {
      entry.fields.push_back(VariableField{field.name, field.type});
    }
    variable_sources.push_back(std::move(entry));
  }
  const VariableScope scope{catalog, variable_sources, {}, run.variables};
  auto range = bind_range_lookup(*plan.between, DonorView{plan.id, binding.donor_fields}, scope,
                                 lenient, run.findings);
  if (!range) return std::unexpected(std::move(range.error()));
  // Any other outcome is no error: the range stays unset and the findings passed to the call are
  // kept.
  if (auto* bound_range = std::get_if<BoundRange>(&*range)) {
    // A field of the base input is a field of the record that drives the
    // reading rows, the source numbered 0, as the rows number it.
    if (auto* field = std::get_if<variable_reference::SourceField>(&bound_range->value_reference);
        field != nullptr && field->ordinal == run.inputs.base_input + 1) {
      // Source ordinals are position plus 1. With base input 1, ordinal 2 is rewritten to 0, while
      // ordinal 1, the source at position 0, stays as it is.
      field->ordinal = 0;
    }
    lookup.range = std::move(*bound_range);
  }
  return {};
}

// Appends the lookup, or its failed form; what the intermediate's findings
// reference is withheld where they are.
void record_lookup(IntermediateBindingRun& run, LookupBinding& binding, BoundLookup lookup) {
  const IntermediatePlan& plan = binding.plan;
  // Runs before the findings are classified below, since it can turn findings about already
  // withheld names into withheld ones, and that changes the answer of only_withheld.
  withhold_intermediate_references(std::span(run.findings).subspan(binding.mark),
                                   run.result.withheld);
  const std::span<const FindingCause> appended = std::span(run.findings).subspan(binding.mark);
  if (binding.failed) {
    QUELT_CHECK(!appended.empty(), "a failed intermediate is explained by a finding");
    // When nothing was really reported, the id itself joins the withheld names. Findings of later
    // intermediates that refer to it can then be withheld as well, so one root failure does not
    // repeat down a chain.
    if (only_withheld(appended)) run.result.withheld.push_back(plan.id);
    run.append_record(BoundIntermediate::failed({plan.id, plan.spec_path, {}}), true);
    return;
  }
  const DonorChoice& donor = binding.donor;
  lookup.donor = donor.kind;
  lookup.input = donor.input;
  // The position among the inputs with the base input left out. With base input 1, input 0 stays 0
  // and input 2 becomes 1. It is meaningful only when the donor is another input.
  lookup.other_input = donor.input - (donor.input > run.inputs.base_input ? 1 : 0);
  if (binding.self_donor) lookup.readable_self = *binding.readable_self;
  lookup.id = plan.id;
  lookup.spec_path = plan.spec_path;
  lookup.fields = std::move(binding.fields);
  // Counted from the donor's own list, not from the table moved just above, which holds the
  // derived fields too. The count marks where derived fields begin.
  lookup.donor_field_count = donor.fields.size();
  lookup.derived = binding.derived;
  lookup.derivations_read_current = binding.derivations_read_current();
  if (binding.derived) lookup.derivation_reads = binding.derived->current_reads;
  lookup.absent = plan.absent;
  lookup.require_match = plan.require_match;
  lookup.keep = plan.keep;
  run.append_record(BoundIntermediate::lookup(std::move(lookup)), true);
}

// Binds one plain intermediate from donor to record. Most problems only add findings or raise the
// failed flag, so the later steps still run and can report their own findings in the same pass.
std::expected<void, PlanError> bind_lookup_intermediate(IntermediateBindingRun& run,
                                                        const IntermediatePlan& plan,
                                                        std::uint64_t plan_position) {
  const std::size_t mark = run.findings.size();
  QUELT_ASSIGN_OR_RETURN(DonorChoice donor, choose_donor(run, plan));
  if (donor.failed_relation) {
    // The intermediate adds no finding of its own and takes over the relation's flag, so the final
    // check holds as long as the relation's failure was explained.
    const bool explained = run.explained[*donor.failed_relation];
    run.append_record(BoundIntermediate::failed({plan.id, plan.spec_path, {}}), explained);
    return {};
  }
  // Kept in a local because the donor is moved into the binding below and its kind is needed both
  // there and later on.
  const bool self_donor = donor.kind == IntermediateDonorKind::SelfRows;
  LookupBinding binding{.plan = plan,
                        .plan_position = plan_position,
                        .mark = mark,
                        .donor = std::move(donor),
                        .self_donor = self_donor,
                        .readable_self = run.inputs.readable_self != nullptr
                                             ? run.inputs.readable_self
                                             : &run.no_readable_self};
  QUELT_RETURN_IF_ERROR(bind_lookup_derivations(run, binding));
  QUELT_ASSIGN_OR_RETURN(const TypingScope catalog, current_row_catalog(run));

  // An intermediate that derivations read may have keys or a range naming values that only the
  // reader supplies, so its names are resolved leniently.
  const bool lenient = run.read_prefixes.contains(plan.id);
  const KeyBindingContext keys{run.context.tree, run.context.keys, run.context.operations};
  const LookupClauseContext clauses{plan.id, plan.spec_path, catalog, lenient, keys};
  BoundLookup lookup;
  QUELT_RETURN_IF_ERROR(bind_lookup_clauses(run, binding, clauses, lookup));

  const std::size_t columns_mark = run.findings.size();
  lookup.readable_columns = resolve_lookup_columns(plan.columns, plan.spec_path, binding.donor.name,
                                                   plan.id, binding.donor_fields, run.findings);
  // Any finding from the column list discards the resolved list. An absent list makes every field
  // visible, so one bad column name does not cause further findings about fields it would have
  // hidden.
  if (run.findings.size() != columns_mark) lookup.readable_columns.reset();

  if (plan.between)
    QUELT_RETURN_IF_ERROR(bind_lookup_between(run, binding, catalog, lenient, lookup));

  const LookupClauseDonor clause_donor{binding.donor.name, self_donor, binding.donor_fields,
                                       self_donor ? nullptr : &run.sources[binding.donor.input]};
  lookup.verifications = check_lookup_verifications(plan.verifications, clause_donor, clauses,
                                                    plan_position, run.findings);
  // Comes after the filter and the derivations, because it needs to know whether either of them
  // reads the current row. A lookup without a filter passes false.
  check_verification_correlation(lookup.verifications, plan.id,
                                 lookup.filter && lookup.filter->reads_current,
                                 binding.derivations_read_current(), run.findings);
  // Kept last so that the findings of every step above, verifications included, fall in the range
  // that is checked for withholding.
  record_lookup(run, binding, std::move(lookup));
  return {};
}

}  // namespace

// The returned error is for failures that stop binding. Faults in the specification come back
// through `findings`, next to a result that may hold failed records, so callers must look at both.
// The plans and inputs are held by reference for the whole call.
std::expected<BoundIntermediates, PlanError> bind_intermediates(
    const IntermediatePlans& plans, const IntermediateBindingInputs& inputs,
    const IntermediateBindingContext& context, std::vector<FindingCause>& findings) {
  IntermediateBindingRun run{.plans = plans,
                             .inputs = inputs,
                             .context = context,
                             .findings = findings,
                             .sources = {inputs.inputs.begin(), inputs.inputs.end()},
                             .read_prefixes = derivation_read_prefixes(plans.plans)};
  for (std::uint64_t index = 0; index < run.sources.size(); ++index) {
    // The base input gets no qualified source entry. Pair relations add theirs later, as they are
    // registered.
    if (index == inputs.base_input) continue;
    run.result.qualified_sources.push_back(qualified_source_of(run.sources[index]));
  }
  for (std::uint64_t plan_position = 0; plan_position < plans.plans.size(); ++plan_position) {
    const IntermediatePlan& plan = plans.plans[plan_position];
    std::expected<void, PlanError> bound = plan.is_pair()
                                               ? bind_pair_intermediate(run, plan, plan_position)
                                               : bind_lookup_intermediate(run, plan, plan_position);
    // Gives up all records bound so far; the findings already appended stay with the caller.
    if (!bound) return std::unexpected(std::move(bound.error()));
  }
  for (std::size_t index = 0; index < run.result.bound.size(); ++index) {
    if (run.result.bound[index].is_failed()) {
      // Guards the promise that no intermediate fails silently: each failed record must trace back
      // to a finding of its own or of the relation it reads.
      QUELT_CHECK(run.explained[index], "every failed intermediate is explained by a finding");
    }
  }
  // The result is a member of a local, which a plain return would copy, so it is moved explicitly.
  return std::move(run.result);
}

}  // namespace quelt
