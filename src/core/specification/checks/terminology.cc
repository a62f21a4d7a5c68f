/*
 * Resolves codelist references against a project's catalogue and turns them into membership
 * records, or, for use without a project, reports each reference as missing one. bind_terminology
 * drives the first path: it collects the bindings of all columns into one flat list, resolves that
 * list, and then groups the results by column. Bindings and resolved codelists correspond by
 * index, so an element is never dropped from one alone. The bindings hold views into the
 * specification and the column list, which must outlive them. check_project_bindings is the
 * separate path and needs neither catalogue nor sets.
 */
#include "core/specification/checks/terminology.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/ast/specification.h"
#include "core/codelist_source/codelist_catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/value/number_text.h"

namespace quelt {
namespace {

std::optional<std::string> codelist_item_text(const CodelistItem& item) {
  // An item without a value gives none, as does a value that is neither string, integer nor
  // floating point. The caller stores that none too, so the list of values keeps one element per
  // item.
  if (!item.value) return std::nullopt;
  return std::visit(
      [](const auto& value) -> std::optional<std::string> {
        using V = std::decay_t<decltype(value)>;
        // The branches compare exact types, so an integer is never written through the
        // floating-point path.
        if constexpr (std::is_same_v<V, std::string>) {
          return value;
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          return std::to_string(value);
        } else if constexpr (std::is_same_v<V, double>) {
          return shortest_float_text(value);
        } else {
          return std::nullopt;
        }
      },
      *item.value);
}

std::string submission_path(const Specification& specification, const ColumnDeclaration& column) {
  return render_location(specification, column.location) + ".submission";
}

std::vector<std::string> allowed_values_paths(const VerificationSet& set) {
  std::vector<std::string> paths;
  for (std::size_t index = 0; index < set.records.size(); ++index) {
    // paths runs parallel to records, and a record without an entry there is passed over.
    // bind_terminology gathers these paths before it appends membership records of its own.
    if (std::holds_alternative<verification_kind::AllowedValues>(set.records[index].kind) &&
        set.paths[index]) {
      paths.push_back(*set.paths[index]);
    }
  }
  return paths;
}

// The bindings of every column in order, with the column's allowed_values
// declarations on its own binding.
std::vector<CodelistBinding> collect_codelist_bindings(const Specification& specification,
                                                       std::span<const ColumnListEntry> columns,
                                                       std::span<const VerificationSet> sets) {
  std::vector<CodelistBinding> bindings;
  for (std::size_t index = 0; index < specification.columns.size(); ++index) {
    const ColumnDeclaration& column = specification.columns[index];
    if (!column.submission) continue;
    const auto binding_of = [&](const LocatedText& codelist) {
      CodelistBinding binding;
      binding.path = render_spec_path(specification.paths(), codelist.path);
      binding.codelist = codelist.text;
      // The column index is what bind_terminology later uses to sort the flat list back into
      // columns.
      binding.column = static_cast<std::uint32_t>(index);
      binding.column_type = columns[index].type;
      binding.column_name = columns[index].name;
      return binding;
    };
    if (const auto& own = column.submission->metadata.codelist) {
      // The own binding leaves conditions unset, and this is the only mark that tells it from a
      // value-level one. The empty sets skipped below are therefore never stored as conditions.
      CodelistBinding binding = binding_of(*own);
      binding.allowed_values = allowed_values_paths(sets[index]);
      bindings.push_back(std::move(binding));
    }
    const std::vector<ValueLevelEntry>& entries = column.submission->value_level;
    for (std::size_t entry = 0; entry < entries.size(); ++entry) {
      const auto& codelist = entries[entry].metadata.codelist;
      if (!codelist) continue;
      auto conditions = compile_where_conditions(entries[entry].where, columns, index);
      if (!conditions || conditions->empty()) continue;
      CodelistBinding binding = binding_of(*codelist);
      binding.conditions = *std::move(conditions);
      bindings.push_back(std::move(binding));
    }
  }
  return bindings;
}

// The details common to both kinds of binding. For a codelist the caller adds its name as a
// further detail.
Diagnostic project_binding_missing(std::string path, std::string_view binding,
                                   std::string_view column) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ProjectBindingMissing, path);
  diagnostic.with("binding", json_string_value(binding)).with("column", json_string_value(column));
  return diagnostic;
}

