/*
 * Binds a window derivation by turning the names it reads into ids and recording problems as
 * findings in the scope. bind_window checks the shape, resolves the reads in the order
 * collect_window_reads lists them, types the filter, checks the baseline operands and completes
 * the filter expression last. Findings added up to the end of name resolution stop it with
 * WindowReported before any typing, while failures that are not findings come back as a PlanError.
 * check_window_qualified_reads is a separate pass over the dotted names. Both compare the number
 * of findings with the number at their start, so findings already in the scope do not count.
 */
#include "core/specification/windows/window_binding.h"

#include <algorithm>
#include <string_view>

#include "core/ast/spec_path.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/bound_expression.h"
#include "core/expression/numeric_kinds.h"
#include "core/expression/typing_scope.h"
#include "core/expression/typing_scopes.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/specification/binder/bare_names.h"
#include "core/specification/binder/binder_services.h"
#include "core/specification/binder/expression_completion.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification/finding_cause.h"

namespace quelt {
namespace {

std::unexpected<PlanError> window_internal() {
  return std::unexpected(PlanError(plan_error::Internal{}));
}

// One past the last column type code, so it also lies outside the word table below and reads as
// "unknown".
constexpr std::uint8_t kUnknownWindowKind = 5;

std::uint8_t window_kind_code(const std::optional<ColumnType>& type) {
  return type ? static_cast<std::uint8_t>(*type) : kUnknownWindowKind;
}

std::string_view window_kind_word(std::uint8_t kind) {
  // The order must follow the column type codes: 3 gives "date" and 4 gives "datetime", the two
  // values check_baseline_input_type tests for.
  static constexpr std::string_view kWords[] = {"str", "int", "float", "date", "datetime"};
  return kind < std::size(kWords) ? kWords[kind] : "unknown";
}

// One name the window reads: an id in the scope, or none (a finding was
// recorded).
class WindowNames {
 public:
  WindowNames(binder::DerivationBindingContext& scope,
              std::vector<std::pair<std::string, std::uint64_t>>& qualified)
      : scope_(scope), qualified_(qualified) {}

  // A dotted name gets a tagged id kept in qualified_, and a bare name gets the position of its
  // column, which is also added to the scope's reads. An empty result means a finding was recorded
  // and the caller can go on with the next name; an error ends the binding.
  std::expected<std::optional<std::uint64_t>, PlanError> resolve(std::string_view name,
                                                                 std::string_view path) {
    const TypingScope& typing = scope_.typing_scope();
    if (name.find('.') != std::string_view::npos) {
      const std::optional<DottedNameHit> hit = lookup_dotted_name(typing, name);
      const auto qualifier = typing.qualified_names.find(name.substr(0, name.find('.')));
      // The row's own source is the qualifier without a link of its own,
      // or with link 0.
      const bool own_source = hit && qualifier != typing.qualified_names.end() &&
                              qualifier->second.source_link.value_or(0) == 0;
      // A failed lookup, an unknown qualifier and a qualifier that stands for a link other than 0
      // are all reported the same way.
      if (!own_source) {
        scope_.findings.push_back(
            finding_cause::UnknownReference{std::string(path), std::string(name)});
        return std::nullopt;
      }
      // A dotted name read again keeps its first id: reading a.x, a.y, a.x gives indexes 0, 1, 0
      // and leaves two entries in the list.
      const auto known = std::find_if(qualified_.begin(), qualified_.end(),
                                      [&](const auto& read) { return read.first == name; });
      if (known != qualified_.end()) return known->second;
      // The size is taken before the entry is added, so the number joined to the flag is the
      // entry's own index.
      const std::uint64_t id = kQualifiedWindowRead | qualified_.size();
      qualified_.emplace_back(std::string(name), id);
      return id;
    }
    const std::optional<std::string> row = scope_.row_name();
    auto checked = binder::resolve_bare_name(scope_, name, binder::BareNameQuery{});
    if (!checked) return std::unexpected(PlanError(plan_error::Catalog{checked.error()}));
    // A value here is a problem with the name, not a match. Only an empty result goes on to the
    // column lookup.
    if (checked->has_value()) {
      scope_.findings.push_back(
          finding_cause::OutputReference{std::string(path), std::string(name), row, **checked});
      return std::nullopt;
    }
    const std::optional<DottedNameHit> hit = lookup_dotted_name(typing, name);
    // The bare-name check has accepted the name, so a failed lookup now is an internal error and
    // not a finding.
    if (!hit) return window_internal();
    scope_.reads.push_back(hit->column.position);
    return hit->column.position;
  }

