/*
 * Checks the names in a specification against each other and collects what does not fit, without
 * stopping at the first problem. The helpers append to one shared vector, so the order of calls in
 * check_column_and_row_names is the order of the report. Names are compared as exact text by
 * scanning the declarations, with no index built beforehand. Coverage and driver rules both depend
 * on whether the specification has row templates, and the last checks run only when it does.
 */
#include "core/specification/checks/column_row_names.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/ast/ast_access.h"
#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"

namespace quelt {
namespace {

// The comparison is exact, so "AGE" and "age" are different columns.
bool is_column_name(const Specification& specification, std::string_view name) {
  return std::any_of(specification.columns.begin(), specification.columns.end(),
                     [&](const ColumnDeclaration& column) { return column.name.text == name; });
}

bool is_input_name(const Specification& specification, std::string_view name) {
  return std::any_of(specification.inputs.begin(), specification.inputs.end(),
                     [&](const InputDeclaration& input) { return input.name.text == name; });
}

bool is_intermediate_id(const Specification& specification, std::string_view name) {
  return std::any_of(
      specification.intermediates.begin(), specification.intermediates.end(),
      [&](const IntermediateDeclaration& intermediate) { return intermediate.id.text == name; });
}

bool row_derives(const RowTemplateDeclaration& row, std::string_view column) {
  return std::any_of(row.derivations.begin(), row.derivations.end(),
                     [&](const RowDerivation& derivation) { return derivation.column == column; });
}

// The aggregate form, or an operation the lowering left under the keyword.
bool is_aggregate_derivation(const Specification& specification, AstNodeId node) {
  const AstNode& root = ast_node(specification.tree, node);
  if (root.get_if<ast::AggregateNode>() != nullptr) return true;
  const auto* unlowered = root.get_if<ast::UnloweredNode>();
  // Without this case a column whose aggregate stayed unlowered would count as an ordinary
  // derivation, and check_coverage would pass over it.
  return unlowered != nullptr && unlowered->keyword == "aggregate";
}

// The position counts from 0, so a repeat in the second column is placed at columns[1].name.
Diagnostic duplicate_column(std::size_t position, std::string_view name) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::PreflightDuplicateColumn,
                                                 "columns[" + std::to_string(position) + "].name");
  diagnostic.with("identifier", json_string_value(name));
  return diagnostic;
}

// A repeat is reported at the later column, once however many earlier ones match: A, B, A, A gives
// findings at positions 2 and 3.
void check_repeated_column_names(const Specification& specification,
                                 std::vector<PreflightFinding>& findings) {
  const auto& columns = specification.columns;
  for (std::size_t column_idx = 1; column_idx < columns.size(); ++column_idx) {
    const std::string& name = columns[column_idx].name.text;
    const auto earlier = columns.begin() + static_cast<std::ptrdiff_t>(column_idx);
    if (std::any_of(columns.begin(), earlier,
                    [&](const ColumnDeclaration& column) { return column.name.text == name; })) {
      findings.emplace_back(preflight_finding::Reported{duplicate_column(column_idx, name)});
    }
  }
}

void check_coverage(const Specification& specification, std::vector<PreflightFinding>& findings) {
  // Without row templates a column can get its values only from its own derivation, so each column
  // lacking one is a finding and the row rules below do not apply.
  if (specification.rows.empty()) {
    for (const ColumnDeclaration& column : specification.columns) {
      if (!column.derivation) {
        findings.emplace_back(preflight_finding::MissingDerivation{column.name.text});
      }
    }
    return;
  }
  for (const RowTemplateDeclaration& row : specification.rows) {
    const std::string row_path = render_location(specification, row.location);
    for (const RowDerivation& derivation : row.derivations) {
      if (!is_column_name(specification, derivation.column)) {
        findings.emplace_back(preflight_finding::UndeclaredRowColumn{row_path, derivation.column});
      }
    }
  }
  for (const ColumnDeclaration& column : specification.columns) {
    const bool aggregate =
        column.derivation && is_aggregate_derivation(specification, column.derivation->node);
    // A column with an ordinary derivation is settled: rows may derive it or leave it out.
    if (column.derivation && !aggregate) continue;
    // Without a derivation of its own a column needs every row template to
    // derive it; an aggregate default must not be derived again by rows.
    std::vector<std::string> rows;
    for (const RowTemplateDeclaration& row : specification.rows) {
      // One comparison serves both rules. For an aggregate column it collects the rows that derive
      // it, for a column without a derivation the rows that do not. If r1 derives AGE and r2 does
      // not, an aggregate AGE collects r1 and an underived AGE collects r2.
      if (row_derives(row, column.name.text) == aggregate) rows.push_back(row.id.text);
    }
    // An empty list means that no row breaks the rule for this column.
    if (rows.empty()) continue;
    if (aggregate) {
      findings.emplace_back(
          preflight_finding::DuplicateRowDefault{column.name.text, std::move(rows), "aggregate"});
    } else {
      findings.emplace_back(
          preflight_finding::MissingRowDerivation{column.name.text, std::move(rows)});
    }
  }
}

// The two tests on a key are independent. An undeclared X listed twice gives an undeclared finding
// at 0, then a duplicate and an undeclared finding at 1.
void check_keys(const Specification& specification, std::vector<PreflightFinding>& findings) {
  const auto& keys = specification.keys;
  if (keys.empty()) {
    findings.emplace_back(preflight_finding::EmptyKeys{});
    return;
  }
  for (std::size_t key_idx = 0; key_idx < keys.size(); ++key_idx) {
    const std::string& key = keys[key_idx].text;
    const auto earlier = keys.begin() + static_cast<std::ptrdiff_t>(key_idx);
    if (std::any_of(keys.begin(), earlier,
                    [&](const LocatedText& other) { return other.text == key; })) {
      findings.emplace_back(preflight_finding::DuplicateKey{key, key_idx});
    }
    if (!is_column_name(specification, key)) {
      findings.emplace_back(preflight_finding::UndeclaredKey{key, key_idx});
    }
  }
}

