// The SAS naming rules a transported dataset and its variables meet, and
// the grammar of a SAS display format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelt {

// A variable name: 1 to 8 bytes, an upper-case letter A-Z first, then
// A-Z, 0-9 or "_" ("^[A-Z][A-Z0-9_]{0,7}$").
bool is_sas_name(std::string_view name);
inline constexpr std::string_view kSasNamePattern = "^[A-Z][A-Z0-9_]{0,7}$";

// A dataset name: as a variable name without "_" ("^[A-Z][A-Z0-9]{0,7}$").
bool is_sas_dataset_name(std::string_view name);
inline constexpr std::string_view kSasDatasetNamePattern = "^[A-Z][A-Z0-9]{0,7}$";

// The first rule of the name pattern a name breaks, as a phrase: "it is
// empty", "it is longer than 8 characters", "it starts with ..." or "it
// holds ...". `underscore` admits "_" after the first character (variable
// names). Empty for a name that meets the pattern.
std::string sas_name_problem(std::string_view name, bool underscore);

// What a dataset or variable label breaks: the first byte outside printable
// ASCII (0x20 to 0x7E) gives "ascii"; a printable label of 41 bytes or more
// gives "length". None for a label that passes, the empty one included.
std::optional<std::string_view> label_problem(std::string_view label);
inline constexpr std::size_t kSasLabelLimit = 40;

struct SasDisplayFormat {
  // Empty for a bare width such as 8.2.
  std::string name;
  // 0 when no width is written.
  std::uint16_t width = 0;
  std::uint16_t decimals = 0;
  friend bool operator==(const SasDisplayFormat&, const SasDisplayFormat&) = default;
};

// NAMEw.d: DATE9. gives (DATE, 9, 0), 8.2 gives ("", 8, 2), E8601DA. gives
// (E8601DA, 0, 0). Character formats ("$"), a missing ".", widths or
// decimals with a leading zero or above 32767, and a format with neither a
// name nor a width are refused.
std::optional<SasDisplayFormat> parse_sas_display_format(std::string_view text);

}  // namespace quelt
