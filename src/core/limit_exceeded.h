// A fixed budget that a read or a check exceeded.
//
// Resources are named (`spec_bytes`, `source_bytes`, `yaml_depth`, ...) and a
// refusal records the resource, its limit and, where the refusing check
// knows it, the amount that was required. The test is "greater than": an
// amount equal to the limit is accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quelt {

struct LimitExceeded {
  std::string resource;
  std::uint64_t limit = 0;
  std::optional<std::uint64_t> actual;
  friend bool operator==(const LimitExceeded&, const LimitExceeded&) = default;
};

// The byte budget of one document (specification, project, codelists,
// function or lock file): 8 MiB.
inline constexpr char kSpecBytesResource[] = "spec_bytes";
inline constexpr std::uint64_t kSpecBytesLimit = 8'388'608;
// The byte budget of one input source file: 10 GiB.
inline constexpr char kSourceBytesResource[] = "source_bytes";
inline constexpr std::uint64_t kSourceBytesLimit = 10'737'418'240;
// How many collections may nest in a YAML document, the root counting as one.
inline constexpr std::uint64_t kYamlDepthLimit = 64;
// The geometry of one table, checked in this order: columns, rows, then
// columns times rows.
inline constexpr char kColumnsResource[] = "columns";
inline constexpr std::uint64_t kColumnsLimit = 1'024;
inline constexpr char kTableRowsResource[] = "table_rows";
inline constexpr std::uint64_t kTableRowsLimit = 10'000'000;
inline constexpr char kTableCellsResource[] = "table_cells";
inline constexpr std::uint64_t kTableCellsLimit = 640'000'000;
// The byte budget of one output file: 10 GiB.
inline constexpr char kOutputBytesResource[] = "output_bytes";
inline constexpr std::uint64_t kOutputBytesLimit = 10'737'418'240;

// The first table budget that `columns` columns of `rows` rows exceed, or
// nothing. The amount of each is the column count, the row count and their
// product.
std::optional<LimitExceeded> check_table_budgets(std::uint64_t columns, std::uint64_t rows);

// "spec_bytes: required Some(8388609), limit 8388608"; the amount is None
// when it is absent.
std::string limit_exceeded_display(const LimitExceeded& limit);
// For internal reports: LimitExceeded { resource: "columns", limit: 1024,
// actual: Some(1025) }.
std::string limit_exceeded_debug_form(const LimitExceeded& limit);

}  // namespace quelt