// The text of a group_by entry: a name node's text, anything else empty.
std::string group_entry_text(const Specification& specification, AstNodeId node) {
  // Empty text for entries that are not names has two effects: one such entry fails reads_driver,
  // and two of them count as a repeat.
  return std::string(node_name_text(specification.tree, node).value_or(std::string_view()));
}

// An entry reads driver + "." + name with exactly one "." in all.
bool reads_driver(std::string_view entry, std::string_view driver) {
  // The length test comes first so that the character after the driver can be read. With driver
  // "dm", "dm.AGE" passes, "dmx.AGE" fails at the dot, and "dm.A.B" fails the count below.
  if (entry.size() <= driver.size() || entry.substr(0, driver.size()) != driver ||
      entry[driver.size()] != '.') {
    return false;
  }
  return std::count(entry.begin(), entry.end(), '.') == 1;
}

// Takes the row's index rather than the row because the search for a repeated id covers the rows
// before it.
void check_row_template(const Specification& specification, std::size_t row_idx,
                        std::vector<PreflightFinding>& findings) {
  const RowTemplateDeclaration& row = specification.rows[row_idx];
  const std::string row_path = render_location(specification, row.location);
  for (std::size_t earlier_idx = 0; earlier_idx < row_idx; ++earlier_idx) {
    const RowTemplateDeclaration& earlier = specification.rows[earlier_idx];
    if (earlier.id.text != row.id.text) continue;
    Diagnostic diagnostic =
        new_diagnostic_at_path(DiagnosticKind::PreflightDuplicateRow, row_path + ".id");
    // The diagnostic carries two paths, this row's id first and then the earlier one. The search
    // stops at the first match, so the third of three equal ids points to the first row.
    diagnostic.spec_paths.push_back(render_location(specification, earlier.location) + ".id");
    diagnostic.with("identifier", json_string_value(row.id.text));
    findings.emplace_back(preflight_finding::Reported{std::move(diagnostic)});
    break;
  }

  // Stays empty only when the row names no dataset and there is not exactly one input to fall back
  // on. A dataset that is named but unknown is still kept, so the group entries are checked
  // against it as well.
  std::optional<std::string> driver;
  if (!row.dataset) {
    if (specification.inputs.size() == 1) {
      driver = specification.inputs.front().name.text;
    } else {
      findings.emplace_back(
          preflight_finding::RowDriverUnavailable{row_path, row.id.text, std::nullopt});
    }
  } else {
    driver = row.dataset->text;
    if (!is_input_name(specification, *driver) && !is_intermediate_id(specification, *driver)) {
      findings.emplace_back(
          preflight_finding::RowDriverUnavailable{row_path, row.id.text, *driver});
    }
  }

  // A missing group_by is fine, while one that is present but empty is reported as an invalid
  // group below.
  if (!row.group_by) return;
  std::vector<std::string> entries;
  bool repeated = false;
  for (const AstNodeId node : *row.group_by) {
    std::string text = group_entry_text(specification, node);
    // The search must run before the entry is added, or each entry would match itself.
    repeated = repeated || std::find(entries.begin(), entries.end(), text) != entries.end();
    entries.push_back(std::move(text));
  }
  if (entries.empty() || repeated) {
    findings.emplace_back(
        preflight_finding::InvalidGroup{row_path, row.id.text, std::move(entries)});
    // An invalid group is reported as a whole, so its entries are not judged one by one as well.
    return;
  }
  // With no driver there is no prefix to compare, and its absence has already been reported.
  if (!driver) return;
  for (const std::string& entry : entries) {
    if (!reads_driver(entry, *driver)) {
      findings.emplace_back(
          preflight_finding::GroupReference{row_path, row.id.text, entry, *driver});
    }
  }
}

}  // namespace

std::vector<PreflightFinding> check_column_and_row_names(const Specification& specification) {
  std::vector<PreflightFinding> findings;
  check_repeated_column_names(specification, findings);
  check_coverage(specification, findings);

  for (const InputDeclaration& input : specification.inputs) {
    if (input.name.text == specification.domain.text) {
      findings.emplace_back(preflight_finding::DomainInputCollision{specification.domain.text});
      // One collision is enough, even if several inputs bear the domain's name.
      break;
    }
  }

  check_keys(specification, findings);

  // With neither rows nor base, the driver can only be a single input; zero or two inputs leave it
  // open, so the finding carries no name.
  if (specification.rows.empty() && !specification.base && specification.inputs.size() != 1) {
    findings.emplace_back(preflight_finding::DriverUnavailable{std::nullopt});
    return findings;
  }
  // The base must be an input. An intermediate id does not satisfy it, although it does satisfy a
  // row's dataset. This test runs with or without rows.
  if (specification.base && !is_input_name(specification, specification.base->text)) {
    findings.emplace_back(preflight_finding::DriverUnavailable{specification.base->text});
  }
  if (specification.rows.empty()) return findings;

  // The conflict is one finding for the whole specification that lists the ids of all rows.
  if (specification.filter) {
    std::vector<std::string> ids;
    for (const RowTemplateDeclaration& row : specification.rows) ids.push_back(row.id.text);
    findings.emplace_back(preflight_finding::ConflictingRowConstruction{std::move(ids)});
  }
  for (std::size_t row_idx = 0; row_idx < specification.rows.size(); ++row_idx) {
    check_row_template(specification, row_idx, findings);
  }
  return findings;
}

}  // namespace quelt
