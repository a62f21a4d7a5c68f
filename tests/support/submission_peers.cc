/*
 * Builds column tables for the writers' tests and runs outside programs through the shell to judge
 * the written files. The haven and xmllint probes and both validators share one command runner,
 * while the ajv probe looks for installed package files instead. That probe and the ajv validator
 * take the npm folder from the same function, so they agree on it.
 */
#include "support/submission_peers.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace quelt::testing {

// Needs a cell list for each field, as columns is indexed by field position. The row count comes
// from the first list, and no columns means zero rows.
ColumnTable column_table_of(const std::vector<ColumnField>& fields,
                            const std::vector<std::vector<OwnedCell>>& columns) {
  std::vector<SharedColumn> shared;
  std::uint64_t rows = columns.empty() ? 0 : columns.front().size();
  for (std::size_t index = 0; index < fields.size(); ++index) {
    TableColumn column = new_table_column(fields[index].kind);
    for (const OwnedCell& cell : columns[index]) {
      EXPECT_TRUE(push_table_cell(column, borrow_cell(cell))) << fields[index].name;
    }
    shared.push_back(std::make_shared<const TableColumn>(std::move(column)));
  }
  auto table = new_column_table(fields, std::move(shared), rows);
  if (!table) ADD_FAILURE() << "the test table is not a column table";
  return std::move(table).value();
}

std::string whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "cannot run: " + command};
  char buffer[4096];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.output.append(buffer, read);
  // This is the wait status from pclose, not the bare exit code: zero means success, but on Linux
  // an exit code of 1 arrives as 256.
  result.status = ::pclose(pipe);
  return result;
}

std::string node_peers_folder() {
  if (const char* folder = std::getenv("QUELT_NODE_PEERS")) return folder;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.cache/quelt/node-peers";
}

bool peers_required() {
  const char* ci = std::getenv("CI");
  // Just the exact text "true" counts; "1" or "TRUE" leaves a missing peer as a skip.
  return ci != nullptr && std::string_view(ci) == "true";
}

PeerCheck haven_peer() {
  // Loading the package fails both when R is absent and when haven is.
  if (run_command("Rscript -e 'library(haven)'").status != 0) {
    return {false, "R's haven is not installed: run scripts/install-deps.sh"};
  }
  return {true, ""};
}

PeerCheck xmllint_peer() {
  if (run_command("xmllint --version").status != 0) {
    return {false, "xmllint is not installed: run scripts/install-deps.sh"};
  }
  return {true, ""};
}

PeerCheck ajv_peer() {
  const std::string peers = node_peers_folder();
  if (!std::filesystem::exists(peers + "/node_modules/ajv-cli/package.json") ||
      !std::filesystem::exists(peers + "/node_modules/ajv-formats/package.json")) {
    return {false, "ajv-cli and ajv-formats are not installed in " + peers +
                       ": run scripts/install-deps.sh"};
  }
  return {true, ""};
}

CommandResult validate_dataset_json(const std::string& path) {
  const std::string peers = node_peers_folder();
  // The command changes folder first, so a relative path would be looked up below the peers
  // folder; pass an absolute one.
  return run_command("cd '" + peers + "' && node node_modules/ajv-cli/dist/index.js validate " +
                     "--spec=draft2019 --strict=false -c ajv-formats -s '" QUELT_TESTDATA
                     "/dataset-json/schema/dataset.schema.json' -d '" +
                     path + "'");
}

CommandResult check_ndjson_rows(const std::string& path, std::size_t columns) {
  // Text ending in a line break splits into a last empty piece, which pop removes: a header and
  // two rows give "rows 2". The script uses single quotes because the shell command wraps it in
  // double ones.
  const std::string script =
      "const lines = require('fs').readFileSync(process.argv[1], 'utf8').split('\\n');"
      "if (lines.pop() !== '') throw new Error('no final line break');"
      "const n = Number(process.argv[2]);"
      "lines.slice(1).forEach((line, i) => { const row = JSON.parse(line);"
      "  if (!Array.isArray(row) || row.length !== n) throw new Error('row ' + i); });"
      "console.log('rows ' + (lines.length - 1));";
  return run_command("node -e \"" + script + "\" '" + path + "' " + std::to_string(columns));
}

}  // namespace quelt::testing
