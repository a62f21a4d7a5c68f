// Reading the writer's Parquet files back with an independent reader: a
// JavaScript Parquet reader from npm, run by node (support/parquet_read_back.mjs
// says what it prints).
//
// scripts/install-deps.sh installs the reader into $QUELT_NODE_PEERS, by
// default ~/.cache/quelt/node-peers. Without node or the reader the tests
// that need it are skipped on a developer's machine and fail under CI=true.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "adapters/output_table/output_table.h"

namespace quelt::testing {

// The reader's report of the file, or nothing with the reason in `why` when
// the reader is not available.
std::optional<std::string> read_parquet_back(const std::string& bytes, std::string& why);

// What the reader reports for the selected columns of the table, written as
// one file from `created_by` with row groups of `group_rows` rows.
std::string expected_parquet_read_back(const OutputTable& table,
                                       std::span<const std::uint64_t> selection,
                                       std::string_view created_by, std::uint64_t group_rows);

// Skips the test (or fails it under CI=true) when the reader is missing;
// otherwise expects the reader to report `expected` for `bytes`.
#define QUELT_EXPECT_PARQUET_READS_BACK(bytes, expected)                                 \
  do {                                                                                   \
    std::string quelt_why_;                                                              \
    const std::optional<std::string> quelt_report_ =                                     \
        ::quelt::testing::read_parquet_back((bytes), quelt_why_);                        \
    if (!quelt_report_) {                                                                \
      if (::quelt::testing::running_in_ci()) FAIL() << quelt_why_;                       \
      GTEST_SKIP() << quelt_why_;                                                        \
    }                                                                                    \
    EXPECT_EQ(*quelt_report_, (expected));                                               \
  } while (false)

bool running_in_ci();

// Where scripts/install-deps.sh installs the node peers: $QUELT_NODE_PEERS,
// by default ~/.cache/quelt/node-peers.
std::string node_peers_dir();

// A cell as the reader reports it: null, s:HEX, i:INT, f:HEX of the IEEE
// bits, d:DAYS, t:MICROSECONDS.
std::string parquet_read_back_cell(const CellRef& cell);

}  // namespace quelt::testing
