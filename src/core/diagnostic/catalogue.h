// The catalogue of diagnostic kinds: each kind's phase, condition name and
// rule code, all constant data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/diagnostic/diagnostic_kind_fwd.h"

namespace quelt {

// The twelve phases, in their fixed order (codes 0 to 11).
enum class Phase : std::uint8_t {
  Validation,
  Planning,
  Ingest,
  RowConstruction,
  Join,
  Mapping,
  Impute,
  Derivation,
  Convert,
  Verification,
  Output,
  Engine,
};
inline constexpr std::uint8_t kPhaseCount = 12;

std::string_view phase_name(Phase phase);
std::optional<Phase> parse_phase(std::string_view name);

struct CatalogueEntry {
  Phase phase;
  std::string_view condition;
  // Absent only for ApplicationUnsupported and ApplicationRejected.
  std::optional<std::string_view> rule;
};

CatalogueEntry describe_diagnostic_kind(DiagnosticKind kind);
// The CamelCase name of a kind, such as "ConversionInput".
std::string_view diagnostic_kind_name(DiagnosticKind kind);
// Every code is in range by construction; this guards conversions from raw
// integers read elsewhere.
std::optional<DiagnosticKind> diagnostic_kind_from_code(std::uint16_t code);

}  // namespace quelt
