#include "core/specification/intermediate_derivations/derivation_binding.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "core/expression/typing_scope.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/specification/binder/derivation_binder.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification/intermediate_derivations/derivation_scope.h"
#include "core/specification/intermediates/plan_lookups.h"
#include "core/specification/name_catalog.h"
#include "core/specification/pairs/pair_catalog.h"
#include "core/specification/value_kind_inference.h"
#include "core/value/value_kinds.h"

namespace quelt {

namespace {

constexpr std::uint8_t kUnknownCode = 5;

std::unexpected<PlanError> derivation_internal_error() {
  return std::unexpected(PlanError(plan_error::Internal{}));
}

std::string internal_name(std::string_view word, std::uint64_t index) {
  std::string name(word);
  name += std::to_string(index);
  return name;
}

ValueKinds code_kinds(std::uint8_t code) {
  return value_kinds_of_column_type(code, UnresolvedKinds::Any);
}

std::optional<ColumnType> code_type(std::uint8_t code) {
  if (code > static_cast<std::uint8_t>(ColumnType::DateTime)) return std::nullopt;
  return static_cast<ColumnType>(code);
}

std::optional<std::uint64_t> input_named(std::span<const LookupInputSchema> inputs,
                                         std::string_view name) {
  for (std::uint64_t index = 0; index < inputs.size(); ++index) {
    if (inputs[index].name == name) return index;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> field_named(std::span<const IntermediateField> fields,
                                         std::string_view name) {
  for (std::uint64_t index = 0; index < fields.size(); ++index) {
    if (fields[index].name == name) return index;
  }
  return std::nullopt;
}

// The kinds of the names a derivation reads in the first pass: a field of
// the table so far (bare, or behind the donor's name), a field of an
// intermediate bound before, a field of an input; every kind otherwise.
class FirstPassKinds final : public KindResolver {
 public:
  FirstPassKinds(const IntermediateDerivationContext& context,
                 const DerivationBindingRequest& request,
                 const std::vector<IntermediateField>& table,
                 const std::vector<ValueKinds>& derived_kinds)
      : context_(context), request_(request), table_(table), derived_kinds_(derived_kinds) {}

  ValueKinds reference_kinds(const KindReference& reference) override {
    const std::string_view name = reference.name;
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return table_kinds(name);
    const std::string_view prefix = name.substr(0, dot);
    const std::string_view rest = name.substr(dot + 1);
    if (prefix == request_.donor_name) return table_kinds(rest);
    if (const std::optional<SourcePrefix> source =
            resolve_source_prefix(context_.plans.plans, name)) {
      if (source->position >= request_.bound.size()) return ValueKinds::all();
      const BoundLookup* lookup = request_.bound[source->position].as_lookup();
      if (lookup == nullptr) return ValueKinds::all();
      const std::optional<std::uint64_t> field = field_named(lookup->fields, rest);
      if (!field || !readable(*lookup, *field)) return ValueKinds::all();
      return code_kinds(lookup->fields[*field].type);
    }
    if (const std::optional<std::uint64_t> input = input_named(request_.inputs, prefix)) {
      const std::optional<std::uint64_t> field = field_named(request_.inputs[*input].fields, rest);
      if (field) return code_kinds(request_.inputs[*input].fields[*field].type);
    }
    return ValueKinds::all();
  }
  ValueKinds node_kinds(AstNodeId) override { return ValueKinds::all(); }

 private:
  ValueKinds table_kinds(std::string_view name) const {
    const std::optional<std::uint64_t> field = field_named(table_, name);
    if (!field) return ValueKinds::all();
    const std::size_t donor = request_.donor_fields.size();
    if (*field < donor) return code_kinds(table_[*field].type);
    return derived_kinds_[*field - donor];
  }
  static bool readable(const BoundLookup& lookup, std::uint64_t field) {
    if (lookup.donor == IntermediateDonorKind::SelfRows && field < lookup.donor_field_count &&
        std::ranges::find(lookup.readable_self, field) == lookup.readable_self.end()) {
      return false;
    }
    return !lookup.readable_columns ||
           std::ranges::find(*lookup.readable_columns, field) != lookup.readable_columns->end();
  }

  const IntermediateDerivationContext& context_;
  const DerivationBindingRequest& request_;
  const std::vector<IntermediateField>& table_;
  const std::vector<ValueKinds>& derived_kinds_;
};

bool names_unique(std::span<const IntermediateField> fields) {
  std::vector<std::string_view> names;
  names.reserve(fields.size());
  for (const IntermediateField& field : fields) names.push_back(field.name);
  std::ranges::sort(names);
  return std::ranges::adjacent_find(names) == names.end() &&
         std::ranges::none_of(names, &std::string_view::empty);
}

Diagnostic derivation_diagnostic(DiagnosticKind kind, std::string_view path,
                                 std::string_view intermediate) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  add_context_text(diagnostic, "intermediate", intermediate);
  return diagnostic;
}

// What the derivations of one derived intermediate record for a read their
// scope does not admit: a read of a refused intermediate names what its
// selection lacks; any other is an unknown reference, or one read too early
// when its prefix names an intermediate.
class DerivationReadFindings final : public binder::UnadmittedReadFindings {
 public:
  DerivationReadFindings(const IntermediatePlans& plans, std::string_view intermediate,
                         const std::map<std::uint64_t, DerivationRefusal>& refusals)
      : plans_(plans), intermediate_(intermediate), refusals_(refusals) {}

  FindingCause finding_for(FindingCause /*recorded*/,
                           const binder::UnadmittedRead& read) const override {
    const std::string_view name = read.name;
    const std::optional<SourcePrefix> source = resolve_source_prefix(plans_.plans, name);
    if (source) {
      if (const auto refused = refusals_.find(source->position); refused != refusals_.end()) {
        Diagnostic diagnostic = derivation_diagnostic(
            DiagnosticKind::IntermediateDerivationDependency, read.path, intermediate_);
        add_context_text(diagnostic, "identifier", refused->second.name);
        add_context_text(diagnostic, "read", name.substr(0, name.find('.')));
        FindingCause finding = finding_cause::Lookup{LookupFinding{std::move(diagnostic)}};
        return refused->second.reported ? std::move(finding)
                                        : withheld_finding(std::move(finding));
      }
    }
    Diagnostic diagnostic =
        derivation_diagnostic(source ? DiagnosticKind::IntermediateDerivationWindowReference
                                     : DiagnosticKind::IntermediateDerivationReference,
                              read.path, intermediate_);
    add_context_text(diagnostic, "identifier", name);
    return finding_cause::Lookup{LookupFinding{std::move(diagnostic)}};
  }

 private:
  const IntermediatePlans& plans_;
  std::string_view intermediate_;
  const std::map<std::uint64_t, DerivationRefusal>& refusals_;
};

}  // namespace

std::string current_read_column_name(std::uint64_t index) {
  return internal_name(std::string_view("\0current", 8), index);
}

std::string slot_column_name(std::uint64_t index) {
  return internal_name(std::string_view("\0slot", 5), index);
}

std::expected<DerivationBindingResult, PlanError> bind_intermediate_derivations(
    const IntermediateDerivationContext& context, const DerivationBindingRequest& request,
    std::vector<FindingCause>& findings) {
  const IntermediatePlan& plan = request.plan;
  DerivationBindingResult result;
  if (plan.derivations.empty()) return result;
  const auto declaration = std::ranges::find_if(
      context.declarations,
      [&](const IntermediateDeclaration& entry) { return entry.id.text == plan.id; });
  if (declaration == context.declarations.end()) return derivation_internal_error();
  ScopeResolution origin;
  origin.word = static_cast<std::uint64_t>(declaration - context.declarations.begin());
  const std::size_t mark = findings.size();
  const std::size_t donor_count = request.donor_fields.size();
  const std::optional<std::uint64_t> donor_input = input_named(request.inputs, request.donor_name);

  // First pass: the field table, with the kinds each derivation adds.
  std::vector<IntermediateField> table(request.donor_fields.begin(), request.donor_fields.end());
  std::vector<ValueKinds> derived_kinds;
  std::vector<ValueKinds> inferred;
  FirstPassKinds kinds(context, request, table, derived_kinds);
  for (const IntermediateDerivationEntry& derivation : plan.derivations) {
    inferred.push_back(
        infer_expression_kinds(context.tree, derivation.node, origin, kinds, context.operations));
    const std::optional<ColumnType> declared = column_type_of(derivation.type);
    const ValueKinds effective = declared ? value_kinds_of(*declared) : inferred.back();
    if (field_named(table, derivation.name)) {
      Diagnostic diagnostic = derivation_diagnostic(DiagnosticKind::IntermediateDerivationDuplicate,
                                                    derivation.path, plan.id);
      add_context_text(diagnostic, "identifier",
                       std::string(request.donor_name) + "." + derivation.name);
      add_context_text(diagnostic, "derivation", derivation.name);
      FindingCause finding = finding_cause::Lookup{LookupFinding{std::move(diagnostic)}};
      // A field the donor's schema does not declare present is only
      // reported where it is read.
      const bool declared_present =
          !donor_input || input_field_present(request.inputs[*donor_input], derivation.name);
      findings.push_back(declared_present ? std::move(finding)
                                          : withheld_finding(std::move(finding)));
      continue;
    }
    table.push_back(IntermediateField{derivation.name, column_type_of_kinds(effective)});
    derived_kinds.push_back(effective);
  }
  if (!names_unique(table)) return derivation_internal_error();
  result.fields = table;
  if (findings.size() != mark) return result;

  // The fields of the current input record (or of another input) read by
  // a derivation, each once.
  std::vector<CurrentRowRead> current_reads;
  std::vector<std::uint64_t> current_inputs;
  for (const IntermediateDerivationEntry& derivation : plan.derivations) {
    for (const std::string& read : derivation.reads) {
      const std::size_t dot = read.find('.');
      if (dot == std::string::npos) continue;
      const std::string_view prefix = std::string_view(read).substr(0, dot);
      if (prefix == request.donor_name || resolve_source_prefix(context.plans.plans, read) ||
          std::ranges::find(current_reads, read, &CurrentRowRead::name) != current_reads.end()) {
        continue;
      }
      const std::optional<std::uint64_t> input = input_named(request.inputs, prefix);
      if (!input) continue;
      const std::optional<std::uint64_t> field =
          field_named(request.inputs[*input].fields, std::string_view(read).substr(dot + 1));
      if (!field) continue;
      std::uint64_t slot = 0;
      if (*input != request.base_input) {
        slot = 1 + (*input < request.base_input ? *input : *input - 1);
      }
      current_reads.push_back(CurrentRowRead{slot, *field, read});
      current_inputs.push_back(*input);
    }
  }
  if (!donor_input && request.donor_name != "SELF") return derivation_internal_error();

  // The column list: the field table, then the current reads.
  std::vector<IntermediateField> columns = table;
  std::vector<std::uint8_t> codes;
  codes.reserve(columns.size() + current_reads.size());
  for (std::size_t index = 0; index < table.size(); ++index) {
    codes.push_back(
        index < donor_count
            ? table[index].type
            : single_column_type(derived_kinds[index - donor_count]).value_or(kUnknownCode));
  }
  const std::vector<std::uint8_t> table_codes = codes;
  for (std::size_t index = 0; index < current_reads.size(); ++index) {
    const LookupInputSchema& input = request.inputs[current_inputs[index]];
    const std::uint8_t type = input.fields[current_reads[index].field].type;
    columns.push_back(IntermediateField{current_read_column_name(index), type});
    codes.push_back(type);
  }
  if (!names_unique(columns)) return derivation_internal_error();

  // The catalog: the donor's dataset, then every other input, each listing
  // every column under a slot name except those it owns.
  std::vector<CatalogName> outputs;
  outputs.reserve(columns.size());
  for (std::size_t index = 0; index < columns.size(); ++index) {
    outputs.push_back(CatalogName{columns[index].name, codes[index]});
  }
  const auto dataset_of = [&](std::string_view name, bool donor) {
    CatalogDataset dataset{std::string(name), {}};
    dataset.fields.reserve(columns.size());
    for (std::size_t index = 0; index < columns.size(); ++index) {
      std::string column = slot_column_name(index);
      if (donor && index < table.size()) {
        column = table[index].name;
      } else if (index >= table.size()) {
        const std::string& read = current_reads[index - table.size()].name;
        const std::size_t dot = read.find('.');
        if (std::string_view(read).substr(0, dot) == name) column = read.substr(dot + 1);
      }
      dataset.fields.push_back(CatalogName{std::move(column), codes[index]});
    }
    return dataset;
  };
  std::vector<CatalogDataset> datasets;
  datasets.push_back(dataset_of(request.donor_name, true));
  std::vector<std::uint64_t> other_inputs;
  for (std::uint64_t index = 0; index < request.inputs.size(); ++index) {
    if (donor_input && index == *donor_input) continue;
    datasets.push_back(dataset_of(request.inputs[index].name, false));
    other_inputs.push_back(index);
  }
  std::expected<TypingScope, CatalogErrorKind> catalog = index_key_names(outputs, datasets);
  if (!catalog) return std::unexpected(PlanError(plan_error::Catalog{catalog.error()}));
  std::vector<std::optional<ColumnType>> column_types;
  for (const std::uint8_t code : table_codes) column_types.push_back(code_type(code));
  catalog->column_types = std::move(column_types);

  const KeyBindingContext key_context{context.tree, context.keys, context.operations};
  QUELT_ASSIGN_OR_RETURN(
      DerivationScope scope,
      prepare_derivation_scope(
          DerivationScopeRequest{plan.derivations, request.donor_name, donor_input, request.inputs,
                                 request.base_input, table, columns, request.bound,
                                 context.plans.plans, key_context},
          *std::move(catalog), findings));

  // The visible positions: the readable donor fields, then each derivation
  // once it is bound.
  std::vector<std::uint64_t> visible;
  for (std::uint64_t index = 0; index < donor_count; ++index) {
    if (request.readable == nullptr ||
        std::ranges::find(*request.readable, index) != request.readable->end()) {
      visible.push_back(index);
    }
  }
  const auto own = scope.catalog.qualified_names.find(request.donor_name);
  if (own == scope.catalog.qualified_names.end()) return derivation_internal_error();
  std::erase_if(own->second.columns, [&](const auto& entry) {
    return std::ranges::find(visible, entry.second.position) == visible.end();
  });

  // The sources a dotted name may name: the donor and the other inputs over
  // the column list (the donor's fields readable at the visible positions
  // only), the intermediates (those the derivations read with their fields,
  // the others as failed), and this intermediate itself (failed: it cannot
  // read its own records).
  std::vector<binder::DeclaredSource> declared_sources;
  std::vector<binder::BoundSource> bound_sources;
  const auto column_list_source = [&](const CatalogDataset& dataset) {
    binder::DeclaredSource declared;
    declared.name = dataset.name;
    binder::BoundSource source;
    source.base = binder::SourceBase::Record;
    source.name = dataset.name;
    for (const CatalogName& column : dataset.fields) {
      source.columns.push_back(binder::ColumnEntry{column.name, column.type});
    }
    declared_sources.push_back(std::move(declared));
    bound_sources.push_back(std::move(source));
  };
  column_list_source(datasets.front());
  for (std::size_t index = 0; index < other_inputs.size(); ++index) {
    column_list_source(datasets[index + 1]);
    declared_sources.back().reads = binder::DeclaredSource::Reads::Input;
    declared_sources.back().input_position = static_cast<std::size_t>(other_inputs[index]);
  }
  std::map<std::uint64_t, std::uint64_t> source_of_position;
  for (std::uint64_t position = 0; position < scope.sources.size(); ++position) {
    if (position < request.bound.size() && request.bound[position].as_pair() != nullptr) continue;
    source_of_position[position] = bound_sources.size();
    const BoundIntermediate& record = scope.sources[position];
    binder::DeclaredSource declared;
    declared.name = record.id();
    binder::BoundSource source;
    source.name = record.id();
    const auto table_entry = scope.catalog.qualified_names.find(record.id());
    if (table_entry != scope.catalog.qualified_names.end() &&
        table_entry->second.source_link == position && record.as_lookup() != nullptr) {
      source.base = binder::SourceBase::Record;
      std::vector<std::size_t> projection;
      for (const IntermediateField& field : record.fields()) {
        source.columns.push_back(binder::ColumnEntry{field.name, field.type});
      }
      for (const auto& [name, column] : table_entry->second.columns) {
        projection.push_back(static_cast<std::size_t>(column.position));
      }
      std::ranges::sort(projection);
      source.projection = std::move(projection);
    }
    declared_sources.push_back(std::move(declared));
    bound_sources.push_back(std::move(source));
  }
  {
    binder::DeclaredSource declared;
    declared.name = plan.id;
    declared_sources.push_back(std::move(declared));
    bound_sources.push_back(binder::BoundSource{});
  }
  // Second pass: each derivation bound at its own column position, in one
  // context whose visible positions grow by each bound derivation.
  binder::DerivationBindingContext binding;
  binding.group_keys = binder::group_keys::Flat{};
  binding.plain_dataset_columns = true;
  binding.own_dataset = std::string(request.donor_name);
  binding.current_intermediate =
      binder::CurrentIntermediate{plan.id, std::string(request.donor_name)};
  binding.declared_sources = std::move(declared_sources);
  binding.bound_sources = std::move(bound_sources);
  binding.typing = &scope.catalog;
  binding.catalog_scope = true;
  binding.services = &context.services;
  binding.tree = &context.tree;
  const DerivationReadFindings read_findings(context.plans, plan.id, scope.refusals);
  binding.unadmitted_reads = &read_findings;
  std::vector<DerivedColumn> derived;
  std::vector<std::uint64_t> typed_columns;
  std::vector<UnconvertibleSubstitute> substitutes;
  for (std::size_t index = 0; index < plan.derivations.size(); ++index) {
    const IntermediateDerivationEntry& derivation = plan.derivations[index];
    const std::uint64_t position = donor_count + index;
    binding.available_names = visible;
    binding.bound_sources.front().projection =
        std::vector<std::size_t>(visible.begin(), visible.end());
    binding.findings.clear();
    binding.lookup_findings = binder::LookupFindingIndex{};
    binding.reads.clear();
    std::expected<binder::BoundDerivation, PlanError> bound =
        binder::bind_derivation(binding, derivation.node, position);
    for (FindingCause& finding : binding.findings) findings.push_back(std::move(finding));
    if (!bound) return std::unexpected(std::move(bound.error()));
    const std::optional<ColumnType> declared = column_type_of(derivation.type);
    const bool typed = declared.has_value();
    if (typed && !derivation.unconvertible && !bound->unbound()) {
      if (std::optional<Diagnostic> conversion =
              check_conversion_result_type(derivation.path, inferred[index], *declared)) {
        findings.push_back(finding_cause::Scalar{*std::move(conversion)});
      }
    }
    if (!bound->unbound()) {
      derived.push_back(
          DerivedColumn{std::make_shared<const binder::BoundDerivation>(*std::move(bound)),
                        typed ? derivation.path : derivation.node_path, position});
    }
    if (typed) typed_columns.push_back(position);
    if (derivation.unconvertible) {
      substitutes.push_back(
          UnconvertibleSubstitute{derivation.path, *derivation.unconvertible, position});
    }
    visible.push_back(position);
    own->second.columns.insert_or_assign(derivation.name,
                                         ScopedColumn{position, code_type(table[position].type)});
  }
  if (findings.size() != mark ||
      std::ranges::any_of(request.bound, &BoundIntermediate::is_failed)) {
    return result;
  }

  DerivationScopeSources sources{scope.sources.size(), std::move(scope.read), {}};
  sources.records.reserve(sources.read.size());
  for (const std::uint64_t position : sources.read) {
    sources.records.push_back(scope.sources[position]);
    // A read intermediate is never a pair, so the derivations name it.
    const auto named = source_of_position.find(position);
    QUELT_CHECK(named != source_of_position.end(), "a read intermediate is a named source");
    sources.named_as.push_back(named->second);
  }
  const std::uint64_t field_count = table.size();
  result.plan = finish_derived_intermediate_plan(
      std::move(columns), field_count, table_codes, donor_count, std::move(derived),
      std::move(substitutes), std::move(typed_columns), std::move(current_reads),
      std::move(sources));
  return result;
}

const BoundIntermediate* DerivationScopeSources::record_named_as(std::uint64_t source) const {
  const auto found = std::ranges::find(named_as, source);
  if (found == named_as.end()) return nullptr;
  const auto index = static_cast<std::size_t>(found - named_as.begin());
  return index < records.size() ? &records[index] : nullptr;
}

const BoundIntermediate* DerivationScopeSources::record_at(std::uint64_t position) const {
  const auto found = std::ranges::lower_bound(read, position);
  if (found == read.end() || *found != position) return nullptr;
  return &records[static_cast<std::size_t>(found - read.begin())];
}

std::shared_ptr<const DerivedIntermediatePlan> finish_derived_intermediate_plan(
    std::vector<IntermediateField> columns, std::uint64_t field_count,
    std::vector<std::uint8_t> codes, std::uint64_t donor_field_count,
    std::vector<DerivedColumn> derived, std::vector<UnconvertibleSubstitute> substitutes,
    std::vector<std::uint64_t> typed_columns, std::vector<CurrentRowRead> current_reads,
    DerivationScopeSources sources) {
  QUELT_CHECK_LE(field_count, columns.size(), "the field table begins the column list");
  QUELT_CHECK_EQ(codes.size(), field_count, "one code per field of the field table");
  QUELT_CHECK_LE(donor_field_count, field_count, "the donor's fields begin the field table");
  QUELT_CHECK_EQ(sources.read.size(), sources.records.size(), "one record per read position");
  auto dataset = std::make_shared<DerivedIntermediateDataset>();
  dataset->columns = std::move(columns);
  dataset->field_count = field_count;
  dataset->column_codes = std::move(codes);
  dataset->donor_columns.reserve(donor_field_count);
  for (std::uint64_t index = 0; index < donor_field_count; ++index) {
    dataset->donor_columns.push_back(internal_name("donor.", index));
  }
  dataset->derived = std::move(derived);
  dataset->substitutes = std::move(substitutes);
  dataset->sources = std::move(sources);
  auto plan = std::make_shared<DerivedIntermediatePlan>();
  plan->current_reads = std::move(current_reads);
  plan->typed_columns = std::move(typed_columns);
  plan->dataset = std::move(dataset);
  plan->donor_field_count = donor_field_count;
  return plan;
}

}  // namespace quelt
