// Helpers of the submission writers' tests: column tables built from
// owned cells, and the independent readers the written files are checked
// with (R's haven, xmllint, ajv). A reader that is not installed skips the
// test, except under CI=true, where it fails it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/column_table/column_table.h"
#include "core/value/owned_cell.h"

namespace quelt::testing {

// The table of the fields with one list of cells per column; a cell of
// another kind than its column's is a test error.
ColumnTable column_table_of(const std::vector<ColumnField>& fields,
                            const std::vector<std::vector<OwnedCell>>& columns);

// The bytes of a file; empty when it cannot be read.
std::string whole_file(const std::string& path);

struct CommandResult {
  int status = 0;
  std::string output;  // stdout and stderr
};
CommandResult run_command(const std::string& command);

// Whether a peer is there; the reason when it is not.
struct PeerCheck {
  bool available = false;
  std::string why;
};
PeerCheck haven_peer();
PeerCheck xmllint_peer();
PeerCheck ajv_peer();

// ajv-cli's verdict on a JSON file against the Dataset-JSON 1.1 schema:
// "<path> valid" when it passes.
CommandResult validate_dataset_json(const std::string& path);
// node's verdict on the rows of an NDJSON file: "rows <n>" when every line
// after the first is an array of `columns` values.
CommandResult check_ndjson_rows(const std::string& path, std::size_t columns);

// The folder the npm peers are installed in.
std::string node_peers_folder();

bool peers_required();

}  // namespace quelt::testing

// Skips the test without the peer, or fails it under CI=true.
#define QUELT_REQUIRE_PEER(check)                                        \
  do {                                                                   \
    const ::quelt::testing::PeerCheck quelt_peer_ = (check);             \
    if (!quelt_peer_.available) {                                        \
      if (::quelt::testing::peers_required()) FAIL() << quelt_peer_.why; \
      GTEST_SKIP() << quelt_peer_.why;                                   \
    }                                                                    \
  } while (false)
