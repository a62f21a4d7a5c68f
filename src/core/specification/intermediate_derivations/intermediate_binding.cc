#include "core/specification/intermediate_derivations/intermediate_binding.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/internal_error.h"
#include "core/specification/binder/tree_checks.h"
#include "core/specification/name_catalog.h"
#include "core/specification/intermediate_derivations/lookup_filter.h"
#include "core/specification/intermediates/lookup_clauses.h"
#include "core/specification/intermediates/plan_lookups.h"
#include "core/specification/intermediates/reference_checks.h"
#include "core/specification/pairs/pair_lookup.h"

namespace quelt {

namespace {

// The names before the first "." of every read of every derivation: an
// intermediate named there is read by derivations, so its keys may name
// what only the reader supplies.
std::set<std::string_view> derivation_read_prefixes(std::span<const IntermediatePlan> plans) {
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

VariableIntermediate variable_intermediate(const BoundIntermediate& record) {
  VariableIntermediate entry;
  entry.kind = record.kind();
  entry.id = record.id();
  std::vector<VariableIntermediate::Column> columns;
  if (const BoundLookup* lookup = record.as_lookup()) {
    if (lookup->donor != IntermediateDonorKind::SelfRows) entry.donor_source = lookup->input;
    entry.has_derivations = lookup->fields.size() > lookup->donor_field_count;
    entry.donor_field_count = lookup->donor_field_count;
    for (std::uint64_t index = 0; index < lookup->fields.size(); ++index) {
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
  for (std::size_t index = 0; index < bound.size(); ++index) {
    const std::string& id = bound[index].id();
    if ((id == pair.dataset || id == pair.inner_join) && bound[index].is_failed() &&
        explained[index]) {
      return true;
    }
  }
  return false;
}

struct DonorChoice {
  IntermediateDonorKind kind = IntermediateDonorKind::OtherInput;
  std::uint64_t input = 0;
  std::string name;
  std::vector<IntermediateField> fields;
};

}  // namespace

std::expected<BoundIntermediates, PlanError> bind_intermediates(
    const IntermediatePlans& plans, const IntermediateBindingInputs& inputs,
    const IntermediateBindingContext& context, std::vector<FindingCause>& findings) {
  BoundIntermediates result;
  // The declared inputs, then the pair relations registered as bound.
  std::vector<LookupInputSchema> sources(inputs.inputs.begin(), inputs.inputs.end());
  for (std::uint64_t index = 0; index < sources.size(); ++index) {
    if (index == inputs.base_input) continue;
    QualifiedSource qualified{sources[index].name, {}};
    for (const IntermediateField& field : sources[index].fields) {
      qualified.fields.push_back(field.name);
    }
    result.qualified_sources.push_back(std::move(qualified));
  }
  // Whether a failed record is explained by a finding of its own or of the
  // pair relation it reads.
  std::vector<bool> explained;
  std::uint64_t pair_ordinal = 0;
  const std::set<std::string_view> read_prefixes = derivation_read_prefixes(plans.plans);
  // The bound records as variable references read them, kept beside the list.
  std::vector<VariableIntermediate> variables;
  const auto append_record = [&](BoundIntermediate record) {
    variables.push_back(variable_intermediate(record));
    result.bound.push_back(std::move(record));
  };
  const std::uint64_t declared_inputs = inputs.inputs.size();

  for (std::uint64_t plan_position = 0; plan_position < plans.plans.size(); ++plan_position) {
    const IntermediatePlan& plan = plans.plans[plan_position];
    const std::size_t mark = findings.size();

    if (plan.is_pair()) {
      const PairLookupScope scope{
          context.tree,
          context.operations,
          context.declarations,
          PairSideScope{inputs.inputs, inputs.base_input, plans.plans, result.bound},
          declared_inputs,
          context.services};
      std::expected<BoundIntermediate, PlanError> pair =
          bind_pair_lookup(plan, ++pair_ordinal, plan_position, scope, findings);
      if (!pair) return std::unexpected(std::move(pair.error()));
      LookupInputSchema registered{plan.id, pair->fields(), {}, true};
      registered.present.assign(registered.fields.size(), true);
      QualifiedSource qualified{plan.id, {}};
      for (const IntermediateField& field : registered.fields) {
        qualified.fields.push_back(field.name);
      }
      sources.push_back(std::move(registered));
      result.qualified_sources.push_back(std::move(qualified));
      explained.push_back(
          findings.size() > mark ||
          failed_side_explains(*std::get_if<PlannedPair>(&plan.source), result.bound, explained));
      append_record(*std::move(pair));
      continue;
    }

    // Donor.
    DonorChoice donor;
    if (const auto* dataset = std::get_if<PlannedDataset>(&plan.source)) {
      QUELT_CHECK_LT(dataset->position, sources.size(),
                     "an intermediate reads an input registered before it");
      if (dataset->position >= declared_inputs) {
        const std::string& relation = sources[dataset->position].name;
        const auto pair = std::ranges::find_if(
            result.bound, [&](const BoundIntermediate& record) { return record.id() == relation; });
        QUELT_CHECK(pair != result.bound.end(), "a registered pair relation is bound");
        if (pair->is_failed()) {
          explained.push_back(explained[static_cast<std::size_t>(pair - result.bound.begin())]);
          append_record(BoundIntermediate::failed({plan.id, plan.spec_path, {}}));
          continue;
        }
      }
      donor.input = dataset->position;
      donor.kind = dataset->position == inputs.base_input ? IntermediateDonorKind::BaseInput
                                                          : IntermediateDonorKind::OtherInput;
      donor.name = sources[dataset->position].name;
      donor.fields = sources[dataset->position].fields;
    } else if (std::holds_alternative<PlannedSelfRows>(plan.source)) {
      donor.kind = IntermediateDonorKind::SelfRows;
      donor.name = "SELF";
      donor.fields.assign(inputs.declared_columns.begin(), inputs.declared_columns.end());
    } else {
      return std::unexpected(PlanError(plan_error::Internal{}));
    }
    const bool self_donor = donor.kind == IntermediateDonorKind::SelfRows;
    const std::vector<std::uint64_t> no_columns;
    const std::vector<std::uint64_t>* readable_self =
        inputs.readable_self != nullptr ? inputs.readable_self : &no_columns;
    bool failed = false;

    // Derivations.
    std::expected<DerivationBindingResult, PlanError> derived =
        bind_intermediate_derivations(
            IntermediateDerivationContext{plans, context.tree, context.operations,
                                          context.declarations, context.services, context.keys},
            DerivationBindingRequest{plan, donor.name, donor.fields,
                                     self_donor ? readable_self : nullptr, result.bound, sources,
                                     inputs.base_input},
            findings);
    if (!derived) return std::unexpected(std::move(derived.error()));
    std::vector<IntermediateField> fields = derived->fields ? *derived->fields : donor.fields;
    // Nothing computes the derived fields of an intermediate whose
    // derivations bound no plan. Its own reported findings explain that and
    // fail the run; otherwise (an intermediate bound before failed, or its
    // findings are all withheld) it fails here rather than bind fields that
    // nothing computes.
    if (!plan.derivations.empty() && derived->plan == nullptr) {
      const std::span<const FindingCause> own = std::span(findings).subspan(mark);
      const bool reported = !own.empty() && !only_withheld(own);
      if (!reported || std::ranges::any_of(result.bound, &BoundIntermediate::is_failed)) {
        if (own.empty()) findings.push_back(unbound_derivations_finding(plan, result.bound));
        failed = true;
      }
    }
    const bool derivations_read_current =
        derived->plan != nullptr && !derived->plan->current_reads.empty();

    std::vector<DonorField> donor_fields;
    donor_fields.reserve(fields.size());
    for (std::uint64_t index = 0; index < fields.size(); ++index) {
      donor_fields.push_back(
          DonorField{fields[index].name,
                     donor_field_readable(self_donor, readable_self, donor.fields.size(), index),
                     fields[index].type});
    }

    // The typing catalog of the current row.
    std::vector<CatalogName> outputs;
    for (const IntermediateField& column : inputs.declared_columns) {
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
    if (inputs.base_input < sources.size()) add_dataset(sources[inputs.base_input]);
    for (std::uint64_t index = 0; index < sources.size(); ++index) {
      if (index != inputs.base_input) add_dataset(sources[index]);
    }
    std::expected<TypingScope, CatalogErrorKind> catalog = index_key_names(outputs, datasets);
    if (!catalog) return std::unexpected(PlanError(plan_error::Catalog{catalog.error()}));

    const bool lenient = read_prefixes.contains(plan.id);
    const KeyBindingContext keys{context.tree, context.keys, context.operations};
    const LookupClauseContext clauses{plan.id, plan.spec_path, *catalog, lenient, keys};
    const LookupClauseDonor clause_donor{donor.name, self_donor, donor_fields,
                                         self_donor ? nullptr : &sources[donor.input]};

    BoundLookup lookup;
    if (plan.keys) {
      auto bound_keys = check_lookup_keys(*plan.keys, clause_donor, clauses, findings, failed);
      if (!bound_keys) return std::unexpected(std::move(bound_keys.error()));
      lookup.keys = *std::move(bound_keys);
    }
    if (plan.nearest) {
      auto nearest = check_lookup_nearest(*plan.nearest, clause_donor, clauses, findings, failed);
      if (!nearest) return std::unexpected(std::move(nearest.error()));
      lookup.nearest = *std::move(nearest);
    }
    if (plan.filter) {
      const std::string filter_path = plan.spec_path + ".filter";
      if (const auto* violation = std::get_if<ExpressionPolicyViolation>(&plan.filter->compiled)) {
        if (std::holds_alternative<violation::Limit>(*violation)) {
          return std::unexpected(PlanError(plan_error::ExpressionPolicy{*violation}));
        }
        findings.push_back(finding_cause::Lookup{LookupFinding{binder::failed_expression_diagnostic(
            std::get<violation::Invalid>(*violation), filter_path, plan.filter->text,
            plan.filter->place)}});
      } else {
        const auto& predicate =
            std::get<std::shared_ptr<const BoundExpression>>(plan.filter->compiled);
        QUELT_CHECK(predicate != nullptr, "a compiled filter holds its expression");
        const LookupFilterRequest request{plan.id,
                                          filter_path,
                                          donor.name,
                                          self_donor,
                                          donor_fields,
                                          sources,
                                          inputs.base_input,
                                          !keys_read_source_fields(lookup.keys)};
        auto filter = bind_lookup_filter(*predicate, request, findings);
        if (!filter) return std::unexpected(std::move(filter.error()));
        if (*filter) {
          lookup.filter = **std::move(filter);
        } else {
          failed = true;
        }
      }
    }
    lookup.order = check_lookup_order(plan.order, clause_donor, clauses, findings, failed);

    // Readable columns.
    const std::size_t columns_mark = findings.size();
    lookup.readable_columns = resolve_lookup_columns(plan.columns, plan.spec_path, donor.name,
                                                     plan.id, donor_fields, findings);
    if (findings.size() != columns_mark) lookup.readable_columns.reset();

    // Range.
    if (plan.between) {
      std::vector<VariableSource> variable_sources;
      for (const LookupInputSchema& source : sources) {
        VariableSource entry{source.name, {}};
        for (const IntermediateField& field : source.fields) {
          entry.fields.push_back(VariableField{field.name, field.type});
        }
        variable_sources.push_back(std::move(entry));
      }
      const VariableScope scope{*catalog, variable_sources, {}, variables};
      auto range = bind_range_lookup(*plan.between, DonorView{plan.id, donor_fields}, scope,
                                     lenient, findings);
      if (!range) return std::unexpected(std::move(range.error()));
      if (auto* bound_range = std::get_if<BoundRange>(&*range)) {
        // A field of the base input is a field of the record that drives
        // the reading rows, the source numbered 0, as the rows number it.
        if (auto* field = std::get_if<variable_reference::SourceField>(&bound_range->value_reference);
            field != nullptr && field->ordinal == inputs.base_input + 1) {
          field->ordinal = 0;
        }
        lookup.range = std::move(*bound_range);
      }
    }

    // Verifications.
    lookup.verifications = check_lookup_verifications(plan.verifications, clause_donor, clauses,
                                                      plan_position, findings);
    check_verification_correlation(lookup.verifications, plan.id,
                                   lookup.filter && lookup.filter->reads_current,
                                   derivations_read_current, findings);

    // Record and withholding.
    withhold_intermediate_references(std::span(findings).subspan(mark), result.withheld);
    const std::span<const FindingCause> appended = std::span(findings).subspan(mark);
    if (failed) {
      QUELT_CHECK(!appended.empty(), "a failed intermediate is explained by a finding");
      if (only_withheld(appended)) result.withheld.push_back(plan.id);
      explained.push_back(true);
      append_record(BoundIntermediate::failed({plan.id, plan.spec_path, {}}));
      continue;
    }
    lookup.donor = donor.kind;
    lookup.input = donor.input;
    lookup.other_input = donor.input - (donor.input > inputs.base_input ? 1 : 0);
    if (self_donor) lookup.readable_self = *readable_self;
    lookup.id = plan.id;
    lookup.spec_path = plan.spec_path;
    lookup.fields = std::move(fields);
    lookup.donor_field_count = donor.fields.size();
    lookup.derived = derived->plan;
    lookup.derivations_read_current = derivations_read_current;
    if (derived->plan) lookup.derivation_reads = derived->plan->current_reads;
    lookup.absent = plan.absent;
    lookup.require_match = plan.require_match;
    lookup.keep = plan.keep;
    explained.push_back(true);
    append_record(BoundIntermediate::lookup(std::move(lookup)));
  }
  for (std::size_t index = 0; index < result.bound.size(); ++index) {
    if (result.bound[index].is_failed()) {
      QUELT_CHECK(explained[index], "every failed intermediate is explained by a finding");
    }
  }
  return result;
}

}  // namespace quelt
