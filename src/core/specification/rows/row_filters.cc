/*
 * Decides what a row template's filter may read and binds each name to the place its value comes
 * from. check_row_filter_expression runs first and admits the compiled expression with its sorted
 * names; bind_row_filter then takes that result together with the template's ordered derivations.
 * Binding classifies names as derived fields, source reads, relation reads or driver columns, then
 * checks join keys, operand types and finally window dependencies. Problems are added to
 * context.findings, and binding compares the list's length with its earlier value to learn whether
 * it may go on. Grouped templates skip the join key and window checks.
 */
#include "core/specification/rows/row_filters.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "core/ast/ast_access.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/specification/binder/binder_services.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/implicit_join_keys.h"
#include "core/specification/binder/intermediate_reads.h"
#include "core/specification/binder/marked_items.h"
#include "core/specification/binder/row_intermediates.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/binder/tree_checks.h"
#include "core/specification/finding_cause.h"
#include "core/specification/rows/row_drivers.h"
#include "core/specification/binder/expression_completion.h"
#include "core/specification/rows/row_typing_scope.h"

namespace quelt::rows {
namespace {

// Each text once, in the order first met.
std::vector<std::string> distinct_names(const std::vector<std::string>& names) {
  std::vector<std::string> distinct;
  // The set holds views into names, which must stay unchanged while the set is in use.
  std::set<std::string_view> seen;
  for (const std::string& name : names) {
    if (seen.insert(name).second) distinct.push_back(name);
  }
  return distinct;
}

bool is_dotted(std::string_view name) { return name.find('.') != std::string_view::npos; }

std::string_view filter_qualifier(std::string_view name) { return name.substr(0, name.find('.')); }

// The finding carries whether the template is grouped and whether the name was dotted, which tells
// its two uses apart: dotted names in a grouped template, and bare names that the template does
// not derive.
finding_cause::RowFilterPhase filter_phase_finding(const std::string& path, const std::string& name,
                                                   const RowTemplate& row, bool qualified) {
  return finding_cause::RowFilterPhase{path, name, row.id, row.group_by.has_value(), qualified};
}

// The template's derivation of the catalogued name `name`.
std::optional<std::size_t> derived_position(const binder::DerivationBindingContext& context,
                                            const RowTemplate& row, std::string_view name) {
  // Only fields this template derives count. A name that is in row_fields but has no derivation
  // here gives nullopt, and a derivation whose position lies past the catalogue is skipped.
  for (const TemplateDerivation& derivation : row.derivations) {
    if (derivation.position < context.row_fields.size() &&
        context.row_fields[derivation.position] == name) {
      return derivation.position;
    }
  }
  return std::nullopt;
}

std::shared_ptr<const binder::BoundDerivation> shared_binding(binder::BoundDerivation bound) {
  return std::make_shared<const binder::BoundDerivation>(std::move(bound));
}

bool is_row_read(const binder::BoundDerivation& bound) {
  return std::holds_alternative<binder::bound::SourceColumn>(bound);
}

// The read of one dotted name of an ungrouped template's filter; none when
// it binds to nothing (its finding recorded).
std::expected<std::optional<FilterRead>, PlanError> dotted_filter_read(
    binder::DerivationBindingContext& context, const RowTemplate& row, const std::string& name,
    const std::string& path, std::span<const binder::ColumnEntry> driver_columns,
    const RowTypingScope& scope) {
  binder::BinderServices& names = context.names();
  const std::string_view qualifier = filter_qualifier(name);
  // A declared source is tried first, except when the qualifier is the template's own dataset:
  // that name means the current driver record, so it falls through to the relation and driver
  // lookups. With dataset "visits" and sources "visits" and "labs", "labs.value" is bound as an
  // intermediate, while "visits.day" goes on to the later lookups.
  if (binder::resolve_source_prefix(context.declared_sources, name) && qualifier != row.dataset) {
    QUELT_ASSIGN_OR_RETURN(binder::BoundDerivation bound,
                           binder::bind_row_intermediate_column(context, name, path));
    if (!is_row_read(bound)) return std::nullopt;
    return FilterRead{name, filter_read::Intermediate{shared_binding(std::move(bound))}};
  }
  if (const auto relation = scope.relations.find(qualifier); relation != scope.relations.end()) {
    QUELT_ASSIGN_OR_RETURN(binder::BoundDerivation bound,
                           names.check_row_dependency_phase(context, name, path));
    if (bound.unbound()) return std::nullopt;
    // Key positions are kept for the window check, where a mark on any of them causes the read to
    // be reported. Keys without a position are dropped.
    std::vector<std::uint64_t> key_positions;
    for (const auto& [key, position] : relation->second.keys) {
      if (position) key_positions.push_back(*position);
    }
    return FilterRead{
        name, filter_read::Relation{shared_binding(std::move(bound)), std::move(key_positions)}};
  }
  const std::optional<std::size_t> column =
      resolve_driver_column(name, path, driver_columns, row.dataset, context.findings);
  if (!column) return std::nullopt;
  return FilterRead{name, filter_read::DriverColumn{*column}};
}

Diagnostic window_phase_diagnostic(const std::string& path, const std::string& name,
                                   const RowTemplate& row,
                                   const std::optional<std::string>& lookup_match) {
  // lookup_match is added only when a concrete field or key is known to cause the report;
  // otherwise the diagnostic has no such entry.
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::RowFilterPhaseBoundary, path);
  diagnostic.with("identifier", json_string_value(name));
  diagnostic.with("row", json_string_value(row.id));
  diagnostic.with("available_phase",
                  json_string_value(phase_word_text(PhaseWord::WindowDerivation)));
  diagnostic.with("required_phase", json_string_value(phase_word_text(PhaseWord::RowFilter)));
  if (lookup_match) diagnostic.with("lookup_match", json_string_value(*lookup_match));
  return diagnostic;
}

// A position past the marks counts as unmarked, the opposite of template_window_marks, where a
// read past them counts as marked.
bool is_marked(std::span<const std::uint8_t> marks, std::uint64_t position) {
  return position < marks.size() && marks[position] != 0;
}

// Searches the whole derivation tree with an explicit worklist instead of recursion. The order of
// visits does not matter, since one window node settles the answer. The below buffer is cleared
// for each node so that earlier children are not queued again.
bool holds_window_node(const binder::BoundDerivation& derivation) {
  std::vector<const binder::BoundDerivation*> pending{&derivation};
  std::vector<const binder::BoundDerivation*> below;
  while (!pending.empty()) {
    const binder::BoundDerivation& node = *pending.back();
    pending.pop_back();
    if (const auto* external = std::get_if<binder::bound::External>(&node);
        external != nullptr && external->binding.kind == binder::ExternalKind::Window) {
      return true;
    }
    below.clear();
    binder::append_child_derivations(node, below);
    pending.insert(pending.end(), below.begin(), below.end());
  }
  return false;
}

// Whether the derivation reads, through a live bound source, a name that
// is marked; failed sources are never read.
std::expected<bool, PlanError> reads_marked_through_sources(
    const binder::BoundDerivation& derivation, const binder::MarkedItemGraph& graph) {
  binder::RowIntermediateRecorder recorder;
  binder::collect_derivation_intermediate_reads(derivation, recorder);
  // The recorder has gathered the positions of the sources the derivation reads; the first live
  // one that reaches a marked field ends the search.
  for (const std::size_t source : recorder.positions()) {
    if (source >= graph.sources.size() ||
        graph.sources[source].base == binder::SourceBase::Failed) {
      continue;
    }
    QUELT_ASSIGN_OR_RETURN(const bool reached, binder::source_reaches_marked_item(source, graph));
    if (reached) return true;
  }
  return false;
}

// The window marks of a template: one byte per catalogued name, set, in
// dependency order, for a derivation that holds a window operation, reads
// a name already marked, or reads a marked name through a live source.
std::expected<std::vector<std::uint8_t>, PlanError> template_window_marks(
    std::span<const BoundTemplateDerivation> ordered, std::size_t name_count,
    std::span<const binder::BoundSource> sources) {
  std::vector<std::uint8_t> marks(name_count, 0);
  // Dependency order matters, because marks are final only for derivations already passed. If
  // position 2 holds a window operation and position 0 reads 2, visiting 2 first sets marks[2] and
  // then marks[0]; in the reverse order position 0 would stay unmarked.
  for (const BoundTemplateDerivation& derivation : ordered) {
    if (derivation.position >= name_count || derivation.derivation == nullptr) {
      return std::unexpected(PlanError(plan_error::Internal{}));
    }
    bool marked = holds_window_node(*derivation.derivation) ||
                  std::ranges::any_of(derivation.reads, [&](std::uint64_t read) {
                    // A read outside the catalogue is treated as marked, so an unknown dependency
                    // marks the derivation and is not silently ignored.
                    return read >= marks.size() || marks[read] != 0;
                  });
    if (!marked) {
      QUELT_ASSIGN_OR_RETURN(marked,
                             reads_marked_through_sources(*derivation.derivation,
                                                          binder::MarkedItemGraph{marks, sources}));
    }
    marks[derivation.position] = marked ? 1 : 0;
  }
  return marks;
}

// The current-row fields an intermediate read reads through the sources it
// names: ascending, each once.
std::expected<std::vector<std::uint64_t>, PlanError> intermediate_read_fields(
    const binder::DerivationBindingContext& context, const binder::BoundDerivation& read) {
  binder::RowIntermediateRecorder recorder;
  binder::collect_derivation_intermediate_reads(read, recorder);
  std::vector<std::uint64_t> fields;
  for (const std::size_t source : recorder.positions()) {
    QUELT_ASSIGN_OR_RETURN(const std::vector<std::uint64_t> read_fields,
                           binder::collect_unique_reads(source, context.bound_sources));
    fields.insert(fields.end(), read_fields.begin(), read_fields.end());
  }
  // Sorting must come before unique, which only drops adjacent repeats: fields 4, 1 from one
  // source and 1, 7 from another become 1, 4, 7. The ascending order also fixes which marked field
  // a report names.
  std::ranges::sort(fields);
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
  return fields;
}

// Reports every read that needs a value the window phase computes.
std::expected<void, PlanError> check_filter_window_phase(
    binder::DerivationBindingContext& context, const RowTemplate& row, const std::string& path,
    const std::vector<FilterRead>& reads, std::span<const BoundTemplateDerivation> ordered) {
  QUELT_ASSIGN_OR_RETURN(
      const std::vector<std::uint8_t> marks,
      template_window_marks(ordered, context.row_fields.size(), context.bound_sources));
  for (const FilterRead& read : reads) {
    bool report = false;
    std::optional<std::string> lookup_match;
    // A derived read needs only its own mark, because the marks already carry dependencies
    // forward.
    if (const auto* derived = std::get_if<filter_read::Derived>(&read.read)) {
      report = is_marked(marks, derived->position);
    } else if (const auto* intermediate = std::get_if<filter_read::Intermediate>(&read.read)) {
      QUELT_ASSIGN_OR_RETURN(const std::vector<std::uint64_t> positions,
                             intermediate_read_fields(context, *intermediate->binding));
      // Fields read by the sources are tried first because they give a name to report: positions
      // 1, 4, 7 with 4 marked reports row_fields[4] as lookup_match. Failing that, the graph
      // search may still reach a marked field, and the report then has no lookup_match.
      const auto marked = std::ranges::find_if(
          positions, [&](std::uint64_t position) { return is_marked(marks, position); });
      if (marked != positions.end() && *marked < context.row_fields.size()) {
        report = true;
        lookup_match = context.row_fields[*marked];
      } else {
        const binder::MarkedItemGraph graph{marks, context.bound_sources};
        QUELT_RETURN_IF_ERROR(
            binder::expression_reaches_marked_item(*intermediate->binding, graph, report));
      }
    } else if (const auto* relation = std::get_if<filter_read::Relation>(&read.read)) {
      report = std::ranges::any_of(relation->key_positions, [&](std::uint64_t position) {
        return is_marked(marks, position);
      });
    }
    if (report) {
      context.findings.push_back(
          finding_cause::Scalar{window_phase_diagnostic(path, read.name, row, lookup_match)});
    }
  }
  return {};
}

// Reports every read of another input whose key the template does not
// derive: the filter matches the input on the row's key columns before the
// column derivations fill them, so such a read would find no record.
void check_filter_join_keys(binder::DerivationBindingContext& context, const RowTemplate& row,
                            const std::string& path, const std::vector<FilterRead>& reads,
                            std::span<const BoundTemplateDerivation> ordered) {
  for (const FilterRead& read : reads) {
    const auto* intermediate = std::get_if<filter_read::Intermediate>(&read.read);
    if (intermediate == nullptr || intermediate->binding == nullptr) continue;
    const auto* column = std::get_if<binder::bound::SourceColumn>(intermediate->binding.get());
    if (column == nullptr || column->source >= context.bound_sources.size()) continue;
    const binder::BoundSource& source = context.bound_sources[column->source];
    // Only a column of an Input source other than the template's own dataset is checked; reads
    // over the other source bases are passed over.
    if (source.base != binder::SourceBase::Input || source.input_index >= context.inputs.size() ||
        context.inputs[source.input_index].name == row.dataset) {
      continue;
    }
    for (const std::string& key :
         binder::input_key_names(context, context.inputs[source.input_index].name)) {
      // When the key is no field at all, position equals the size of row_fields; the first test
      // below then fails, so that value is not searched for. Being a field is not enough: the
      // template must also have a derivation for it among ordered.
      const auto field = std::ranges::find(context.row_fields, key);
      const auto position = static_cast<std::uint64_t>(field - context.row_fields.begin());
      if (field != context.row_fields.end() &&
          std::ranges::find(ordered, position, &BoundTemplateDerivation::position) != ordered.end()) {
        continue;
      }
      Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::RowFilterPhaseBoundary, path);
      diagnostic.with("identifier", json_string_value(read.name));
      diagnostic.with("row", json_string_value(row.id));
      diagnostic.with("available_phase",
                      json_string_value(phase_word_text(PhaseWord::ColumnDerivation)));
      diagnostic.with("required_phase", json_string_value(phase_word_text(PhaseWord::RowFilter)));
      diagnostic.with("lookup_match", json_string_value(key));
      context.findings.push_back(finding_cause::Scalar{std::move(diagnostic)});
      // One finding for each read: the first underived key is reported and the rest are not looked
      // at.
      break;
    }
  }
}

}  // namespace