void metadata_project_bindings(const Specification& specification,
                               const ColumnSubmissionMetadata& metadata, std::string_view path,
                               std::string_view column, std::vector<Diagnostic>& diagnostics) {
  if (metadata.codelist) {
    Diagnostic missing = project_binding_missing(
        render_spec_path(specification.paths(), metadata.codelist->path), "codelist", column);
    missing.with("codelist", json_string_value(metadata.codelist->text));
    diagnostics.push_back(std::move(missing));
  }
  if (metadata.inventory_vocabulary.value_or(false)) {
    // The flag is a bare boolean without a path of its own, so its location is built from that of
    // the enclosing metadata. A codelist carries its own path.
    diagnostics.push_back(project_binding_missing(std::string(path) + ".inventory_vocabulary",
                                                  "inventory_vocabulary", column));
  }
}

}  // namespace

std::optional<WhereConditionSet> compile_where_conditions(std::span<const WhereClause> where,
                                                          std::span<const ColumnListEntry> columns,
                                                          std::size_t own_column) {
  WhereConditionSet conditions;
  for (const WhereClause& item : where) {
    const auto found = std::ranges::find(columns, item.column, &ColumnListEntry::name);
    // One bad item voids the whole clause. Dropping just that item would leave fewer conditions
    // and so select more rows than were declared.
    if (found == columns.end()) return std::nullopt;
    const auto position = static_cast<std::size_t>(found - columns.begin());
    // found points at the first column of that name, and its position is the index stored in the
    // condition. The entry's own column is ruled out, so a condition cannot depend on the very
    // value being verified.
    if (position == own_column || found->type != ColumnType::Str || item.values.empty()) {
      return std::nullopt;
    }
    WhereCondition condition;
    condition.column = static_cast<std::uint32_t>(position);
    // Any comparator other than None makes the condition a negated one.
    condition.negated = item.comparator != WhereComparator::None;
    for (const LocatedText& value : item.values) condition.values.push_back(value.text);
    conditions.push_back(std::move(condition));
  }
  return conditions;
}

std::expected<std::vector<std::optional<ResolvedCodelist>>, std::vector<CodelistBindingFinding>>
resolve_codelist_bindings(const CodelistCatalogue& catalogue,
                          std::span<const CodelistBinding> bindings) {
  // Faults are gathered over all bindings instead of ending the loop, so one run reports them all.
  // A single fault is enough to discard everything in resolved.
  std::vector<CodelistBindingFinding> faults;
  std::vector<std::optional<ResolvedCodelist>> resolved;
  resolved.reserve(bindings.size());
  for (const CodelistBinding& binding : bindings) {
    const auto fault = [&](CodelistBindingProblem problem) {
      faults.push_back(CodelistBindingFinding{binding.path, std::string(binding.column_name),
                                              std::string(binding.codelist), std::move(problem)});
    };
    for (CodelistBindingProblem& problem : find_project_codelist(
             catalogue, binding.codelist, binding.column_type, !binding.allowed_values.empty())) {
      if (std::holds_alternative<codelist_binding_problem::RedundantAllowedValues>(problem)) {
        // The lookup is told only whether allowed_values exist, so its one problem is spread over
        // the declarations: two allowed_values paths give two findings, each naming its own path.
        for (const std::string& path : binding.allowed_values) {
          fault(codelist_binding_problem::RedundantAllowedValues{path});
        }
      } else {
        fault(std::move(problem));
      }
    }
    const Codelist* codelist = find_codelist(catalogue, binding.codelist);
    if (codelist == nullptr || !codelist->items) {
      // The empty element holds the binding's place. Without it, later codelists would shift and
      // be matched with the wrong bindings in bind_terminology.
      resolved.emplace_back();
      continue;
    }
    ResolvedCodelist found{std::string(binding.codelist), {}, binding.path, binding.column};
    for (const CodelistItem& item : codelist->items->items) {
      found.values.push_back(codelist_item_text(item));
    }
    resolved.push_back(std::move(found));
  }
  if (!faults.empty()) return std::unexpected(std::move(faults));
  return resolved;
}

