// The str_case call: the case a text is turned to and, for proper case, the
// characters after which a word starts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostic/diagnostic.h"
#include "core/value/owned_cell.h"

namespace quelt {

enum class CaseMode : std::uint8_t;

// A set of ASCII codes: code c is bit c % 64 of word c / 64.
struct AsciiSet {
  std::array<std::uint64_t, 2> words = {0, 0};
  bool contains(std::uint8_t code) const {
    return code < 128 && ((words[code / 64] >> (code % 64)) & 1u) != 0;
  }
  void insert(std::uint8_t code) { words[code / 64] |= std::uint64_t{1} << (code % 64); }
  friend bool operator==(const AsciiSet&, const AsciiSet&) = default;
};

// Tab, blank, "(", "-", "." and "/".
AsciiSet default_case_delimiters();
// A non-empty text of ASCII characters, each listed once; nothing otherwise.
std::optional<AsciiSet> parse_case_delimiters(std::string_view text);

// StrCaseDelimiters at call path + ".delimiters".
Diagnostic case_delimiters_diagnostic(std::string_view call_path);
// StrCaseDelimitersNotTaken at call path + ".delimiters", naming the mode.
Diagnostic delimiters_not_taken_diagnostic(std::string_view call_path, std::string_view to);
// "upper", "lower", "sentence", "title", "proper".
std::string_view case_mode_word(CaseMode mode);

struct StrCaseCall {
  CaseMode mode{};
  AsciiSet delimiters;  // proper only
  std::string source;
  std::string call_path;
  std::optional<OwnedCell> missing;
  friend bool operator==(const StrCaseCall&, const StrCaseCall&) = default;
};

// Nothing when the source name or the call path is empty.
std::optional<StrCaseCall> new_str_case_arguments(std::string_view source,
                                                  std::string_view call_path, CaseMode mode,
                                                  AsciiSet delimiters,
                                                  std::optional<OwnedCell> missing);

}  // namespace quelt
