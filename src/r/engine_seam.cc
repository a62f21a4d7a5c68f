/*
 * Builds the engine's fixed answers for R: the information record, the issue table without rows
 * and the catalogue of conditions. The catalogue walks the diagnostic codes upwards from 0,
 * gathers its cells in one vector per column and turns these into text columns. Both tables are
 * finished by the same helper, which treats a refused table as an internal error. No state is kept
 * between calls, so the functions may be called in any order.
 */
#include "r/engine_seam.h"

#include <sys/utsname.h>

#include <set>

#include "core/diagnostic/catalogue.h"
#include "core/internal_error.h"
#include "r/r_api.h"

namespace quelt::r {
namespace {

// The operating system's and the processor's names, in lower case.
std::string platform_text() {
  struct utsname names{};
  // Both names keep "unknown" when uname fails, so the text is then "unknown-unknown" and never
  // empty.
  std::string system = "unknown";
  std::string machine = "unknown";
  if (uname(&names) == 0) {
    system = names.sysname;
    machine = names.machine;
  }
  // The cast to unsigned char matters because tolower is undefined for negative values, which a
  // plain char may hold. The system name "Linux" becomes "linux".
  for (char& c : system) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return system + "-" + machine;
}

// Rows keep the order of `cells`, and a nullopt is passed on as it is, so the column has one cell
// per entry.
Text text_column(const std::vector<std::optional<std::string>>& cells) {
  Text text;
  for (const auto& cell : cells) push_text_cell(text, cell);
  return text;
}

// The columns are fixed in this code and not taken from the user, so a refusal here is a broken
// internal rule and is not returned to the caller.
PublicTable table_or_fail(std::vector<NamedPublicColumn> columns) {
  auto table = new_public_table(std::move(columns));
  QUELT_CHECK(table.has_value(), "a fixed table fits the table limits");
  return std::move(*table);
}

}  // namespace

EngineInformation engine_information(std::optional<std::string> host_version) {
  // The values are matched to fields by position. Several fields are plain strings, so reordering
  // the struct's fields would still compile and put texts under the wrong names.
  return EngineInformation{kEngineRelease,
                           {"1.0"},
                           {"odm", "parquet", "readstat", "yaml"},
                           "r",
                           std::move(host_version),
                           platform_text()};
}

PublicTable empty_issue_table() {
  std::vector<NamedPublicColumn> columns;
  // The order of these calls is the order of the columns, which is why the text columns are added
  // in two loops around the list column and the two integer ones.
  for (const char* name : {"severity", "phase", "condition", "rule"}) {
    columns.emplace_back(name, PublicColumn::str(Text{}));
  }
  columns.emplace_back("spec_paths",
                       PublicColumn::list(new_list_builder(PublicColumn::str(Text{}))));
  columns.emplace_back("file", PublicColumn::str(Text{}));
  columns.emplace_back("line", PublicColumn::int64(IntValues{}));
  columns.emplace_back("column", PublicColumn::int64(IntValues{}));
  for (const char* name : {"message", "context", "source_span", "operand_route"}) {
    columns.emplace_back(name, PublicColumn::str(Text{}));
  }
  return table_or_fail(std::move(columns));
}

PublicTable condition_catalogue_table() {
  std::vector<std::optional<std::string>> condition;
  std::vector<std::optional<std::string>> severity;
  std::vector<std::optional<std::string>> phases;
  std::vector<std::optional<std::string>> rules;
  std::vector<std::optional<std::string>> message;
  std::vector<std::optional<std::string>> renamed_from;
  std::vector<std::optional<std::string>> retired_in;
  std::set<std::string_view> seen;
  // The walk ends at the first code without a kind, so the codes must run from 0 without a gap: if
  // code 5 had no kind, code 6 and later would be left out.
  for (std::uint16_t code = 0;; ++code) {
    auto kind = diagnostic_kind_from_code(code);
    if (!kind) break;
    const CatalogueEntry entry = describe_diagnostic_kind(*kind);
    // Kinds may share a condition. The lowest code wins, and the row shows that kind's phase and
    // rule. The set holds views, so the condition's text must outlive `entry`.
    if (!seen.insert(entry.condition).second) continue;
    condition.emplace_back(std::string(entry.condition));
    severity.emplace_back("error");
    phases.emplace_back(std::string(phase_name(entry.phase)));
    rules.emplace_back(entry.rule ? std::optional<std::string>(std::string(*entry.rule))
                                  : std::nullopt);
    // Cells without a value are still added, because all seven vectors must grow by one per row to
    // stay the same length.
    message.emplace_back(std::nullopt);
    renamed_from.emplace_back(std::nullopt);
    retired_in.emplace_back(std::nullopt);
  }
  std::vector<NamedPublicColumn> columns;
  columns.emplace_back("condition", PublicColumn::str(text_column(condition)));
  columns.emplace_back("severity", PublicColumn::str(text_column(severity)));
  columns.emplace_back("phases", PublicColumn::str(text_column(phases)));
  columns.emplace_back("rules", PublicColumn::str(text_column(rules)));
  columns.emplace_back("message", PublicColumn::str(text_column(message)));
  columns.emplace_back("renamed_from", PublicColumn::str(text_column(renamed_from)));
  columns.emplace_back("retired_in", PublicColumn::str(text_column(retired_in)));
  return table_or_fail(std::move(columns));
}

std::string ascii_text(std::string_view text) { return without_nul(text); }

}  // namespace quelt::r