std::expected<std::optional<AdmittedFilter>, PlanError> check_row_filter_expression(
    binder::DerivationBindingContext& context, const RowTemplate& row) {
  // An empty result with no new finding means the template has no filter; with one, it means the
  // expression failed to compile.
  if (!row.filter) return std::nullopt;
  const AstTree& tree = context.ast();
  const auto* expression = ast_node(tree, *row.filter).get_if<ast::ExpressionNode>();
  if (expression == nullptr) return std::unexpected(PlanError(plan_error::Internal{}));
  const std::string path = row.path + ".filter";
  if (const ExpressionPolicyViolation* failure = expression->violation()) {
    // A limit overrun ends the pass as a plan error, whereas an ordinary failure becomes a finding
    // and leaves the filter unadmitted.
    if (expression->limit_violation() != nullptr) {
      return std::unexpected(PlanError(plan_error::ExpressionPolicy{*failure}));
    }
    Diagnostic diagnostic = binder::failed_expression_diagnostic(*expression, path);
    context.findings.push_back(finding_cause::Lookup{LookupFinding{std::move(diagnostic)}});
    return std::nullopt;
  }
  AdmittedFilter admitted{*row.filter, expression->names};
  // Sorted with repeats kept; bind_row_filter drops the repeats, and its reads therefore come out
  // in name order.
  std::ranges::sort(admitted.names);
  // Dotted names in a grouped template are reported here, yet the filter is still admitted so that
  // bind_row_filter can examine the bare names too.
  if (row.group_by) {
    for (const std::string& name : distinct_names(admitted.names)) {
      if (is_dotted(name)) context.findings.push_back(filter_phase_finding(path, name, row, true));
    }
  }
  return admitted;
}