 private:
  binder::DerivationBindingContext& scope_;
  std::vector<std::pair<std::string, std::uint64_t>>& qualified_;
};

// Records the problems that can be seen without looking up a name, and goes on after each one so
// that a single run reports them all.
void check_window_shape(const WindowDerivation& window, std::vector<FindingCause>& findings) {
  const WindowOperationCode code = window.code();
  if (const auto* row_value = std::get_if<window_operation::RowValue>(&window.operation);
      row_value != nullptr && row_value->offset == 0) {
    findings.push_back(
        finding_cause::Window{window_finding::ZeroOffset{window.spec_path + ".offset"}});
  }
  if (code != WindowOperationCode::BaselineFlag && window.order_by.empty()) {
    findings.push_back(finding_cause::Window{
        window_finding::Order{window.spec_path + ".window", std::string(window.operation_name())}});
  }
  // Starts at 1 because the first entry cannot repeat an earlier one. The search covers only the
  // entries before the current one, and getting `earlier` back means no match. For a, b, a, a it
  // records findings at indexes 2 and 3.
  for (std::size_t group_idx = 1; group_idx < window.group_by.size(); ++group_idx) {
    const auto earlier = window.group_by.begin() + static_cast<std::ptrdiff_t>(group_idx);
    if (std::find(window.group_by.begin(), earlier, window.group_by[group_idx]) == earlier)
      continue;
    findings.push_back(finding_cause::Window{window_finding::RepeatedGroup{
        window.spec_path + ".window.group_by[" + std::to_string(group_idx) + "]",
        window.group_by[group_idx]}});
  }
}

}  // namespace

// Returns true when this call added findings. It goes through all dotted reads even after a
// problem, and stops early only when the resolver itself fails.
std::expected<bool, PlanError> check_window_qualified_reads(
    const WindowDerivation& window, binder::DerivationBindingContext& scope) {
  const std::size_t start = scope.findings.size();
  const std::optional<std::string> row = scope.row_name();
  for (const WindowRead& read : collect_window_reads(window)) {
    if (read.name.find('.') == std::string_view::npos) continue;
    auto resolved = scope.names().resolve_dotted_reference(scope, read.name);
    if (!resolved) return std::unexpected(PlanError(plan_error::Catalog{resolved.error()}));
    for (ReferenceFinding& problem : resolved->problems) {
      scope.findings.push_back(finding_cause::QualifiedReference{read.path, std::string(read.name),
                                                                 row, std::move(problem)});
    }
  }
  return scope.findings.size() != start;
}

std::expected<WindowOutcome, PlanError> bind_window(const WindowDerivation& window,
                                                    binder::DerivationBindingContext& scope) {
  const std::size_t start = scope.findings.size();
  check_window_shape(window, scope.findings);

  const BoundExpression* filter = nullptr;
  std::string filter_path;
  if (window.filter) {
    // The node id indexes the tree's nodes from here on, so one past the end has to be refused
    // first.
    if (window.filter->node >= scope.ast().nodes.size()) return window_internal();
    filter_path =
        render_spec_path(scope.ast().paths, scope.ast().nodes[window.filter->node].place.path);
    if (const auto* violation = std::get_if<ExpressionPolicyViolation>(&window.filter->compiled)) {
      const auto* invalid = std::get_if<violation::Invalid>(violation);
      // Only an Invalid violation becomes a finding. Any other policy violation ends the binding
      // with an error.
      if (invalid == nullptr) {
        return std::unexpected(PlanError(plan_error::ExpressionPolicy{*violation}));
      }
      const auto* node = scope.ast().nodes[window.filter->node].get_if<ast::ExpressionNode>();
      // `filter` stays null on this path, so the window's own names are still resolved and their
      // problems reported together with this one.
      scope.findings.push_back(finding_cause::Lookup{LookupFinding{
          expression_failure_context(invalid->failure, window.spec_path + ".window.filter",
                                     node ? node->text : "", invalid->position.character,
                                     node ? node->failure_place : std::nullopt,
                                     invalid->message)}});
    } else {
      filter = std::get<std::shared_ptr<const BoundExpression>>(window.filter->compiled).get();
      if (filter == nullptr) return window_internal();
    }
  }

  BoundWindow bound;
  bound.operation = window.code();
  // `names` appends to bound.qualified_reads through a reference, so `bound` has to stay in place
  // until the last resolve call.
  WindowNames names(scope, bound.qualified_reads);
  const std::vector<WindowRead> reads = collect_window_reads(window);
  std::size_t read_idx = 0;
  // The next read in read order, resolved; `missing` when the list ran out.
  bool missing = false;
  // Reads are taken strictly in list order, so the blocks below must consume them as listed:
  // operands, eligible order, groups, then order. An empty id alone looks like a recorded finding,
  // which is why running out of reads sets a flag of its own.
  auto next = [&]() -> std::expected<std::optional<std::uint64_t>, PlanError> {
    if (read_idx >= reads.size()) {
      missing = true;
      return std::nullopt;
    }
    const WindowRead& read = reads[read_idx++];
    return names.resolve(read.name, read.path);
  };
  auto push_operand = [&](std::optional<std::uint64_t> id) {
    // A name that failed leaves a gap in the operands, but later names are still resolved and
    // reported. The finding it recorded keeps the partly filled result from being returned.
    if (id) bound.operands.push_back(*id);
  };

  // Eligible terms are read before the groups and the order terms but stored after the order
  // terms, so they wait here.
  std::vector<WindowOrderBinding> eligible;
  if (const auto* row_value = std::get_if<window_operation::RowValue>(&window.operation)) {
    QUELT_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> source, next());
    push_operand(source);
    bound.offset = row_value->offset;
  } else if (const auto* locf = std::get_if<window_operation::Locf>(&window.operation)) {
    QUELT_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> source, next());
    push_operand(source);
    bound.flag = locf->include_current;
  } else if (const auto* baseline =
                 std::get_if<window_operation::BaselineFlag>(&window.operation)) {
    for (int operand = 0; operand < 3; ++operand) {
      QUELT_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> id, next());
      push_operand(id);
    }
    bound.flag = baseline->inclusive;
    for (const WindowTerm& term : baseline->eligible_order) {
      QUELT_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> id, next());
      if (id) eligible.push_back(WindowOrderBinding{*id, term.descending, term.nulls});
    }
  }
  if (missing) return window_internal();
  for (std::size_t group_idx = 0; group_idx < window.group_by.size(); ++group_idx) {
    QUELT_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> id, next());
    if (id) bound.groups.push_back(*id);
  }
  for (const WindowTerm& term : window.order_by) {
    QUELT_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> id, next());
    if (id) bound.order.push_back(WindowOrderBinding{*id, term.descending, term.nulls});
  }
  // With two order_by terms and one eligible term, entries 0 and 1 are the window's order and
  // entry 2 is the eligible term.
  bound.order.insert(bound.order.end(), eligible.begin(), eligible.end());

  std::vector<binder::BoundRead> filter_reads;
  if (filter != nullptr) {
    // Works on a copy because the compiled filter is shared and const. Sorting and dropping
    // repeats turns b, a, b into a, b, so each name is resolved once and gets one filter read.
    std::vector<std::string> referenced = filter->identifiers;
    std::sort(referenced.begin(), referenced.end());
    referenced.erase(std::unique(referenced.begin(), referenced.end()), referenced.end());
    for (const std::string& name : referenced) {
      QUELT_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> id,
                             names.resolve(name, filter_path));
      if (id) {
        filter_reads.push_back(binder::BoundRead{binder::ReadKind::DeclaredColumn, *id, 0, name});
      }
    }
  }
  // The steps below rely on resolved names, so any finding added since the start ends the binding
  // here.
  if (scope.findings.size() != start) return WindowReported{};
  // The filter is typed over what its names read, before any data is read:
  // the evaluation per row would refuse the same operands.
  if (filter != nullptr) {
    const auto* node = scope.ast().nodes[window.filter->node].get_if<ast::ExpressionNode>();
    auto typed = binder::project_driver_findings(*filter, scope.typing_scope(), /*qualified_names=*/false,
                                                 filter_path, node ? std::string_view(node->text) : "");
    if (!typed) return std::unexpected(std::move(typed.error()));
    if (!typed->empty()) {
      binder::append_predicate_findings(scope.findings, std::move(*typed));
      return WindowReported{};
    }
  }

  if (const auto* baseline = std::get_if<window_operation::BaselineFlag>(&window.operation)) {
    const TypingScope& typing = scope.typing_scope();
    const std::optional<DottedNameHit> date = lookup_dotted_name(typing, baseline->date);
    const std::optional<DottedNameHit> reference = lookup_dotted_name(typing, baseline->reference);
    // Both names were resolved above without a finding, so a miss here is an internal error.
    if (!date || !reference) return window_internal();
    if (std::optional<Diagnostic> diagnostic = check_baseline_input_type(
            window, window_kind_code(lookup_identifier_type(typing, baseline->date)),
            window_kind_code(lookup_identifier_type(typing, baseline->reference)))) {
      scope.findings.push_back(finding_cause::Scalar{std::move(*diagnostic)});
      return WindowReported{};
    }
  }

  if (filter != nullptr) {
    // The copy is what gets adapted to this scope; the derivation's own compiled filter stays as
    // it was.
    BoundExpression prepared = copy_for_scope(*filter, DriverTypeScope(scope.typing_scope()));
    auto completed = binder::finish_bound_expression(std::move(prepared), std::move(filter_reads));
    if (!completed) {
      return std::unexpected(PlanError(plan_error::InvalidPredicateBinding{completed.error()}));
    }
    bound.filter =
        BoundWindowFilter{std::shared_ptr<const BoundExpression>(std::move(completed->expression)),
                          std::move(completed->operands)};
  }
  return WindowOutcome(std::move(bound));
}

