/*
 * Flattens the linter's per-file answer into one report and turns such a report into the findings
 * table. lint_paths yields no partial result: an error from the lint becomes a failure and nothing
 * of the other files is returned. lint_findings_table reads only the report, so it needs no
 * further contact with the files.
 */
#include "facade/reads/lint_operation.h"

#include <utility>
#include <variant>

#include "adapters/lint/lint_files.h"
#include "core/diagnostic/diagnostic.h"
#include "facade/texts/display_text.h"
#include "facade/texts/public_columns.h"
#include "facade/texts/summary_text.h"

namespace quelt {

std::expected<LintReport, Failure> lint_paths(std::span<const std::string> paths, bool fix) {
  std::expected<std::vector<LintFileReport>, LintError> linted = lint_files(paths, fix);
  if (!linted) {
    // Every lint error names the file it concerns.
    const std::string& file =
        std::visit([](const auto& reason) -> const std::string& { return reason.display; },
                   linted.error().reason);
    const RefusedOperation operation{RefusalVerb::Lint,
                                     display_path(file, working_directory_prefixes())};
    const std::vector<Diagnostic> diagnostics = lint_failure_condition(linted.error());
    return std::unexpected(failure_from_diagnostics(operation, diagnostics));
  }
  LintReport report;
  report.fix = fix;
  // Counts files without findings too, so it can exceed files_with_findings.
  report.files_linted = linted->size();
  for (LintFileReport& file : *linted) {
    if (!file.findings.empty()) ++report.files_with_findings;
    // Independent of the test above: a file can count as having findings, be listed as fixed, both
    // or neither.
    if (file.fixed) report.fixed_files.push_back(file.display);
    for (LintFinding& finding : file.findings) {
      // The display is copied because later findings of the same file need it again; the spec path
      // and message belong to this finding alone and are moved out.
      report.findings.push_back(LintFindingRow{file.display, finding.line, finding.column,
                                               std::string(finding.finding),
                                               std::move(finding.spec_path),
                                               std::move(finding.message)});
    }
  }
  return report;
}

PublicTable lint_findings_table(const LintReport& report) {
  PublicColumn file = empty_text_column();
  PublicColumn line = empty_int_column();
  PublicColumn column = empty_int_column();
  PublicColumn finding = empty_text_column();
  PublicColumn spec_path = empty_text_column();
  PublicColumn message = empty_text_column();
  for (const LintFindingRow& row : report.findings) {
    push_text_cell(file.text(), row.file);
    // The report counts in unsigned 64 bits and the column is signed: 2^63 is stored as 2^63 - 1
    // instead of turning negative.
    push_wide_cell(line.int64_values(), capped_int(row.line));
    push_wide_cell(column.int64_values(), capped_int(row.column));
    push_text_cell(finding.text(), row.finding);
    push_text_cell(spec_path.text(), row.spec_path);
    push_text_cell(message.text(), row.message);
  }
  std::vector<NamedPublicColumn> columns;
  columns.reserve(6);
  // Each row pushed one cell into each column, so all six are equally long, with length zero for
  // an empty report.
  columns.emplace_back("file", std::move(file));
  columns.emplace_back("line", std::move(line));
  columns.emplace_back("column", std::move(column));
  columns.emplace_back("finding", std::move(finding));
  columns.emplace_back("spec_path", std::move(spec_path));
  columns.emplace_back("message", std::move(message));
  return assemble_facade_table(std::move(columns), "the lint columns form one table");
}

}  // namespace quelt