std::expected<std::optional<BoundRowFilter>, PlanError> bind_row_filter(
    binder::DerivationBindingContext& context, const RowTemplate& row, const AdmittedFilter& filter,
    std::span<const binder::ColumnEntry> driver_columns, const RowTypingScope& scope,
    std::span<const BoundTemplateDerivation> ordered) {
  const std::string path = row.path + ".filter";
  const std::size_t findings_before = context.findings.size();
  const std::vector<std::string> names = distinct_names(filter.names);
  std::vector<FilterRead> reads;
  // The findings for dotted names in a grouped template were added before this call, so
  // findings_before already counts them and their number does not grow here. This flag is what
  // makes binding stop in that case.
  bool grouped_dotted = false;
  for (const std::string& name : names) {
    if (!is_dotted(name)) {
      if (const std::optional<std::size_t> position = derived_position(context, row, name)) {
        reads.push_back(FilterRead{name, filter_read::Derived{*position}});
      } else {
        context.findings.push_back(filter_phase_finding(path, name, row, false));
      }
      continue;
    }
    if (row.group_by) {
      grouped_dotted = true;  // reported with the expression
      continue;
    }
    QUELT_ASSIGN_OR_RETURN(std::optional<FilterRead> read,
                           dotted_filter_read(context, row, name, path, driver_columns, scope));
    if (read) reads.push_back(std::move(*read));
  }
  // Runs before the early return below, so missing join keys are reported together with unresolved
  // names; reads holds only the names that did bind.
  if (!row.group_by) check_filter_join_keys(context, row, path, reads, ordered);
  if (context.findings.size() != findings_before || grouped_dotted) return std::nullopt;
  // A filter that reads no name (a constant condition) is kept: leaving it
  // unbound would keep every candidate row.

  BoundRowFilter bound{std::move(reads), names, filter.node, nullptr};
  // The expression was admitted with the filter, so it compiled.
  const auto* expression = ast_node(context.ast(), filter.node).get_if<ast::ExpressionNode>();
  if (expression != nullptr) {
    if (const auto* compiled =
            std::get_if<std::shared_ptr<const BoundExpression>>(&expression->compiled)) {
      // Shares ownership of the tree's compiled expression. If none is found, compiled stays null
      // and the typing step is skipped.
      bound.compiled = *compiled;
    }
  }
  // Typed over the kinds of what it reads, as a column's predicate is: the
  // evaluation per candidate row would refuse the same operands.
  if (bound.compiled != nullptr) {
    binder::project_predicate_findings(context, *bound.compiled, names, path, expression->text);
    if (context.findings.size() != findings_before) return std::nullopt;
  }
  if (!row.group_by) {
    // The window check comes last, once every name is bound and the operand types have raised no
    // finding. Its own findings do not hold back the result, so a returned filter does not by
    // itself mean that nothing was reported for it.
    QUELT_RETURN_IF_ERROR(check_filter_window_phase(context, row, path, bound.reads, ordered));
  }
  return bound;
}

}  // namespace quelt::rows
