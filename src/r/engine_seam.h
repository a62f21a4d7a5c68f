// What the module needs of the engine facade that the facade does not offer
// yet: the engine information, the issue table's shape, the condition
// catalogue and the text form that keeps NUL out of R. Each stands in here
// until the facade answers it; callers reach them only through these
// declarations.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/public_table/public_table.h"

namespace quelt::r {

// The engine information record as the host of kind `host` sees it.
struct EngineInformation {
  std::string version;
  std::vector<std::string> language_versions;
  std::vector<std::string> features;
  std::string host;
  std::optional<std::string> host_version;
  std::string platform;
};

inline constexpr char kEngineRelease[] = "0.6.2";

EngineInformation engine_information(std::optional<std::string> host_version);
// The issue table without rows, with its columns.
PublicTable empty_issue_table();
// The catalogue of every condition the engine may report.
PublicTable condition_catalogue_table();
// The text with every NUL written as "\x00".
std::string ascii_text(std::string_view text);

}  // namespace quelt::r
