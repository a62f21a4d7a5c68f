/*
 * Binds the derived fields of one intermediate in two passes. The first infers the kinds of each
 * derivation in plan order and builds a field table of the donor's fields followed by the derived
 * ones; duplicate names end the work there. The second lays out one column list, indexes it as a
 * catalog, names the sources a read may use, and binds each derivation at its own column position
 * with the earlier derivations visible. Problems with the user's declarations go into the shared
 * findings vector, broken invariants come back as a plan error, and a plan is built only when this
 * call added no finding and no bound intermediate failed.
 */
#include "core/specification/intermediate_derivations/derivation_binding.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/typing_scope.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/specification/binder/derivation_binder.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification/finding_cause.h"
#include "core/specification/intermediate_derivations/derivation_scope.h"
#include "core/specification/intermediates/plan_lookups.h"
#include "core/specification/name_catalog.h"
#include "core/specification/pairs/pair_catalog.h"
#include "core/specification/value_kind_inference.h"
#include "core/value/value_kinds.h"

namespace quelt {

namespace {

// The code given to a derived column when its kinds do not reduce to a single column type.
constexpr std::uint8_t kUnknownCode = 5;

// Returned when the request contradicts itself, for example when the plan has no declaration.
// Nothing is added to the findings in that case, so the caller learns of it only through the
// error.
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

// The range check must come before the cast: a byte above DateTime's value becomes no type instead
// of an enum value without an enumerator.
std::optional<ColumnType> code_type(std::uint8_t code) {
  if (code > static_cast<std::uint8_t>(ColumnType::DateTime)) return std::nullopt;
  return static_cast<ColumnType>(code);
}

// Matches the name exactly and takes the first input that has it. The result is a position in the
// inputs, not a slot of the current reads.
std::optional<std::uint64_t> input_named(std::span<const LookupInputSchema> inputs,
                                         std::string_view name) {
  for (std::uint64_t index = 0; index < inputs.size(); ++index) {
    if (inputs[index].name == name) return index;
  }
  return std::nullopt;
}

// Returns the first match, so callers that need one meaning per name rely on the names being
// unique, which names_unique checks.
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

