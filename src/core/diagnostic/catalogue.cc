/*
 * Translates phases and diagnostic kinds between codes, names and catalogue rows. Lookups by enum
 * value check the code and treat a bad one as a broken invariant, while the conversions from a
 * name or raw integer answer nullopt.
 */
#include "core/diagnostic/catalogue.h"

#include <array>

#include "core/diagnostic/catalogue_internal.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"

namespace quelt {

namespace {

// Indexed by phase code, so the names must stay in the order of the Phase enumerators.
constexpr std::array<std::string_view, kPhaseCount> kPhaseNames = {
    "validation", "planning",   "ingest",  "row_construction", "join",   "mapping",
    "impute",     "derivation", "convert", "verification",     "output", "engine",
};

const CatalogueRow& row_of(DiagnosticKind kind) {
  auto code = static_cast<std::uint16_t>(kind);
  QUELT_CHECK_LT(code, kDiagnosticKindCount, "diagnostic kind in catalogue");
  return catalogue_row(code);
}

}  // namespace

std::string_view phase_name(Phase phase) {
  auto code = static_cast<std::uint8_t>(phase);
  QUELT_CHECK_LT(code, kPhaseCount, "phase code in range");
  return kPhaseNames[code];
}

std::optional<Phase> parse_phase(std::string_view name) {
  for (std::uint8_t code = 0; code < kPhaseCount; ++code) {
    if (kPhaseNames[code] == name) return static_cast<Phase>(code);
  }
  return std::nullopt;
}

CatalogueEntry describe_diagnostic_kind(DiagnosticKind kind) {
  const CatalogueRow& row = row_of(kind);
  CatalogueEntry entry{row.phase, row.condition, std::nullopt};
  // A string_view must not be built from a null pointer, so a kind without a rule keeps nullopt.
  if (row.rule != nullptr) entry.rule = row.rule;
  return entry;
}

std::string_view diagnostic_kind_name(DiagnosticKind kind) { return row_of(kind).name; }

std::optional<DiagnosticKind> diagnostic_kind_from_code(std::uint16_t code) {
  // The count itself is already out of range, as codes start at 0.
  if (code >= kDiagnosticKindCount) return std::nullopt;
  return static_cast<DiagnosticKind>(code);
}

}  // namespace quelt
