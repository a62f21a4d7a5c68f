// The lint operation behind the `lint` routine: the lint of every file the
// paths name (fixed first when asked), gathered into one list of findings,
// and the findings table the host turns into a data frame.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "adapters/public_table/public_table.h"
#include "facade/texts/failures.h"

namespace quelt {


// One row of the findings table.
struct LintFindingRow {
  std::string file;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::string finding;
  std::string spec_path;
  std::string message;
};

struct LintReport {
  // Files in the order the lint answers them, each file's findings in its
  // own order.
  std::vector<LintFindingRow> findings;
  std::vector<std::string> fixed_files;
  std::uint64_t files_linted = 0;
  std::uint64_t files_with_findings = 0;
  bool fix = false;
};

// Any lint error refuses the whole call, as Lint of the file concerned.
std::expected<LintReport, Failure> lint_paths(std::span<const std::string> paths, bool fix);

// Six columns, none nullable: file, line, column, finding, spec_path and
// message; numbers above the largest signed 64-bit value show as it.
PublicTable lint_findings_table(const LintReport& report);

}  // namespace quelt
