/*
 * Analyzes the row section of a dataset and yields its description, or a plan error that can carry
 * the findings collected on the way. analyze_row_declarations drives the work: it has the
 * intermediates bound, puts their sources into the binding inputs, and then sends listed templates
 * to bind_row_declarations and an implicit template to analyze_implicit_rows. One findings list is
 * threaded through these steps, so problems from several of them can be answered together. Only a
 * successful description is finished: its check groups are collected first and re-bound
 * afterwards, and the intermediates are stored with it.
 */
#include "core/specification/row_analysis/row_declaration_analysis.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/ast/ast_access.h"
#include "core/ast/ast_walk.h"
#include "core/ast/spec_path.h"
#include "core/dependency_analysis/column_dependencies.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/specification/aggregates/operation_value_kinds.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/column_overrides.h"
#include "core/specification/binder/derivation_binder.h"
#include "core/specification/binder/source_reads.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/binder/tree_checks.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification/checks/verification_binder.h"
#include "core/specification/checks/verification_predicates.h"
#include "core/specification/finding_cause.h"
#include "core/specification/intermediates/bound_intermediate.h"
#include "core/specification/intermediates/plan_lookups.h"
#include "core/specification/intermediates/reference_checks.h"
#include "core/specification/rows/row_item_binding.h"
#include "core/specification/rows/template_derivations.h"
#include "core/specification/value_kind_inference.h"
#include "core/value/owned_cell.h"

