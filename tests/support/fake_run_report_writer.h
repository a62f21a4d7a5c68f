// A stand-in for the run report writer that the run outcome is handed: it
// records what it was asked and answers with a small recognisable entry,
// no entry, or a refusal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "adapters/run_outcome/run_report_writer.h"

namespace quelt::testing {

class FakeRunReportWriter final : public RunReportWriter {
 public:
  struct Call {
    std::size_t diagnostics = 0;
    std::optional<std::string> first_condition;
    const OutputTable* output_table = nullptr;
  };

  std::optional<std::vector<Diagnostic>> refusal;
  bool no_entry = false;
  mutable std::vector<Call> calls;

  // {"name": "run_report", "condition": the first entry's condition or null}.
  std::expected<std::optional<JsonValue>, std::vector<Diagnostic>> write_run_report_entry(
      const JsonValue&, std::span<const Diagnostic> diagnostics,
      const std::optional<CatalogueEntry>& first_entry,
      const OutputTable* output_table) const override {
    std::optional<std::string> condition;
    if (first_entry) condition = std::string(first_entry->condition);
    calls.push_back(Call{diagnostics.size(), condition, output_table});
    if (refusal) return std::unexpected(*refusal);
    if (no_entry) return std::optional<JsonValue>();
    JsonObject entry;
    entry.insert("name", JsonValue::string("run_report"));
    entry.insert("condition", condition ? JsonValue::string(*condition) : JsonValue::null());
    return std::optional<JsonValue>(JsonValue::object(std::move(entry)));
  }
};

}  // namespace quelt::testing