// The date operand must be a date or datetime, and the reference must then have the same kind. An
// unknown date kind ends the check whatever the reference is, while an unknown reference only
// skips the second comparison.
std::optional<Diagnostic> check_baseline_input_type(const WindowDerivation& window,
                                                    std::uint8_t date_kind,
                                                    std::uint8_t reference_kind) {
  const auto* baseline = std::get_if<window_operation::BaselineFlag>(&window.operation);
  if (baseline == nullptr || date_kind == kUnknownWindowKind) return std::nullopt;
  constexpr std::uint8_t kDate = 3;
  constexpr std::uint8_t kDateTime = 4;
  if (date_kind != kDate && date_kind != kDateTime) {
    // The diagnostic is placed at the first read path, so none is built when the list is empty.
    if (window.read_paths.empty()) return std::nullopt;
    Diagnostic diagnostic =
        new_diagnostic_at_path(DiagnosticKind::WindowBaselineInputType, window.read_paths[0]);
    add_context_text(diagnostic, "operation", "baseline_flag");
    add_context_text(diagnostic, "source", baseline->date);
    add_context_text(diagnostic, "expected", "date or datetime");
    add_context_text(diagnostic, "actual", window_kind_word(date_kind));
    return diagnostic;
  }
  // A date of kind 3 with a reference of kind 4 passes this test and is reported at the second
  // read path, with "date" expected and "datetime" actual.
  if (reference_kind == date_kind || reference_kind == kUnknownWindowKind ||
      window.read_paths.size() < 2) {
    return std::nullopt;
  }
  Diagnostic diagnostic =
      new_diagnostic_at_path(DiagnosticKind::WindowBaselineInputType, window.read_paths[1]);
  add_context_text(diagnostic, "operation", "baseline_flag");
  add_context_text(diagnostic, "source", baseline->reference);
  add_context_text(diagnostic, "expected", window_kind_word(date_kind));
  add_context_text(diagnostic, "actual", window_kind_word(reference_kind));
  return diagnostic;
}

}  // namespace quelt
