/*
 * Turns the declared rows into a RowsSection: the derivations each template's row phase needs,
 * then the column derivations for columns that some template does not derive. build_row_templates
 * runs the stages in order: filter limits, phase analysis, template building, reads by the first
 * template, column reads, and last the window and driver reads of the remaining columns. A failing
 * stage ends the build, so later ones can rely on earlier results, while findings within a
 * checking stage are gathered and returned together. Both kinds of derivation go through one
 * cache, and a column's position in the specification ties names, phase lists and derivations
 * together.
 */
#include "core/specification/rows/rows_section.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include "core/ast/ast_access.h"
#include "core/ast/ast_walk.h"
#include "core/ast/literal_decoding.h"
#include "core/ast/specification.h"
#include "core/ast/subtree_check.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/specification/binder/project_call_checks.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/rows/prior_template_reads.h"
#include "core/specification/rows/window_driver_reads.h"

namespace quelt::rows {
namespace {

// The temporal field numbers of impute's bounds and fallback.
constexpr std::uint8_t kImputeNotBefore = 5;
constexpr std::uint8_t kImputeNotAfter = 6;
constexpr std::uint8_t kImputeFallback = 7;

RowsSectionError rows_refusal() { return RowsSectionError(spec_refusal()); }

// The node and every node below it, depth first in document order.
std::vector<AstNodeId> descendant_nodes(const AstTree& tree, AstNodeId node) {
  std::vector<AstNodeId> nodes;
  std::vector<AstNodeId> stack{node};
  while (!stack.empty()) {
    const AstNodeId id = stack.back();
    stack.pop_back();
    nodes.push_back(id);
    const std::vector<AstRef> children = collect_node_children(tree, id);
    // Children go on the stack in reverse so that the first is popped first: for A with children B
    // and C, C and then B are pushed, and the result is A, B, C.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      stack.push_back(child->id);
    }
  }
  return nodes;
}

std::optional<std::size_t> catalogued_position(std::span<const std::string> names,
                                               std::string_view name) {
  const auto found = std::ranges::find(names, name);
  if (found == names.end()) return std::nullopt;
  return static_cast<std::size_t>(found - names.begin());
}

// Cuts at the first dot: "a.b.c" gives "a". A name without a dot gives an empty view, as does one
// that starts with a dot, so a caller that cares must test for the dot itself. The view points
// into `name`.
std::string_view qualifier_of(std::string_view name) {
  const std::size_t dot = name.find('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(0, dot);
}

// Records a derivation once per (position, node), however many templates
// need it.
class TemplateDerivationCache {
 public:
  explicit TemplateDerivationCache(const Specification& specification)
      : specification_(specification) {}

  // The record, or the error of an `unconvertible` substitute that is no
  // literal of the document.
  std::expected<TemplateDerivation, SpecError> record(std::size_t position,
                                                      const ColumnDerivation& derivation) {
    // The node is part of the key because a template's own derivation and the column's may both
    // serve the same position.
    const auto key = std::pair{position, derivation.node};
    auto found = records_.find(key);
    if (found == records_.end()) {
      // The literal is converted before anything is stored, so a failed conversion leaves no
      // record behind and the next call for the same key tries again.
      QUELT_ASSIGN_OR_RETURN(
          std::optional<LocatedConstant> unconvertible,
          optional_node_literal(specification_.tree, derivation.unconvertible));
      found = records_
                  .emplace(key, TemplateDerivation{
                                    position, derivation.node,
                                    render_location(specification_, derivation.location),
                                    std::move(unconvertible)})
                  .first;
    }
    return found->second;
  }

 private:
  // Held by reference, so the specification must outlive the cache.
  const Specification& specification_;
  std::map<std::pair<std::size_t, AstNodeId>, TemplateDerivation> records_;
};

// The index of a name is its column's position, and the code below uses it for both `names` and
// `specification.columns`; leaving out or sorting entries would break that.
std::vector<std::string> catalogued_names_of(const Specification& specification) {
  std::vector<std::string> names;
  names.reserve(specification.columns.size());
  for (const ColumnDeclaration& column : specification.columns) names.push_back(column.name.text);
  return names;
}

// A nullopt means that no grouping was declared, while an empty group_by yields an empty list.
// Entries without a name text add nothing.
std::optional<std::vector<std::string>> group_by_texts(const AstTree& tree,
                                                       const RowTemplateDeclaration& row) {
  if (!row.group_by) return std::nullopt;
  std::vector<std::string> texts;
  for (const AstNodeId node : *row.group_by) {
    if (const std::optional<std::string_view> text = node_name_text(tree, node)) {
      texts.emplace_back(*text);
    }
  }
  return texts;
}

std::expected<RowTemplate, RowsSectionError> make_row_template(
    const Specification& specification, const RowTemplateDeclaration& declared,
    std::span<const std::size_t> phase_list, std::span<const std::string> names,
    std::string_view base_name, TemplateDerivationCache& cache) {
  // Checked for the whole declaration first, because the loop over phase_list would not notice a
  // derivation for an undeclared column.
  for (const RowDerivation& derivation : declared.derivations) {
    if (!catalogued_position(names, derivation.column)) return std::unexpected(rows_refusal());
  }
  RowTemplate row;
  row.id = declared.id.text;
  row.path = render_location(specification, declared.location);
  row.dataset = declared.dataset ? declared.dataset->text : std::string(base_name);
  row.group_by = group_by_texts(specification.tree, declared);
  row.filter = declared.filter;
  for (const std::size_t position : phase_list) {
    // The template's own derivation wins over the column's: if both exist for `total`, only the
    // own one is recorded. A listed position with neither is refused, which is why the column's
    // derivation has a value when it is dereferenced below.
    const auto own = std::ranges::find_if(declared.derivations, [&](const RowDerivation& entry) {
      return entry.column == names[position];
    });
    const std::optional<ColumnDerivation>& column = specification.columns[position].derivation;
    if (own == declared.derivations.end() && !column) return std::unexpected(rows_refusal());
    std::expected<TemplateDerivation, SpecError> derivation =
        cache.record(position, own != declared.derivations.end() ? own->derivation : *column);
    if (!derivation) return std::unexpected(RowsSectionError(std::move(derivation.error())));
    row.derivations.push_back(*std::move(derivation));
  }
  return row;
}

const binder::DeclaredSource* declared_source_named(std::span<const binder::DeclaredSource> sources,
                                                    std::string_view name) {
  const auto found = std::ranges::find_if(
      sources, [name](const binder::DeclaredSource& source) { return source.name == name; });
  return found == sources.end() ? nullptr : &*found;
}

// Both lists hold a name once, in the order first met. Two sources `east` and `west` that read the
// input `orders` give two drivers but one driving input.
struct RowDrivers {
  std::vector<std::string> drivers;
  std::vector<std::string> driving_inputs;
};

std::expected<RowDrivers, RowsSectionError> row_drivers_of(
    const Specification& specification, std::span<const RowTemplate> templates,
    std::span<const binder::DeclaredSource> sources) {
  RowDrivers lists;
  for (const RowTemplate& row : templates) {
    if (std::ranges::find(lists.drivers, row.dataset) == lists.drivers.end()) {
      lists.drivers.push_back(row.dataset);
    }
  }
  for (const std::string& driver : lists.drivers) {
    const binder::DeclaredSource* source = declared_source_named(sources, driver);
    if (source == nullptr || source->reads != binder::DeclaredSource::Reads::Input) continue;
    // The position was resolved elsewhere, so its range is tested before it indexes the declared
    // inputs.
    if (source->input_position >= specification.inputs.size()) {
      return std::unexpected(rows_refusal());
    }
    const std::string& input = specification.inputs[source->input_position].name.text;
    if (std::ranges::find(lists.driving_inputs, input) == lists.driving_inputs.end()) {
      lists.driving_inputs.push_back(input);
    }
  }
  return lists;
}

// A read of a catalogued name by a template derivation: its name, and for
// a project call argument the call and the argument's name.
struct BareNameRead {
  std::string name;
  // Points into the checked calls' records, which must outlive the read. It is null when the
  // derivation is itself a name, and `argument` is then empty.
  const binder::BoundCallRecord* call = nullptr;
  std::string argument;
};

// Looks at the derivation's top node only: a name gives one read, a project call one read per
// argument that is a reference, and other forms none. Qualified names are returned too; the caller
// filters them out.
std::expected<std::vector<BareNameRead>, RowsSectionError> derivation_bare_reads(
    const AstTree& tree, AstNodeId node, const binder::CheckedProjectCalls* calls) {
  std::vector<BareNameRead> reads;
  if (const std::optional<std::string_view> text = node_name_text(tree, node)) {
    reads.push_back(BareNameRead{std::string(*text), nullptr, {}});
    return reads;
  }
  if (ast_node(tree, node).get_if<ast::FunctionNode>() == nullptr) return reads;
  // The references come from the checked record, not from the tree, so a call without a record is
  // refused rather than taken as reading nothing.
  if (calls == nullptr) return std::unexpected(rows_refusal());
  const std::optional<std::size_t> position = calls->call_at(node);
  if (!position || *position >= calls->records.size()) return std::unexpected(rows_refusal());
  const binder::BoundCallRecord& call = calls->records[*position];
  for (const binder::BoundCallArgument& argument : call.arguments) {
    if (argument.reference) {
      reads.push_back(BareNameRead{*argument.reference, &call, argument.name});
    }
  }
  return reads;
}

}  // namespace

bool holds_aggregate_node(const AstTree& tree, AstNodeId node) {
  return std::ranges::any_of(descendant_nodes(tree, node), [&tree](AstNodeId id) {
    return ast_node(tree, id).kind() == AstFormKind::Aggregate;
  });
}

std::expected<bool, SpecError> derivation_reads_driver_intermediate(
    const Specification& specification, AstNodeId node, std::string_view intermediate,
    bool holds_aggregate, bool project_functions) {
  const auto declared = std::ranges::find_if(specification.intermediates,
                                             [intermediate](const IntermediateDeclaration& entry) {
                                               return entry.id.text == intermediate;
                                             });
  if (declared == specification.intermediates.end()) return false;
  // A pair relation's fields are its derivations, and its records are the
  // rows it drives: a column reads them as its template does.
  if (declared->inner_join && !holds_aggregate) return false;
  const AstTree& tree = specification.tree;
  std::expected<std::vector<std::string>, SpecError> names =
      collect_expression_references(tree, node, true, true, project_functions);
  if (!names) return std::unexpected(std::move(names.error()));
  for (const AstNodeId id : descendant_nodes(tree, node)) {
    const auto* call = ast_node(tree, id).get_if<ast::CallNode>();
    // Names given as an impute bound or fallback are added to the collected references. A name may
    // then be listed twice, which does not matter to the any_of below.
    if (call == nullptr || call->operation != CallOperation::Impute) continue;
    for (const TaggedNodeId& argument : call->arguments) {
      if (argument.tag != kImputeNotBefore && argument.tag != kImputeNotAfter &&
          argument.tag != kImputeFallback) {
        continue;
      }
      if (const std::optional<std::string_view> text = node_name_text(tree, argument.id)) {
        names->emplace_back(*text);
      }
    }
  }
  return std::ranges::any_of(*names, [&](const std::string& name) {
    if (qualifier_of(name) != intermediate || name.find('.') == std::string::npos) return false;
    if (holds_aggregate) return true;
    // For the intermediate `daily`, whose name has 5 characters, `daily.total` gives the field
    // `total` from offset 6. With an aggregate, a read of any field under the qualifier counts;
    // without one, only a field that the intermediate derives does.
    const std::string_view field = std::string_view(name).substr(intermediate.size() + 1);
    return std::ranges::any_of(declared->derivations, [field](const IntermediateDerivation& entry) {
      return entry.name == field;
    });
  });
}

std::expected<void, RowsSectionError> check_template_column_reads(
    const AstTree& tree, std::span<const RowTemplate> templates, const binder::CheckedProjectCalls* calls,
    std::span<const std::string> catalogued_names) {
  // Issues are gathered over all templates and reported together, but a refusal from
  // derivation_bare_reads returns at once and drops those found so far.
  std::vector<RowIssue> issues;
  for (const RowTemplate& row : templates) {
    for (const TemplateDerivation& derivation : row.derivations) {
      std::expected<std::vector<BareNameRead>, RowsSectionError> reads =
          derivation_bare_reads(tree, derivation.expression, calls);
      if (!reads) return std::unexpected(std::move(reads.error()));
      for (BareNameRead& read : *reads) {
        if (read.name.find('.') != std::string::npos) continue;
        const std::optional<std::size_t> position =
            catalogued_position(catalogued_names, read.name);
        // A bare name becomes a finding only if it is a declared column that this template does
        // not derive. Names outside the catalogue are passed over here.
        if (!position || row.derives(*position)) continue;
        if (read.call == nullptr) {
          issues.emplace_back(TemplateColumnRead{derivation.path, std::move(read.name), row.id});
          continue;
        }
        // The location is extended down to the argument: the spec path `p` and the argument
        // `amount` give `p.args.amount`.
        issues.emplace_back(FunctionFinding{
            read.call->spec_path + ".args." + read.argument, read.call->function, read.argument,
            function_finding_cause::RowPhase{std::move(read.name), row.id}});
      }
    }
  }
  if (!issues.empty())
    return std::unexpected(RowsSectionError(rows_error::Issues{std::move(issues)}));
  return {};
}

std::expected<RowsSection, RowsSectionError> build_row_templates(
    const Specification& specification, std::string_view base_name,
    std::span<const binder::DeclaredSource> sources, const binder::CheckedProjectCalls* calls) {
  // This also lets `templates.front()` be read further down, since one template is made per
  // declared row.
  if (specification.rows.empty()) return std::unexpected(rows_refusal());
  const AstTree& tree = specification.tree;
  for (const RowTemplateDeclaration& row : specification.rows) {
    if (std::optional<LimitError> limit = node_limit_error(tree, row.filter)) {
      return std::unexpected(RowsSectionError(SpecError(std::move(*limit))));
    }
  }
  std::expected<RowColumnLists, RowPhaseFailure> phases =
      analyse_row_phases(specification, base_name);
  if (!phases) return std::unexpected(RowsSectionError(std::move(phases.error())));
  // The lists are indexed by row number below and again in the column loop, so a shorter result
  // would be read past its end.
  if (phases->size() != specification.rows.size()) {
    internal_error("one row phase list per row template");
  }

  const std::vector<std::string> names = catalogued_names_of(specification);
  TemplateDerivationCache cache(specification);
  RowsSection section;
  for (std::size_t row_idx = 0; row_idx < specification.rows.size(); ++row_idx) {
    std::expected<RowTemplate, RowsSectionError> row = make_row_template(
        specification, specification.rows[row_idx], (*phases)[row_idx], names, base_name, cache);
    if (!row) return std::unexpected(std::move(row.error()));
    section.templates.push_back(std::move(*row));
  }

  const bool project_functions = calls != nullptr;
  // The walk for prior template reads starts only from the first template, the one with no
  // template before it.
  const RowTemplate& first = section.templates.front();
  std::vector<AstNodeId> starts;
  for (const TemplateDerivation& derivation : first.derivations) {
    starts.push_back(derivation.expression);
  }
  std::optional<AstNodeId> first_filter;
  // The filter of a grouped first template is left out of this walk.
  if (!first.group_by) first_filter = first.filter;
  std::vector<RowIssue> issues;
  if (std::expected<void, SpecError> walked = check_prior_row_template_reads(
          tree, starts, first_filter, project_functions, sources, issues);
      !walked) {
    return std::unexpected(RowsSectionError(std::move(walked.error())));
  }
  if (!issues.empty())
    return std::unexpected(RowsSectionError(rows_error::Issues{std::move(issues)}));

  if (std::expected<void, RowsSectionError> column_reads =
          check_template_column_reads(tree, section.templates, calls, names);
      !column_reads) {
    return std::unexpected(std::move(column_reads.error()));
  }

  std::expected<RowDrivers, RowsSectionError> drivers =
      row_drivers_of(specification, section.templates, sources);
  if (!drivers) return std::unexpected(std::move(drivers.error()));

  std::vector<Diagnostic> window_diagnostics;
  std::vector<RowDetail> driver_reads;
  for (std::size_t position = 0; position < specification.columns.size(); ++position) {
    std::vector<std::string> candidates;
    for (std::size_t row_idx = 0; row_idx < section.templates.size(); ++row_idx) {
      // binary_search needs each phase list in ascending order. With the lists {0, 1} for a
      // template on A and {0} for one on B, column 0 has no candidates and is passed over, while
      // column 1 gets {B}.
      if (std::ranges::binary_search((*phases)[row_idx], position)) continue;
      const std::string& dataset = section.templates[row_idx].dataset;
      if (std::ranges::find(candidates, dataset) == candidates.end()) candidates.push_back(dataset);
    }
    // A column that every template derives needs no column derivation, so the refusal for a
    // missing one applies only past this point.
    if (candidates.empty()) continue;
    const std::optional<ColumnDerivation>& declared = specification.columns[position].derivation;
    if (!declared) return std::unexpected(rows_refusal());
    std::expected<TemplateDerivation, SpecError> recorded = cache.record(position, *declared);
    if (!recorded) return std::unexpected(RowsSectionError(std::move(recorded.error())));
    const TemplateDerivation derivation = *std::move(recorded);
    // Diagnostics pile up across the columns and are judged after the loop; an error value ends
    // the build at once.
    if (std::expected<void, SpecError> windows =
            check_window_driver_reads(tree, derivation.expression, drivers->drivers,
                                      drivers->driving_inputs, window_diagnostics);
        !windows) {
      return std::unexpected(RowsSectionError(std::move(windows.error())));
    }
    const bool aggregate = holds_aggregate_node(tree, derivation.expression);
    for (const std::string& candidate : candidates) {
      if (declared_source_named(sources, candidate) == nullptr) continue;
      std::expected<bool, SpecError> reads = derivation_reads_driver_intermediate(
          specification, derivation.expression, candidate, aggregate, project_functions);
      if (!reads) return std::unexpected(RowsSectionError(std::move(reads.error())));
      if (*reads) {
        driver_reads.push_back(RowDetail{"intermediate_driver_column_read", derivation.path});
        // One detail per column is enough, even when several drivers match.
        break;
      }
    }
    // Added even after a finding, as the returns below then discard the whole section.
    section.column_derivations.push_back(derivation);
  }

  // Window findings take precedence: driver reads are reported only when there are none.
  if (!window_diagnostics.empty()) {
    std::vector<RowIssue> window_issues(std::make_move_iterator(window_diagnostics.begin()),
                                        std::make_move_iterator(window_diagnostics.end()));
    return std::unexpected(RowsSectionError(rows_error::Issues{std::move(window_issues)}));
  }
  if (!driver_reads.empty()) {
    return std::unexpected(RowsSectionError(rows_error::Details{std::move(driver_reads)}));
  }
  return section;
}

}  // namespace quelt::rows