namespace quelt::rows {
namespace {

// ColumnKeyRecordRead for every aggregate or ODM read below a key
// column's derivation: a key must be known before records are read for it.
void key_record_read_findings(const AstTree& tree, AstNodeId expression, std::string_view column,
                              std::vector<FindingCause>& findings) {
  // Each matching node gets a finding of its own, so a key that reads records in two places is
  // reported twice, each time with the path of that read.
  for (const AstNodeId node : collect_subtree_nodes(tree, expression)) {
    const AstNode& read = ast_node(tree, node);
    std::string_view operation;
    if (read.kind() == AstFormKind::Aggregate) {
      operation = "aggregate";
    } else if (read.kind() == AstFormKind::Odm) {
      operation = "odm";
    } else {
      continue;
    }
    findings.push_back(finding_cause::Scalar{
        binder::path_diagnostic(DiagnosticKind::ColumnKeyRecordRead,
                                render_spec_path(tree.paths, read.place.path),
                                {{"column", column}, {"operation", operation}})});
  }
}

// Restates a refusal of the dependency analysis as a plan error, turning key positions into names
// because the reader of the error knows no positions.
DependencyPolicyError dependency_policy(const ColumnDependencyError& error,
                                        std::span<const std::string> names) {
  // A key past the end of the names is shown as its number: with 3 names, key 5 reads "5". The
  // refusal may be about just such a key, so the lookup must not assume a valid position.
  const auto key_name = [names](std::uint64_t key) {
    return key < names.size() ? names[key] : std::to_string(key);
  };
  return std::visit(
      [&](const auto& refusal) -> DependencyPolicyError {
        using Refusal = std::decay_t<decltype(refusal)>;
        if constexpr (std::is_same_v<Refusal, column_dependency_error::Graph>) {
          return dependency_policy_error::Graph{refusal.dependency};
        } else if constexpr (std::is_same_v<Refusal, column_dependency_error::InvalidKey>) {
          return dependency_policy_error::InvalidKey{key_name(refusal.key)};
        } else {
          // This branch takes whatever is neither a graph error nor an invalid key. A further
          // alternative with a `key` member would compile and be reported as a duplicate key.
          return dependency_policy_error::DuplicateKey{key_name(refusal.key)};
        }
      },
      error);
}

// Whether the bound derivation is a window function's.
bool is_window_derivation(const binder::BoundDerivation& derivation) {
  const auto* external = std::get_if<binder::bound::External>(&derivation);
  return external != nullptr && external->binding.kind == binder::ExternalKind::Window;
}

// Entries without an origin are skipped, so an origin is tied to its entry by path and not by
// index.
std::vector<OriginEntry> collect_origin_entries(std::span<const DerivationEntry> entries) {
  std::vector<OriginEntry> origins;
  for (const DerivationEntry& entry : entries) {
    if (entry.origin) origins.push_back(OriginEntry{entry.path, *entry.origin, entry.origin_detail});
  }
  return origins;
}

// The intermediate reads of every analysed declaration and lookup read,
// for the base record as reader (entry {0, 0, 0}), then their references
// with no reading row, all walks sharing one set of references met.
void check_implicit_intermediate_reads(const RowBindingInputs& inputs,
                                       std::span<const BoundTemplateDerivation> declarations,
                                       std::span<const binder::BoundDerivation> lookup_reads,
                                       std::vector<FindingCause>& findings) {
  // The group holds plain pointers into the declarations and the lookup reads, so both lists must
  // stay in place until the walks below are done.
  DerivationGroup group;
  for (const BoundTemplateDerivation& declaration : declarations) {
    group.derivations.push_back(declaration.derivation.get());
  }
  for (const binder::BoundDerivation& read : lookup_reads) group.derivations.push_back(&read);
  group.entries.push_back(RangeEntry{});
  // The group is copied into the list, which leaves its derivations usable for the reference walk
  // at the end.
  const std::vector<DerivationGroup> groups = {group};
  check_row_intermediate_ranges(groups, inputs.context.bound_sources,
                                inputs.context.declared_sources, inputs.records, findings);
  check_group_match_values(groups, findings);
  ReferenceCheckContext context{{}, inputs.intermediates, inputs.plans, findings, 0, nullptr,
                                std::nullopt};
  for (const binder::BoundDerivation* derivation : group.derivations) {
    // The walk meets bound-source positions, and the number of inputs is where intermediates begin
    // among them: with two inputs, position 3 is intermediate 1 and position 0 is no intermediate
    // at all.
    walk_expression_intermediates(*derivation, context, inputs.context.input_columns.size());
  }
}

}  // namespace

// A position derived by every template must occur in the first, so only the first one's
// derivations are tried, and the result keeps their order. Templates deriving 0, 2, 3 and 3, 2
// give 2, 3; a single template gives all its own positions, and no template gives none.
std::vector<std::size_t> common_row_derivations(std::span<const RowTemplate> templates) {
  std::vector<std::size_t> common;
  if (templates.empty()) return common;
  for (const TemplateDerivation& derivation : templates.front().derivations) {
    const bool everywhere = std::ranges::all_of(
        templates, [&](const RowTemplate& row) { return row.derives(derivation.position); });
    if (everywhere) common.push_back(derivation.position);
  }
  return common;
}

// The group keeps the index of its verification entry, not its place among the groups. If entry 0
// has no records and entry 1 has some, the only group carries index 1. The check set is copied, so
// later re-binding changes the group and leaves the declared entry as it was.
std::vector<CheckGroup> collect_check_groups(std::span<const VerificationEntry> entries) {
  std::vector<CheckGroup> groups;
  for (std::size_t entry = 0; entry < entries.size(); ++entry) {
    const VerificationSet* checks = entries[entry].checks;
    if (checks == nullptr || checks->records.empty()) continue;
    groups.push_back(CheckGroup{*checks, entry});
  }
  return groups;
}

// Names of the entries come first, then the further ones, with repeats kept;
// finish_dataset_description drops the repeats by putting them into a set.
std::vector<std::string> collect_verification_read_names(std::span<const VerificationEntry> entries,
                                                         std::span<const std::string> further) {
  std::vector<std::string> names;
  for (const VerificationEntry& entry : entries) {
    names.insert(names.end(), entry.read_names.begin(), entry.read_names.end());
  }
  names.insert(names.end(), further.begin(), further.end());
  return names;
}

namespace {

// The cast relies on the kinds below kUnknownKind being numbered like ColumnType. Changing the
// order of one enumeration without the other would silently give columns a wrong type.
std::optional<ColumnType> stored_column_type(binder::KindIndex kind) {
  if (kind >= binder::kUnknownKind) return std::nullopt;
  return static_cast<ColumnType>(kind);
}

// A lookup is one form whether or not it restricts its columns; the restriction survives in the
// visibility of each column. A failed source leaves the switch and becomes Unavailable.
PlanSourceForm plan_source_form(const binder::BoundSource& source) {
  switch (source.base) {
    case binder::SourceBase::Input: return PlanSourceForm::Input;
    case binder::SourceBase::Named:
    case binder::SourceBase::Selected: return PlanSourceForm::Lookup;
    case binder::SourceBase::Record: return PlanSourceForm::JoinedRelation;
    case binder::SourceBase::Failed: break;
  }
  return PlanSourceForm::Unavailable;
}

// The record with its predicate slots, in binding order, replaced by the
// re-bound ones.
void replace_record_predicates(VerificationRecord& record, std::vector<BoundPredicate> predicates) {
  namespace k = verification_kind;
  // One cursor runs over the new predicates, and each slot that is present takes the next one. An
  // assertion with a `when` uses two and one without uses one; kinds not named below use none.
  auto next = predicates.begin();
  const auto take = [&](BoundPredicate& slot) {
    // Tested before the cursor is read, so a list that is too short stops here and is not read
    // past its end.
    QUELT_CHECK(next != predicates.end(), "one re-bound predicate per slot");
    slot = std::move(*next++);
  };
  if (auto* assertion = std::get_if<k::Assert>(&record.kind)) {
    // The order of the takes must match the order in which the binder visited the slots: `when`
    // before `require` here, the filter before `when` for a row count. Swapped slots would use the
    // same number of predicates, so neither check would notice.
    if (assertion->when) take(*assertion->when);
    take(assertion->require);
  } else if (auto* count = std::get_if<k::RowCount>(&record.kind)) {
    if (count->filter) take(*count->filter);
    if (count->when) take(*count->when);
  } else if (auto* not_missing = std::get_if<k::NotMissing>(&record.kind)) {
    if (not_missing->when) take(*not_missing->when);
  }
  // Catches the opposite mismatch: a predicate left over means that a slot was bound but not
  // replaced.
  QUELT_CHECK(next == predicates.end(), "no re-bound predicate without its slot");
}

}  // namespace

// Builds the view of sources and row columns against which verification predicates are re-bound.
// Sources keep the positions of the bound sources, and column types follow the order of the row
// fields.
VerificationSourceScope verification_source_scope(const TemplateContextInputs& context,
                                                  std::span<const RowField> fields) {
  VerificationSourceScope scope;
  scope.sources.reserve(context.bound_sources.size());
  for (std::size_t source_idx = 0; source_idx < context.bound_sources.size(); ++source_idx) {
    const binder::BoundSource& bound = context.bound_sources[source_idx];
    PlanSourceView view;
    // A dotted name names a source by its declaration, not by the dataset
    // the source reads.
    view.name = source_idx < context.declared_sources.size()
                    ? context.declared_sources[source_idx].name
                    : bound.name;
    view.form = plan_source_form(bound);
    // An unavailable source gets no columns but is still added under its name, so the positions of
    // the sources after it do not shift.
    if (view.form != PlanSourceForm::Unavailable) {
      const binder::SourceColumnList names =
          binder::source_column_names(bound, context.input_columns);
      view.columns.reserve(names.names.size());
      for (std::size_t column_idx = 0; column_idx < names.names.size(); ++column_idx) {
        // Hidden columns are listed too, marked as not visible. Leaving them out would move the
        // positions of the columns behind them.
        view.columns.push_back(PlanSourceColumn{
            std::string(names.names[column_idx]),
            stored_column_type(binder::source_column_kind(context.column_kinds, bound,
                                                          context.input_columns, column_idx)),
            binder::source_column_is_visible(bound, column_idx)});
      }
    }
    scope.sources.push_back(std::move(view));
  }
  // A field of unknown kind gets an empty type and is not skipped, so the list stays parallel to
  // the fields.
  scope.column_types.reserve(fields.size());
  for (const RowField& field : fields) scope.column_types.push_back(stored_column_type(field.kind));
  return scope;
}

// Replaces the predicates of every record in place. On an error the groups before the failing one
// are already changed, so the caller must drop them all, as analyze_row_declarations does by
// returning the error.
std::expected<void, PlanError> rebind_check_groups(std::vector<CheckGroup>& groups,
                                                   const VerificationSourceScope& scope) {
  for (CheckGroup& group : groups) {
    std::expected<std::vector<VerificationLookupBinding>, SpecError> bindings =
        bind_verification_lookups(group.checks.records, scope);
    if (!bindings) {
      // Whatever the binding error was, the answer is the same invalid-source failure; its details
      // are not carried on.
      return std::unexpected(
          PlanError(plan_error::InvalidPredicateBinding{SourceNameFailure::InvalidSource}));
    }
    // Bindings are matched to records by index alone, so the counts have to agree.
    QUELT_CHECK_EQ(bindings->size(), group.checks.records.size(), "one binding per record");
    for (std::size_t record_idx = 0; record_idx < bindings->size(); ++record_idx) {
      VerificationRecord& record = group.checks.records[record_idx];
      VerificationLookupBinding& binding = (*bindings)[record_idx];
      // A refusal concerns a single record: its kind is replaced by the refusal, its predicates go
      // with the old kind, and the remaining records are still re-bound.
      if (binding.refused) {
        record.kind = verification_kind::Refused{boxed_diagnostic_failure(std::move(*binding.refused))};
      } else {
        replace_record_predicates(record, std::move(binding.predicates));
      }
    }
  }
  return {};
}

// Fills the parts of a description that do not depend on how its rows were declared, so both kinds
// of row section pass through here. It replaces the check groups with newly collected ones and
// must therefore run before rebind_check_groups.
void finish_dataset_description(DatasetDescription& description,
                                const DescriptionSources& sources) {
  description.check_groups = collect_check_groups(sources.verifications);
  const std::vector<std::string> read_names =
      collect_verification_read_names(sources.verifications, sources.verification_read_names);
  description.read_names = std::set<std::string>(read_names.begin(), read_names.end());
  // Cleared first, so the order stays empty when there is no output declaration or when resolving
  // the declaration returns anything.
  description.output_order.clear();
  if (sources.output != nullptr && resolve_output_declaration(*sources.output).empty()) {
    description.output_order =
        resolve_output_order(sources.output->order_terms, sources.output->declared_columns);
  }
  description.name_set = std::set<std::string>(sources.names.begin(), sources.names.end());
}

// Binds each derivation of the implicit template, orders them by the columns they read, checks
// filter, lookups and intermediate reads, and only then builds the description. Most problems are
// added to the findings and the work goes on, so that one pass reports many; a plan error ends it
// at once.
std::expected<DatasetDescription, PlanError> analyze_implicit_rows(
    const ImplicitRowTemplate& implicit, const RowBindingInputs& inputs,
    const RowIntermediates& intermediates, RowAnalysisSteps& steps,
    std::vector<FindingCause>& findings) {
  const TemplateContextInputs& shared = inputs.context;
  if (shared.tree == nullptr || shared.services == nullptr) {
    return std::unexpected(PlanError(plan_error::Internal{}));
  }
  const AstTree& tree = *shared.tree;
  const std::size_t name_count = shared.catalogued_names.size();

  QUELT_ASSIGN_OR_RETURN(
      RowNameIndex index,
      build_row_name_index(inputs.fields, inputs.base_columns, inputs.base_name, nullptr,
                           shared.column_kinds, shared.input_columns));
  QUELT_ASSIGN_OR_RETURN(const RowTypingScope scope,
                         build_row_typing_scope(inputs.typing, std::move(index), std::nullopt,
                                                shared.input_columns, shared.column_kinds,
                                                inputs.base_name));

  // The base name may match no input. The search result is then the end of the list, the
  // long-table test is false, and the description is left without a base input.
  const auto base_input =
      std::ranges::find(shared.input_columns, inputs.base_name, &binder::InputEntry::name);
  const bool base_is_odm_long_table =
      base_input != shared.input_columns.end() && binder::odm_long_table_input(*base_input);
  // One slot per entry, by position, because the dependency analysis refers to columns by that
  // position.
  std::vector<std::optional<std::vector<std::uint64_t>>> dependencies(implicit.entries.size());
  // Keyed by entry position, since entries can drop out; walking the map gives the remaining
  // declarations in entry order.
  std::map<std::size_t, BoundTemplateDerivation> analysed;
  const OperationValueKinds operation_kinds{};
  // Shared by all entries of the loop, so the record of reported conversions carries over from one
  // entry to the next.
  ReportedConversions conversions;
  const RowConversionCheck conversion{&operation_kinds, &conversions};
  for (std::size_t entry_idx = 0; entry_idx < implicit.entries.size(); ++entry_idx) {
    const DerivationEntry& entry = implicit.entries[entry_idx];
    // The slot starts as an empty list of reads, which is what a key skipped below keeps.
    dependencies[entry_idx].emplace();
    const bool key_entry = std::ranges::find(inputs.key_columns, entry_idx) != inputs.key_columns.end();
    if (key_entry) {
      // A key needs a catalogued name to be reported under, so a position past the names is an
      // internal error and not a finding.
      if (entry_idx >= name_count) return std::unexpected(PlanError(plan_error::Internal{}));
      // The list can already hold findings of the intermediates or of earlier entries. Comparing
      // its size, not testing it for emptiness, tells whether this key added one.
      const std::size_t before = findings.size();
      key_record_read_findings(tree, entry.expression, shared.catalogued_names[entry_idx], findings);
      // A key with record reads is not bound; its findings fail the pass.
      if (findings.size() != before) continue;
    }
    QUELT_ASSIGN_OR_RETURN(const bool needs_binding,
                           binder::check_node_tree(tree, entry.expression));
    if (needs_binding) {
      QUELT_RETURN_IF_ERROR(
          binder::bind_node_tree(tree, entry.expression, findings));
    }

    // A new context for each entry keeps the reads collected during binding apart, so they can be
    // taken as this entry's dependencies.
    binder::DerivationBindingContext context;
    context.group_keys = binder::group_keys::Flat{};
    context.mode = binder::ReaderMode::Plain;
    context.plain_dataset_columns = key_entry;
    context.implicit_mode = implicit.implicit_mode;
    context.own_dataset = std::string(inputs.base_name);
    // The implicit template's rows are the dataset's keys: over a long ODM
    // table, an item is sought among the records of the row's key.
    if (base_is_odm_long_table) {
      context.odm_scope = binder::OdmRowScope{binder::kOdmKeyScopeMode, std::nullopt};
    }
    rows::share_context_inputs(shared, scope.typing(), context);
    context.suppress_flag_checks = needs_binding;
    // The findings are lent to the context so that binding appends to the one list. They are moved
    // back before the result is tested; testing first would leave the caller's list emptied on an
    // error.
    context.findings = std::move(findings);
    std::expected<binder::BoundDerivation, PlanError> bound = bind_row_derivation(
        context, entry.expression, entry_idx, entry.origin.has_value(), conversion);
    findings = std::move(context.findings);
    if (!bound) return std::unexpected(std::move(bound.error()));
    // Taken even when the derivation stays unbound, so the dependency analysis still sees what the
    // entry reads.
    dependencies[entry_idx] = std::move(context.reads);
    // An unbound entry is missing from `analysed`. That relies on a finding having been recorded
    // for it: the findings then end the pass before the ordered loop below, whose check wants a
    // declaration for every position it meets.
    if (bound->unbound()) continue;
    analysed.insert_or_assign(
        entry_idx, BoundTemplateDerivation{entry.path, entry_idx,
                                           std::make_shared<const binder::BoundDerivation>(
                                               std::move(*bound)),
                                           {}, entry.unconvertible});
  }

  // Covers all entries, including those that were not bound. A refusal here is answered at once,
  // ahead of the findings collected so far, while problems found inside a valid analysis join the
  // findings.
  std::expected<ColumnDependencies, ColumnDependencyError> order = analyze_column_dependencies(
      dependencies, inputs.key_columns, ColumnDependencyMode::Analysis);
  if (!order) {
    return std::unexpected(
        PlanError(plan_error::DependencyPolicy{dependency_policy(order.error(), shared.catalogued_names)}));
  }
  if (!order->findings.empty()) {
    // Names and paths of all entries go along, because the dependency findings refer to entries by
    // position.
    std::vector<std::string> paths;
    paths.reserve(implicit.entries.size());
    for (const DerivationEntry& entry : implicit.entries) paths.push_back(entry.path);
    findings.push_back(finding_cause::Dependencies{shared.catalogued_names, std::move(paths),
                                                   std::move(order->findings)});
  }

  std::optional<BoundRootFilter> root_filter;
  if (implicit.filter_declared) {
    QUELT_ASSIGN_OR_RETURN(root_filter, bind_root_filter(tree, implicit.filter, inputs.base_name,
                                                         inputs.base_columns, findings));
  }

  QUELT_ASSIGN_OR_RETURN(const std::vector<binder::BoundDerivation> lookup_reads,
                         steps.check_lookup_declarations(intermediates));
  std::vector<BoundTemplateDerivation> declarations;
  declarations.reserve(analysed.size());
  // Copied, not moved: the map must stay whole for the ordered loop below. The copies share the
  // bound derivations, so little is duplicated.
  for (auto& [position, declaration] : analysed) declarations.push_back(declaration);
  check_implicit_intermediate_reads(inputs, declarations, lookup_reads, findings);

  // Everything gathered up to here ends the pass together. Past this point no finding is added,
  // and the code may rely on every entry being bound.
  if (!findings.empty()) return std::unexpected(PlanError(plan_error::Invalid{std::move(findings)}));

  BoundRowTemplate implicit_template{driver_part::Implicit{}, {}, std::nullopt};
  DatasetDescription description;
  // Splits the declarations while keeping the dependency order on both sides. With order 2, 0, 1
  // and key 0, the template gets 0 and the declarations get 2, 1.
  for (const std::uint64_t position : order->order) {
    const auto found = analysed.find(static_cast<std::size_t>(position));
    QUELT_CHECK(found != analysed.end(), "analyzed declaration");
    const bool key = std::ranges::find(inputs.key_columns, position) != inputs.key_columns.end();
    (key ? implicit_template.derivations : description.declarations)
        .push_back(std::move(found->second));
    // Erased once moved, so a position that came up twice in the order would fail the check above
    // and not add an emptied declaration.
    analysed.erase(found);
  }
  // A key a window numbers is known only once every row is built: the rows
  // are then the base input's records, not one row per key.
  if (std::ranges::any_of(implicit_template.derivations, [](const BoundTemplateDerivation& key) {
        return is_window_derivation(*key.derivation);
      })) {
    implicit_template.driver = driver_part::BaseInput{};
  }
  description.base_columns.assign(inputs.base_columns.begin(), inputs.base_columns.end());
  if (base_input != shared.input_columns.end()) {
    description.base_input = static_cast<std::size_t>(base_input - shared.input_columns.begin());
  }
  description.input_columns = shared.input_columns;
  description.input_declarations = shared.input_declarations;
  description.bound_sources = shared.bound_sources;
  description.catalogued_names = shared.catalogued_names;
  // The template is moved away here, so its driver and derivations have to be settled before this
  // point.
  description.row_templates.push_back(std::move(implicit_template));
  // One empty item, to go with the single template.
  description.group_key_entries.emplace_back();
  description.key_columns = inputs.key_columns;
  description.root_filter = std::move(root_filter);
  // Taken from all entries, keys included, in declaration order and not in dependency order.
  description.origin_entries = collect_origin_entries(implicit.entries);
  return description;
}

// Takes the inputs by value because it replaces their sources with those of the bound
// intermediates. Binding those comes first, since everything afterwards looks names up in the
// result.
std::expected<DatasetDescription, PlanError> analyze_row_declarations(const RowSection& section,
                                                                      RowBindingInputs inputs,
                                                                      RowAnalysisSteps& steps) {
  std::vector<FindingCause> findings;
  const auto* rows = std::get_if<RowsSection>(&section);
  std::optional<std::vector<std::size_t>> common;
  // Stays unset for an implicit template, which differs from the empty list that listed templates
  // give when they share no derivation.
  if (rows != nullptr) common = common_row_derivations(rows->templates);

  // A plan error of the intermediates' binding is the answer, even with
  // findings recorded: no Invalid is formed from them.
  QUELT_ASSIGN_OR_RETURN(RowIntermediates intermediates, steps.bind_intermediates(common, findings));
  // All four are replaced together, before any row is bound: bound-source positions, plans and
  // intermediates refer to each other by index and would not fit lists from before the binding.
  inputs.context.input_columns = intermediates.input_columns;
  inputs.context.bound_sources = intermediates.bound_sources;
  inputs.intermediates = intermediates.intermediates;
  inputs.plans = intermediates.plans;

  std::expected<DatasetDescription, PlanError> result;
  if (rows != nullptr) {
    // Listed templates need the lookup reads as an input of their binding, so the check runs
    // before it. The implicit path runs the same check itself, after its own derivations are
    // bound.
    QUELT_ASSIGN_OR_RETURN(const std::vector<binder::BoundDerivation> lookup_reads,
                           steps.check_lookup_declarations(intermediates));
    inputs.lookup_source_reads = lookup_reads;
    result = bind_row_declarations(*rows, inputs, findings);
  } else {
    result = analyze_implicit_rows(std::get<ImplicitRowTemplate>(section), inputs, intermediates,
                                   steps, findings);
  }
  if (result) {
    // The order matters: finishing collects the check groups and re-binding rewrites them. The
    // other way round, the re-bound groups would be replaced by newly collected ones.
    finish_dataset_description(*result, inputs.finish);
    QUELT_RETURN_IF_ERROR(rebind_check_groups(
        result->check_groups, verification_source_scope(inputs.context, inputs.fields)));
    // The intermediates are copied into a shared, constant list, so the description does not
    // depend on the local ones that end with this call.
    result->intermediates = std::make_shared<const std::vector<BoundIntermediate>>(
        intermediates.intermediates.begin(), intermediates.intermediates.end());
  } else {
    // A reference through an intermediate whose own binding failed reaches
    // the run as the finding it wraps; the check path drops it.
    if (auto* invalid = std::get_if<plan_error::Invalid>(&result.error())) {
      // Applies to Invalid errors alone, as the only ones handled here that carry findings; every
      // other plan error is returned unchanged.
      withhold_intermediate_references(invalid->findings, intermediates.withheld);
    }
  }
  return result;
}

}  // namespace quelt::rows
