/*
 * Picks the input that drives a specification's rows, and refuses a root filter whose expression
 * hit a limit. resolve_row_driver takes one route when there are no intermediates and another when
 * a row may name one. Both go through the rows in order, stop at the first that fails and return
 * the first row's driver, so a later row can fail the step but never change the answer.
 * declared_lookup_options serves the second route and also callers outside this file.
 */
#include "core/producer_contract/row_driver.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "core/ast/ast_access.h"
#include "core/ast/specification.h"
#include "core/ast/subtree_check.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/producer_contract/declaration_lookup_internal.h"

namespace quelt {
namespace {

// The declared name of a row: its `dataset`, or the only input.
std::optional<std::string> declared_row_name(const Specification& specification,
                                             const RowTemplateDeclaration& row) {
  // The written name is returned unchecked and may name an intermediate or nothing at all, so
  // callers must look it up. Without a `dataset`, none or several inputs leave no single choice,
  // and the result is empty.
  if (row.dataset) return row.dataset->text;
  if (specification.inputs.size() == 1) return specification.inputs.front().name.text;
  return std::nullopt;
}

// `fields` lists what keeps the intermediate from driving the row, in the order the caller
// gathered it.
Diagnostic driver_invalid(const Specification& specification, const RowTemplateDeclaration& row,
                          std::string_view intermediate, const std::vector<std::string>& fields) {
  JsonArray listed;
  for (const std::string& field : fields) listed.push_back(json_string_value(field));
  Diagnostic diagnostic =
      new_diagnostic_at_path(DiagnosticKind::IntermediateDriverInvalid,
                             render_location(specification, row.location) + ".dataset");
  diagnostic.with("intermediate", json_string_value(intermediate))
      .with("fields", JsonValue::array(std::move(listed)));
  return diagnostic;
}

// Here a row may name only an input. With inputs A and B, rows over B and then A give B, while
// rows over B and then C are refused.
std::expected<std::string, SpecError> resolve_without_intermediates(
    const Specification& specification) {
  const auto& inputs = specification.inputs;
  if (inputs.empty()) return std::unexpected(spec_refusal());
  std::optional<std::string> first;
  for (const RowTemplateDeclaration& row : specification.rows) {
    const std::optional<std::string> name = declared_row_name(specification, row);
    if (!name) return std::unexpected(spec_refusal());
    const bool valid = inputs.size() == 1 ? *name == inputs.front().name.text
                                          : contract_internal::is_input_name(specification, *name);
    if (!valid) return std::unexpected(spec_refusal());
    if (!first) first = *name;
  }
  // Holds a value only because there is at least one row, which resolve_row_driver tests before it
  // calls this.
  return *first;
}

std::expected<std::string, SpecError> row_driver_through_intermediates(
    const Specification& specification, const RowTemplateDeclaration& row) {
  const std::optional<std::string> name = declared_row_name(specification, row);
  if (!name) return std::unexpected(spec_refusal());
  // Inputs are tried first, so a name shared by an input and an intermediate means the input.
  if (contract_internal::is_input_name(specification, *name)) return *name;
  const IntermediateDeclaration* lookup =
      contract_internal::find_intermediate(specification, *name);
  if (lookup == nullptr) return std::unexpected(spec_refusal());
  if (!lookup->inner_join) {
    // Gathers all the reasons before failing, so that one diagnostic names them together: an
    // intermediate with `keep` and `key` that reads another intermediate reports "key", "keep",
    // "dataset".
    std::vector<std::string> fields = declared_lookup_options(*lookup);
    if (!contract_internal::is_input_name(specification, lookup->dataset.text))
      fields.emplace_back("dataset");
    if (!fields.empty()) {
      return std::unexpected(
          spec_error::Diagnostics{{driver_invalid(specification, row, *name, fields)}});
    }
    return lookup->dataset.text;
  }
  // A pair relation is driven by its dataset side, directly or through a
  // plain lookup of an input. A relation rooted elsewhere falls back to the
  // first input; the lookup checks refuse such a relation later in the
  // build.
  if (contract_internal::is_input_name(specification, lookup->dataset.text))
    return lookup->dataset.text;
  // Follows a single step: the side must read an input itself and must not be a pair. Its own
  // lookup options are not examined here.
  const IntermediateDeclaration* side =
      contract_internal::find_intermediate(specification, lookup->dataset.text);
  if (side != nullptr && !side->inner_join &&
      contract_internal::is_input_name(specification, side->dataset.text)) {
    return side->dataset.text;
  }
  // Guards the front() below, which is undefined on an empty list.
  if (specification.inputs.empty()) return std::unexpected(spec_refusal());
  return specification.inputs.front().name.text;
}

}  // namespace

// The order comes from kOptions and not from the declaration, so an intermediate that writes
// `keep` before `key` still gives "key", "keep".
std::vector<std::string> declared_lookup_options(const IntermediateDeclaration& intermediate) {
  static constexpr std::array<std::string_view, 6> kOptions = {"key",  "between", "order_by",
                                                               "keep", "nearest", "require_match"};
  std::vector<std::string> options;
  for (const std::string_view option : kOptions) {
    if (contract_internal::declares_key(intermediate, option)) options.emplace_back(option);
  }
  return options;
}

std::expected<void, SpecError> check_specification_filter(const Specification& specification) {
  if (!specification.filter) return {};
  const AstNode& node = ast_node(specification.tree, *specification.filter);
  const auto* expression = node.get_if<ast::ExpressionNode>();
  if (expression == nullptr) return std::unexpected(spec_refusal());
  // Only a limit ends the step here; an expression without one passes, whatever else it holds.
  if (expression->limit_violation() != nullptr) {
    return std::unexpected(
        expression_limit_error(*expression->violation(),
                               render_node_spec_path(specification.tree, *specification.filter)));
  }
  return {};
}

// The test for empty rows comes first because both routes end by reading the first row's driver,
// which would not exist.
std::expected<std::string, SpecError> resolve_row_driver(const Specification& specification) {
  if (specification.rows.empty()) return std::unexpected(spec_refusal());
  if (specification.intermediates.empty()) return resolve_without_intermediates(specification);
  std::optional<std::string> first;
  for (const RowTemplateDeclaration& row : specification.rows) {
    std::expected<std::string, SpecError> driver =
        row_driver_through_intermediates(specification, row);
    if (!driver) return driver;
    // Later rows are still resolved for their failures, but their drivers are dropped: rows
    // resolving to B and then A give B.
    if (!first) first = *std::move(driver);
  }
  return *first;
}

}  // namespace quelt
