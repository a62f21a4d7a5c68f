/*
 * Works out which derivation nodes can feed a value-level entry and which are left over for the
 * column as a whole. Both list functions walk the same templates, ask row_template_may_select how
 * a where clause relates to each, and then resolve the column's derivation in the templates they
 * keep. They use opposite ends of that three-way answer: entry_derivations drops a template on
 * Never, residual_derivations on Certainly. A template judged Possibly can therefore contribute to
 * both results.
 */
#include "core/submission_values/entry_derivations.h"

#include <algorithm>
#include <optional>

#include "core/ast/ast_node.h"
#include "core/ast/specification.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

// The column's derivation in the template: the template's own, else the
// column's; none when neither is written.
std::optional<AstNodeId> template_derivation(const RowTemplateDeclaration* row_template,
                                             const ColumnDeclaration& column) {
  if (row_template != nullptr) {
    const auto own = std::ranges::find(row_template->derivations, column.name.text,
                                       &RowDerivation::column);
    if (own != row_template->derivations.end()) return own->derivation.node;
  }
  if (column.derivation) return column.derivation->node;
  return std::nullopt;
}

// The row templates in order, or the base row alone (null) without any.
std::vector<const RowTemplateDeclaration*> row_templates_of(const Specification& specification) {
  std::vector<const RowTemplateDeclaration*> templates;
  for (const RowTemplateDeclaration& row_template : specification.rows) {
    templates.push_back(&row_template);
  }
  // The null entry makes callers run their loop once for the base row; as soon as one template is
  // declared, the base row is no longer in the list.
  if (templates.empty()) templates.push_back(nullptr);
  return templates;
}

}  // namespace

// One contradicted condition settles Never at once, while a condition that cannot be judged only
// clears decided, since a later one may still rule the template out. With the where column derived
// as the literal "A", a condition listing "A" and "B" passes, and NE "A" gives Never.
TemplateSelection row_template_may_select(const Specification& specification,
                                          const RowTemplateDeclaration* row_template,
                                          std::span<const WhereClause> where) {
  if (where.empty()) return TemplateSelection::Certainly;
  if (specification.columns.empty()) return TemplateSelection::Possibly;
  bool decided = true;
  for (const WhereClause& condition : where) {
    const auto column =
        std::ranges::find(specification.columns, condition.column, [](const ColumnDeclaration& c) {
          return std::string_view(c.name.text);
        });
    const std::optional<AstNodeId> derivation =
        column != specification.columns.end() ? template_derivation(row_template, *column)
                                              : std::nullopt;
    if (!derivation) {
      decided = false;
      continue;
    }
    QUELT_CHECK_LT(*derivation, specification.tree.nodes.size(), "a derivation of the tree");
    const auto* literal = specification.tree.nodes[*derivation].get_if<ast::LiteralNode>();
    const LiteralKind kind = literal != nullptr ? literal->literal.kind : LiteralKind::Other;
    if (kind != LiteralKind::Null && kind != LiteralKind::Text) {
      decided = false;
      continue;
    }
    const bool positive = condition.comparator == WhereComparator::None;
    // A null literal, or an empty value list, matches no listed value: a positive condition then
    // fails and a negative one holds.
    if (kind == LiteralKind::Null || condition.values.empty()) {
      if (positive) return TemplateSelection::Never;
      continue;
    }
    const bool listed = std::ranges::any_of(condition.values, [&](const LocatedText& value) {
      return value.text == literal->literal.text;
    });
    if (listed != positive) return TemplateSelection::Never;
  }
  return decided ? TemplateSelection::Certainly : TemplateSelection::Possibly;
}

// The same node can appear more than once when several templates fall back to the column's
// derivation; a template that finds no derivation adds nothing.
std::vector<AstNodeId> entry_derivations(const Specification& specification,
                                         const ColumnDeclaration& column,
                                         const ValueLevelEntry& entry) {
  std::vector<AstNodeId> derivations;
  for (const RowTemplateDeclaration* row_template : row_templates_of(specification)) {
    if (row_template_may_select(specification, row_template, entry.where) ==
        TemplateSelection::Never) {
      continue;
    }
    if (auto derivation = template_derivation(row_template, column)) {
      derivations.push_back(*derivation);
    }
  }
  return derivations;
}

// An entry with an empty where clause certainly selects every template, so the result is then
// empty.
std::vector<AstNodeId> residual_derivations(const Specification& specification,
                                            const ColumnDeclaration& column) {
  std::vector<AstNodeId> derivations;
  static const std::vector<ValueLevelEntry> kNoEntries;
  const std::vector<ValueLevelEntry>& entries =
      column.submission ? column.submission->value_level : kNoEntries;
  for (const RowTemplateDeclaration* row_template : row_templates_of(specification)) {
    const bool covered = std::ranges::any_of(entries, [&](const ValueLevelEntry& entry) {
      return row_template_may_select(specification, row_template, entry.where) ==
             TemplateSelection::Certainly;
    });
    if (covered) continue;
    if (auto derivation = template_derivation(row_template, column)) {
      derivations.push_back(*derivation);
    }
  }
  return derivations;
}

}  // namespace quelt