  // Splits at the first dot, so "a.b.c" gives the prefix "a" and the rest "b.c". The order of the
  // lookups decides what a prefix means when several could match: the donor, then an intermediate,
  // then an input. A name that cannot be resolved gives every kind and records nothing, since this
  // pass only infers.
  ValueKinds reference_kinds(const KindReference& reference) override {
    const std::string_view name = reference.name;
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return table_kinds(name);
    const std::string_view prefix = name.substr(0, dot);
    const std::string_view rest = name.substr(dot + 1);
    // The donor may itself be one of the inputs. Testing it first sends the name to the growing
    // table, so a derivation added earlier can be read behind the donor's name although the
    // input's own schema does not list it.
    if (prefix == request_.donor_name) return table_kinds(rest);
    if (const std::optional<SourcePrefix> source =
            resolve_source_prefix(context_.plans.plans, name)) {
      // The intermediates are bound in order, so a position past the end of the bound list belongs
      // to one that has no fields to look at yet.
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
  // Donor fields come first in the table, so the donor count is the offset of the derived kinds.
  // With 3 donor fields, field 4 reads derived_kinds_[1]. Derived fields answer with their full
  // set of kinds, because the type stored in the table has room for less.
  ValueKinds table_kinds(std::string_view name) const {
    const std::optional<std::uint64_t> field = field_named(table_, name);
    if (!field) return ValueKinds::all();
    const std::size_t donor = request_.donor_fields.size();
    if (*field < donor) return code_kinds(table_[*field].type);
    return derived_kinds_[*field - donor];
  }
  // Two limits apply in turn. For an intermediate over SELF rows, a field among the donor's must
  // be listed in readable_self; a derived field of it skips that test. Then, if readable_columns
  // is set, the field must be listed there too; when it is unset there is no further limit.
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
  // This and derived_kinds_ are references to vectors that grow while the resolver is in use. That
  // is how a derivation sees the fields added before it, and why the resolver must not outlive the
  // table.
  const std::vector<IntermediateField>& table_;
  const std::vector<ValueKinds>& derived_kinds_;
};

// Sorting brings equal names together, so one pass over neighbours finds a duplicate. An empty
// name also fails, while an empty list passes. The views point into the given fields, which are
// left in their order.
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

  // Replaces the recorded cause with one that names this intermediate. The refusals are looked up
  // by source position before the general case, because a refused intermediate also resolves as a
  // prefix and would otherwise be described as read too early.
  FindingCause finding_for(FindingCause /*recorded*/,
                           const binder::UnadmittedRead& read) const override {
    const std::string_view name = read.name;
    const std::optional<SourcePrefix> source = resolve_source_prefix(plans_.plans, name);
    if (source) {
      if (const auto refused = refusals_.find(source->position); refused != refusals_.end()) {
        Diagnostic diagnostic = derivation_diagnostic(
            DiagnosticKind::IntermediateDerivationDependency, read.path, intermediate_);
        add_context_text(diagnostic, "identifier", refused->second.name);
        // Only the prefix is given as the read: for "orders.total" this entry is "orders".
        add_context_text(diagnostic, "read", name.substr(0, name.find('.')));
        FindingCause finding = finding_cause::Lookup{LookupFinding{std::move(diagnostic)}};
        // A refusal not marked as reported yields a withheld finding. It still counts as a
        // finding, so it still prevents a plan.
        return refused->second.reported ? std::move(finding) : withheld_finding(std::move(finding));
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

// What the steps of one derived intermediate's binding share.
struct DerivationBindingState {
  const IntermediateDerivationContext& context;
  const DerivationBindingRequest& request;
  std::vector<FindingCause>& findings;
  // The intermediate's place among the declarations.
  ScopeResolution origin;
  // The donor's position among the inputs; none for SELF.
  std::optional<std::uint64_t> donor_input;
  // The number of donor fields, readable or not. Derived columns are numbered from here, so hiding
  // a donor field does not shift them.
  std::size_t donor_count = 0;
};

// Finds the declaration by the plan's id and stores its index as the word of the origin: the third
// declaration gives word 2. The remaining members keep their defaults. No match returns nothing,
// which the caller turns into an internal error.
std::optional<ScopeResolution> declaration_origin(const IntermediateDerivationContext& context,
                                                  const IntermediatePlan& plan) {
  const auto declaration = std::ranges::find_if(
      context.declarations,
      [&](const IntermediateDeclaration& entry) { return entry.id.text == plan.id; });
  if (declaration == context.declarations.end()) return std::nullopt;
  ScopeResolution origin;
  origin.word = static_cast<std::uint64_t>(declaration - context.declarations.begin());
  return origin;
}

// The first pass's field table: the donor's fields, then each derivation
// whose name no field before it takes, with the kinds it adds.
struct DerivationFieldTable {
  std::vector<IntermediateField> fields;
  std::vector<ValueKinds> derived_kinds;
  // What each derivation's expression infers, in plan order.
  std::vector<ValueKinds> inferred;
};

// Walks the derivations in plan order so that each one is inferred against the donor's fields and
// the derivations already added. A derivation that reads a later one therefore gets every kind for
// it.
DerivationFieldTable infer_derivation_fields(const DerivationBindingState& state) {
  const DerivationBindingRequest& request = state.request;
  const IntermediatePlan& plan = request.plan;
  DerivationFieldTable table;
  table.fields.assign(request.donor_fields.begin(), request.donor_fields.end());
  FirstPassKinds kinds(state.context, request, table.fields, table.derived_kinds);
  for (const IntermediateDerivationEntry& derivation : plan.derivations) {
    // Pushed before the duplicate test, so this list has one entry per derivation even when the
    // field is not added. The second pass indexes it by plan order.
    table.inferred.push_back(infer_expression_kinds(state.context.tree, derivation.node,
                                                    state.origin, kinds, state.context.operations));
    const std::optional<ColumnType> declared = column_type_of(derivation.type);
    // A declared type takes precedence over the inferred kinds for what later derivations see. The
    // inferred kinds are kept separately, since the second pass compares them with the declared
    // type.
    const ValueKinds effective = declared ? value_kinds_of(*declared) : table.inferred.back();
    if (field_named(table.fields, derivation.name)) {
      Diagnostic diagnostic = derivation_diagnostic(DiagnosticKind::IntermediateDerivationDuplicate,
                                                    derivation.path, plan.id);
      add_context_text(diagnostic, "identifier",
                       std::string(request.donor_name) + "." + derivation.name);
      add_context_text(diagnostic, "derivation", derivation.name);
      FindingCause finding = finding_cause::Lookup{LookupFinding{std::move(diagnostic)}};
      // A field the donor's schema does not declare present is only
      // reported where it is read.
      const bool declared_present =
          !state.donor_input ||
          input_field_present(request.inputs[*state.donor_input], derivation.name);
      // A withheld finding is pushed as well rather than dropped, because the caller detects
      // duplicates by the growth of this vector.
      state.findings.push_back(declared_present ? std::move(finding)
                                                : withheld_finding(std::move(finding)));
      continue;
    }
    table.fields.push_back(IntermediateField{derivation.name, column_type_of_kinds(effective)});
    // Pushed together with the field, which keeps the derived kinds aligned with the table entries
    // after the donor's.
    table.derived_kinds.push_back(effective);
  }
  return table;
}

// The fields of the current input record (or of another input) read by a
// derivation, each once, with the input each comes from.
struct CurrentReads {
  std::vector<CurrentRowRead> reads;
  std::vector<std::uint64_t> inputs;
};

// Gathers the reads that need a column of their own. Names without a dot, names behind the donor
// and names of intermediates are served elsewhere. An unknown input or field is passed over
// without a finding here, so no column is made for it.
CurrentReads collect_current_reads(const DerivationBindingState& state) {
  const DerivationBindingRequest& request = state.request;
  CurrentReads current;
  for (const IntermediateDerivationEntry& derivation : request.plan.derivations) {
    for (const std::string& read : derivation.reads) {
      const std::size_t dot = read.find('.');
      if (dot == std::string::npos) continue;
      const std::string_view prefix = std::string_view(read).substr(0, dot);
      // Duplicates are compared by the whole dotted name, so two derivations that read
      // "orders.total" share one column.
      if (prefix == request.donor_name || resolve_source_prefix(state.context.plans.plans, read) ||
          std::ranges::find(current.reads, read, &CurrentRowRead::name) != current.reads.end()) {
        continue;
      }
      const std::optional<std::uint64_t> input = input_named(request.inputs, prefix);
      if (!input) continue;
      const std::optional<std::uint64_t> field =
          field_named(request.inputs[*input].fields, std::string_view(read).substr(dot + 1));
      if (!field) continue;
      // Slot 0 is the base input and the others follow in their order with the base left out. With
      // base input 2 of four, inputs 0, 1 and 3 get slots 1, 2 and 3.
      std::uint64_t slot = 0;
      if (*input != request.base_input) {
        slot = 1 + (*input < request.base_input ? *input : *input - 1);
      }
      current.reads.push_back(CurrentRowRead{slot, *field, read});
      current.inputs.push_back(*input);
    }
  }
  return current;
}

// The column list: the field table, then the current reads, with a type code
// per column; the field table's codes are kept apart as well.
struct DerivationColumnList {
  std::vector<IntermediateField> columns;
  std::vector<std::uint8_t> codes;
  std::vector<std::uint8_t> table_codes;
};

// Fixes the position of each column for the rest of the binding. With 3 donor fields, 2
// derivations and 1 current read, the donor has positions 0 to 2, the derivations 3 and 4, and the
// read 5.
DerivationColumnList lay_out_derivation_columns(const DerivationBindingState& state,
                                                const DerivationFieldTable& table,
                                                const CurrentReads& current) {
  const std::vector<IntermediateField>& fields = table.fields;
  DerivationColumnList list{fields, {}, {}};
  list.codes.reserve(list.columns.size() + current.reads.size());
  for (std::size_t index = 0; index < fields.size(); ++index) {
    // A donor field keeps the code of its schema. A derived field gets a code only if its kinds
    // name exactly one column type, and kUnknownCode otherwise.
    list.codes.push_back(index < state.donor_count
                             ? fields[index].type
                             : single_column_type(table.derived_kinds[index - state.donor_count])
                                   .value_or(kUnknownCode));
  }
  // The copy must be taken before the current reads are appended: finish_derived_intermediate_plan
  // checks that there is exactly one code per field of the field table.
  list.table_codes = list.codes;
  for (std::size_t index = 0; index < current.reads.size(); ++index) {
    const LookupInputSchema& input = state.request.inputs[current.inputs[index]];
    const std::uint8_t type = input.fields[current.reads[index].field].type;
    list.columns.push_back(IntermediateField{current_read_column_name(index), type});
    list.codes.push_back(type);
  }
  return list;
}

// The catalog's datasets: the donor's, then every other input, each listing
// every column under a slot name except those it owns.
struct DerivationCatalogDatasets {
  std::vector<CatalogDataset> datasets;
  // The input position of each dataset after the donor's.
  std::vector<std::uint64_t> other_inputs;
};

// Each dataset has as many fields as the column list, so an index in any dataset is also a column
// position. Take donor fields a and b, a derived c and the read "orders.total": the donor's
// dataset is a, b, c and a slot name, while that of "orders" is three slot names and then total.
DerivationCatalogDatasets derivation_catalog_datasets(const DerivationBindingState& state,
                                                      const DerivationFieldTable& table,
                                                      const CurrentReads& current,
                                                      const DerivationColumnList& list) {
  const std::size_t field_count = table.fields.size();
  const auto dataset_of = [&](std::string_view name, bool donor) {
    CatalogDataset dataset{std::string(name), {}};
    dataset.fields.reserve(list.columns.size());
    for (std::size_t index = 0; index < list.columns.size(); ++index) {
      std::string column = slot_column_name(index);
      if (donor && index < field_count) {
        column = table.fields[index].name;
      } else if (index >= field_count) {
        // The columns after the field table are in the order of the current reads, so subtracting
        // the field count gives the read. Its prefix decides which dataset shows it under its
        // plain field name.
        const std::string& read = current.reads[index - field_count].name;
        const std::size_t dot = read.find('.');
        if (std::string_view(read).substr(0, dot) == name) column = read.substr(dot + 1);
      }
      dataset.fields.push_back(CatalogName{std::move(column), list.codes[index]});
    }
    return dataset;
  };
  const DerivationBindingRequest& request = state.request;
  DerivationCatalogDatasets catalog;
  catalog.datasets.push_back(dataset_of(request.donor_name, true));
  for (std::uint64_t index = 0; index < request.inputs.size(); ++index) {
    // The donor's dataset is already first. A SELF donor is not an input, so nothing is skipped
    // for it.
    if (state.donor_input && index == *state.donor_input) continue;
    catalog.datasets.push_back(dataset_of(request.inputs[index].name, false));
    catalog.other_inputs.push_back(index);
  }
  return catalog;
}

// The outputs carry the names of the column list, in the same order as the fields of the datasets.
// An indexing failure becomes a catalog plan error, not a finding.
std::expected<TypingScope, PlanError> index_derivation_catalog(
    const DerivationColumnList& list, const DerivationCatalogDatasets& catalog) {
  std::vector<CatalogName> outputs;
  outputs.reserve(list.columns.size());
  for (std::size_t index = 0; index < list.columns.size(); ++index) {
    outputs.push_back(CatalogName{list.columns[index].name, list.codes[index]});
  }
  std::expected<TypingScope, CatalogErrorKind> typing = index_key_names(outputs, catalog.datasets);
  if (!typing) return std::unexpected(PlanError(plan_error::Catalog{typing.error()}));
  std::vector<std::optional<ColumnType>> column_types;
  // Types are set for the field table only. The current reads after it get no entry in this list,
  // and a code outside the column types gives an empty one.
  for (const std::uint8_t code : list.table_codes) column_types.push_back(code_type(code));
  typing->column_types = std::move(column_types);
  return *std::move(typing);
}

// The readable donor fields: where a derivation's visible positions start.
std::vector<std::uint64_t> readable_donor_positions(const DerivationBindingState& state) {
  const DerivationBindingRequest& request = state.request;
  std::vector<std::uint64_t> visible;
  for (std::uint64_t index = 0; index < state.donor_count; ++index) {
    if (request.readable == nullptr ||
        std::ranges::find(*request.readable, index) != request.readable->end()) {
      visible.push_back(index);
    }
  }
  return visible;
}

// The sources a dotted name may name: the donor and the other inputs over the
// column list (the donor's fields readable at the visible positions only),
// the intermediates (those the derivations read with their fields, the
// others as failed), and this intermediate itself (failed: it cannot read its
// own records).
struct DerivationSources {
  std::vector<binder::DeclaredSource> declared;
  std::vector<binder::BoundSource> bound;
  // The bound source of each intermediate position that is not a pair.
  std::map<std::uint64_t, std::uint64_t> of_position;

  // Appends to both lists at once, because a declared source and its bound source must share an
  // index. The columns are entered in full, hidden ones included, so that they stay equal to
  // column positions; a projection does the hiding.
  void add_column_list(const CatalogDataset& dataset) {
    binder::DeclaredSource declared_source;
    declared_source.name = dataset.name;
    binder::BoundSource source;
    source.base = binder::SourceBase::Record;
    source.name = dataset.name;
    for (const CatalogName& column : dataset.fields) {
      source.columns.push_back(binder::ColumnEntry{column.name, column.type});
    }
    declared.push_back(std::move(declared_source));
    bound.push_back(std::move(source));
  }
};

// A source is readable only if the catalog holds its name, links that name to this very position,
// and the record is a lookup. Otherwise the result has just a name and no columns, which is the
// failed form.
binder::BoundSource intermediate_record_source(const DerivationScope& scope,
                                               std::uint64_t position) {
  const BoundIntermediate& record = scope.sources[position];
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
    // The columns list all fields of the record, while the projection keeps those the catalog
    // admits. They are collected in the order of the catalog's names, hence the sort by position.
    for (const auto& [name, column] : table_entry->second.columns) {
      projection.push_back(static_cast<std::size_t>(column.position));
    }
    std::ranges::sort(projection);
    source.projection = std::move(projection);
  }
  return source;
}

// The order matters: the donor comes first, because the second pass adjusts the projection of the
// front source. The other inputs, the intermediates and this intermediate follow.
DerivationSources name_derivation_sources(const DerivationBindingState& state,
                                          const DerivationCatalogDatasets& catalog,
                                          const DerivationScope& scope) {
  const DerivationBindingRequest& request = state.request;
  DerivationSources sources;
  sources.add_column_list(catalog.datasets.front());
  for (std::size_t index = 0; index < catalog.other_inputs.size(); ++index) {
    // Dataset 0 is the donor's, so the input at index i of other_inputs owns dataset i + 1.
    sources.add_column_list(catalog.datasets[index + 1]);
    sources.declared.back().reads = binder::DeclaredSource::Reads::Input;
    sources.declared.back().input_position = static_cast<std::size_t>(catalog.other_inputs[index]);
  }
  for (std::uint64_t position = 0; position < scope.sources.size(); ++position) {
    if (position < request.bound.size() && request.bound[position].as_pair() != nullptr) continue;
    // The size is read before the push, so it is the index the new source will have. With a donor
    // and two other inputs, the first intermediate that is not a pair gets 3. A skipped pair takes
    // no index, so source indexes and intermediate positions drift apart.
    sources.of_position[position] = sources.bound.size();
    binder::DeclaredSource declared;
    declared.name = scope.sources[position].id();
    sources.declared.push_back(std::move(declared));
    sources.bound.push_back(intermediate_record_source(scope, position));
  }
  binder::DeclaredSource own;
  own.name = request.plan.id;
  sources.declared.push_back(std::move(own));
  sources.bound.push_back(binder::BoundSource{});
  return sources;
}

// The second pass's results: each derivation bound at its own column
// position.
struct BoundDerivationColumns {
  std::vector<DerivedColumn> derived;
  std::vector<std::uint64_t> typed_columns;
  std::vector<UnconvertibleSubstitute> substitutes;
};

// Binds the derivations in one context whose visible positions grow by each
// bound derivation, as do the donor's own columns in the catalog.
std::expected<BoundDerivationColumns, PlanError> bind_derivation_columns(
    const DerivationBindingState& state, const DerivationFieldTable& table,
    DerivationSources sources, DerivationScope& scope, std::vector<std::uint64_t> visible,
    QualifiedColumns& own) {
  const DerivationBindingRequest& request = state.request;
  const IntermediatePlan& plan = request.plan;
  binder::DerivationBindingContext binding;
  binding.group_keys = binder::group_keys::Flat{};
  binding.plain_dataset_columns = true;
  binding.own_dataset = std::string(request.donor_name);
  binding.current_intermediate =
      binder::CurrentIntermediate{plan.id, std::string(request.donor_name)};
  binding.declared_sources = std::move(sources.declared);
  binding.bound_sources = std::move(sources.bound);
  // The context points at the scope's catalog, and own is the donor's entry inside it. Columns
  // added to own below are therefore seen by the next derivation without setting this again.
  binding.typing = &scope.catalog;
  binding.catalog_scope = true;
  binding.services = &state.context.services;
  binding.tree = &state.context.tree;
  const DerivationReadFindings read_findings(state.context.plans, plan.id, scope.refusals);
  binding.unadmitted_reads = &read_findings;
  BoundDerivationColumns columns;
  for (std::size_t index = 0; index < plan.derivations.size(); ++index) {
    const IntermediateDerivationEntry& derivation = plan.derivations[index];
    // Holds because the first pass lets nothing through with a duplicate name, so derivation i is
    // field donor_count + i of the table. With 3 donor fields of which 0 and 2 are readable, the
    // first derivation still binds at 3.
    const std::uint64_t position = state.donor_count + index;
    binding.available_names = visible;
    // The front source is the donor's. Its projection must follow the visible positions, so that a
    // name behind the donor and a bare name admit the same columns.
    binding.bound_sources.front().projection =
        std::vector<std::size_t>(visible.begin(), visible.end());
    binding.findings.clear();
    binding.lookup_findings = binder::LookupFindingIndex{};
    binding.reads.clear();
    std::expected<binder::BoundDerivation, PlanError> bound =
        binder::bind_derivation(binding, derivation.node, position);
    // The findings are moved out before the error is returned, so what was recorded up to a
    // failure is not lost.
    for (FindingCause& finding : binding.findings) state.findings.push_back(std::move(finding));
    if (!bound) return std::unexpected(std::move(bound.error()));
    const std::optional<ColumnType> declared = column_type_of(derivation.type);
    const bool typed = declared.has_value();
    // The conversion is checked against the inferred kinds, not the table's, which already hold
    // the declared type. It is skipped for an expression that did not bind and for one with a
    // substitute recorded as unconvertible.
    if (typed && !derivation.unconvertible && !bound->unbound()) {
      if (std::optional<Diagnostic> conversion =
              check_conversion_result_type(derivation.path, table.inferred[index], *declared)) {
        state.findings.push_back(finding_cause::Scalar{*std::move(conversion)});
      }
    }
    if (!bound->unbound()) {
      columns.derived.push_back(
          DerivedColumn{std::make_shared<const binder::BoundDerivation>(*std::move(bound)),
                        typed ? derivation.path : derivation.node_path, position});
    }
    if (typed) columns.typed_columns.push_back(position);
    if (derivation.unconvertible) {
      columns.substitutes.push_back(
          UnconvertibleSubstitute{derivation.path, *derivation.unconvertible, position});
    }
    // Done even if the derivation did not bind. Later derivations can then still name it, and its
    // failure does not cause further unknown references.
    visible.push_back(position);
    own.columns.insert_or_assign(derivation.name,
                                 ScopedColumn{position, code_type(table.fields[position].type)});
  }
  return columns;
}

// The intermediates the derivations read, each with the source that names
// it.
DerivationScopeSources read_derivation_sources(
    DerivationScope& scope, const std::map<std::uint64_t, std::uint64_t>& source_of_position) {
  DerivationScopeSources sources{scope.sources.size(), std::move(scope.read), {}};
  sources.records.reserve(sources.read.size());
  for (const std::uint64_t position : sources.read) {
    sources.records.push_back(scope.sources[position]);
    // A read intermediate is never a pair, so the derivations name it.
    const auto named = source_of_position.find(position);
    QUELT_CHECK(named != source_of_position.end(), "a read intermediate is a named source");
    sources.named_as.push_back(named->second);
  }
  return sources;
}

}  // namespace

// The length is given because the word starts with a zero byte: without it the view would end
// there, and the name would be just the number. Slot names start the same way, and their different
// words keep the two groups apart.
std::string current_read_column_name(std::uint64_t index) {
  return internal_name(std::string_view("\0current", 8), index);
}

std::string slot_column_name(std::uint64_t index) {
  return internal_name(std::string_view("\0slot", 5), index);
}

// Three outcomes are possible besides an error. Without derivations the result is empty. With
// findings, or with a failed bound intermediate, it has the fields but no plan, so later work can
// still know the field names. Otherwise it has both. The caller must therefore test for the plan.
std::expected<DerivationBindingResult, PlanError> bind_intermediate_derivations(
    const IntermediateDerivationContext& context, const DerivationBindingRequest& request,
    std::vector<FindingCause>& findings) {
  const IntermediatePlan& plan = request.plan;
  DerivationBindingResult result;
  if (plan.derivations.empty()) return result;
  const std::optional<ScopeResolution> origin = declaration_origin(context, plan);
  if (!origin) return derivation_internal_error();
  // The vector may already hold findings of other steps. Comparing with this mark counts just
  // those added here.
  const std::size_t mark = findings.size();
  const DerivationBindingState state{context,
                                     request,
                                     findings,
                                     *origin,
                                     input_named(request.inputs, request.donor_name),
                                     request.donor_fields.size()};

  DerivationFieldTable table = infer_derivation_fields(state);
  // Derivations with a taken name were left out of the table, so a failure here means that the
  // donor's own fields repeat a name or that some name is empty.
  if (!names_unique(table.fields)) return derivation_internal_error();
  result.fields = table.fields;
  // The second pass relies on each derivation having its own field, so it must not start after a
  // duplicate.
  if (findings.size() != mark) return result;

  CurrentReads current = collect_current_reads(state);
  // A donor must be one of the inputs or SELF; any other name leaves its fields without a source.
  if (!state.donor_input && request.donor_name != "SELF") return derivation_internal_error();
  DerivationColumnList list = lay_out_derivation_columns(state, table, current);
  if (!names_unique(list.columns)) return derivation_internal_error();
  const DerivationCatalogDatasets catalog_datasets =
      derivation_catalog_datasets(state, table, current, list);
  QUELT_ASSIGN_OR_RETURN(TypingScope catalog, index_derivation_catalog(list, catalog_datasets));

  const KeyBindingContext key_context{context.tree, context.keys, context.operations};
  QUELT_ASSIGN_OR_RETURN(
      DerivationScope scope,
      prepare_derivation_scope(
          DerivationScopeRequest{plan.derivations, request.donor_name, state.donor_input,
                                 request.inputs, request.base_input, table.fields, list.columns,
                                 request.bound, context.plans.plans, key_context},
          std::move(catalog), findings));

  std::vector<std::uint64_t> visible = readable_donor_positions(state);
  const auto own = scope.catalog.qualified_names.find(request.donor_name);
  if (own == scope.catalog.qualified_names.end()) return derivation_internal_error();
  // Leaves the donor's catalog entry with the readable donor fields. Derived columns go too, since
  // none is bound yet; bind_derivation_columns puts each back after binding it. Given readable
  // donor fields 0 and 1 and a derived field 2, the entry starts with 0 and 1 and regains 2 after
  // the first derivation.
  std::erase_if(own->second.columns, [&](const auto& entry) {
    return std::ranges::find(visible, entry.second.position) == visible.end();
  });

  DerivationSources sources = name_derivation_sources(state, catalog_datasets, scope);
  // Taken out before the sources are moved into the second pass, because the plan needs this map
  // afterwards.
  std::map<std::uint64_t, std::uint64_t> source_of_position = std::move(sources.of_position);
  QUELT_ASSIGN_OR_RETURN(BoundDerivationColumns bound,
                         bind_derivation_columns(state, table, std::move(sources), scope,
                                                 std::move(visible), own->second));
  // The scope preparation and the second pass both add findings, so one test here covers both. A
  // failed intermediate blocks the plan even if no derivation reads it.
  if (findings.size() != mark ||
      std::ranges::any_of(request.bound, &BoundIntermediate::is_failed)) {
    return result;
  }

  const std::uint64_t field_count = table.fields.size();
  result.plan = finish_derived_intermediate_plan(
      std::move(list.columns), field_count, std::move(list.table_codes), state.donor_count,
      std::move(bound.derived), std::move(bound.substitutes), std::move(bound.typed_columns),
      std::move(current.reads), read_derivation_sources(scope, source_of_position));
  return result;
}

// Goes from a source index, as the bound derivations use it, back to the record. The pointer leads
// into records and is null when the source is not a read intermediate.
const BoundIntermediate* DerivationScopeSources::record_named_as(std::uint64_t source) const {
  const auto found = std::ranges::find(named_as, source);
  if (found == named_as.end()) return nullptr;
  const auto index = static_cast<std::size_t>(found - named_as.begin());
  return index < records.size() ? &records[index] : nullptr;
}

// The binary search needs the read positions in ascending order. With positions 1, 4 and 6 read, 4
// gives records[1], while 5 lands on 6, fails the comparison and gives null.
const BoundIntermediate* DerivationScopeSources::record_at(std::uint64_t position) const {
  const auto found = std::ranges::lower_bound(read, position);
  if (found == read.end() || *found != position) return nullptr;
  return &records[static_cast<std::size_t>(found - read.begin())];
}

// Takes ownership of the parts and checks first that their sizes agree, since readers of the plan
// index one list by positions of another. The dataset is filled completely before the plan gets
// it.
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
    // Donor columns get names by position, "donor.0", "donor.1" and so on, independent of the
    // names in the donor's schema.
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