std::expected<void, std::vector<CodelistBindingFinding>> bind_terminology(
    const Specification& specification, std::span<const ColumnListEntry> columns,
    const CodelistCatalogue& catalogue, std::span<VerificationSet> sets) {
  // The loops index columns and sets by the specification's column position without further range
  // checks, so both spans must be at least as long. Extra elements are ignored.
  QUELT_CHECK_LE(specification.columns.size(), columns.size(), "a column list entry per column");
  QUELT_CHECK_LE(specification.columns.size(), sets.size(), "a verification set per column");
  const std::vector<CodelistBinding> bindings =
      collect_codelist_bindings(specification, columns, sets);
  auto resolved = resolve_codelist_bindings(catalogue, bindings);
  // No set has been touched up to this point, which is what makes the function all or nothing.
  if (!resolved) return std::unexpected(std::move(resolved).error());

  for (std::size_t column = 0; column < specification.columns.size(); ++column) {
    // A column has at most one own binding, while value_level can hold several. Both lists store
    // indexes into bindings, which are equally valid for resolved.
    std::vector<std::size_t> own;
    std::vector<std::size_t> value_level;
    for (std::size_t index = 0; index < bindings.size(); ++index) {
      if (bindings[index].column != column) continue;
      (bindings[index].conditions ? value_level : own).push_back(index);
    }
    if (value_level.empty()) {
      for (const std::size_t index : own) {
        if (!(*resolved)[index]) continue;
        ResolvedCodelist& codelist = *(*resolved)[index];
        VerificationRecord record;
        // The name is copied and the values are moved out. The move does no harm because each
        // binding belongs to a single column and is visited once here.
        record.kind =
            verification_kind::FixedListMembership{codelist.codelist, std::move(codelist.values)};
        record.path = std::move(codelist.path);
        append_verification(sets[column], std::move(record));
      }
      continue;
    }
    QUELT_CHECK(specification.columns[column].submission.has_value(),
                "value-level codelist bindings belong to submission metadata");
    verification_kind::ConditionalMembership membership;
    // Maps a codelist name to its position in membership.states, so that bindings to the same
    // codelist share a state. The keys are views taken from bindings, which stays alive and
    // unchanged.
    std::map<std::string_view, std::size_t> state_of;
    for (std::size_t index = 0; index < bindings.size(); ++index) {
      const CodelistBinding& binding = bindings[index];
      if (binding.column != column) continue;
      // Stored before the resolved codelist is looked at, so a clause stays in
      // membership.conditions even when its codelist lists no items and thus adds no state.
      if (binding.conditions) membership.conditions.push_back(*binding.conditions);
      if (!(*resolved)[index]) continue;
      // The size before insertion is the index the new state will get. With A on the column and
      // entries for B and then A, A takes index 0 and B index 1, and the last binding finds A
      // again: A ends up unconditional with the second entry's clause, B with the first's.
      auto [at, created] = state_of.emplace(binding.codelist, membership.states.size());
      if (created) {
        // The values are copied, and the first binding to the codelist supplies the state's path.
        // Later ones add only their conditions or the unconditional mark.
        membership.states.push_back(CodelistState{
            std::string(binding.codelist), (*resolved)[index]->values, {}, binding.path, false});
      }
      // Taken after the push_back, since growing the list could invalidate an earlier reference.
      CodelistState& state = membership.states[at->second];
      if (binding.conditions) {
        state.conditions.push_back(*binding.conditions);
      } else {
        state.unconditional = true;
      }
    }
    // None of the column's codelists lists items, so there is nothing to test against and no
    // record is added.
    if (membership.states.empty()) continue;
    VerificationRecord record;
    record.kind = std::move(membership);
    record.path = submission_path(specification, specification.columns[column]) + ".codelist";
    append_verification(sets[column], std::move(record));
  }
  return {};
}

std::vector<Diagnostic> check_project_bindings(const Specification& specification) {
  std::vector<Diagnostic> diagnostics;
  for (const ColumnDeclaration& column : specification.columns) {
    if (!column.submission) continue;
    metadata_project_bindings(specification, column.submission->metadata,
                              submission_path(specification, column), column.name.text,
                              diagnostics);
    // Where clauses are not compiled here, so an entry is reported even if its clause would not
    // resolve and bind_terminology would leave it out.
    for (const ValueLevelEntry& entry : column.submission->value_level) {
      metadata_project_bindings(specification, entry.metadata,
                                render_location(specification, entry.location), column.name.text,
                                diagnostics);
    }
  }
  return diagnostics;
}

}  // namespace quelt
