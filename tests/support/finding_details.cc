#include "support/finding_details.h"

#include "core/diagnostic/catalogue.h"
#include "core/json/json_value.h"

namespace quelt::testing {

namespace {

const Diagnostic* carried_diagnostic(const FindingCause& finding, std::string& name) {
  if (const auto* f = std::get_if<finding_cause::AggregateDiagnostic>(&finding)) {
    name = "AggregateDiagnostic";
    return &f->diagnostic;
  }
  if (const auto* f = std::get_if<finding_cause::Scalar>(&finding)) {
    name = "Scalar";
    return &f->diagnostic;
  }
  if (const auto* f = std::get_if<finding_cause::Predicate>(&finding)) {
    name = "Predicate";
    return &f->diagnostic;
  }
  if (const auto* f = std::get_if<finding_cause::Source>(&finding)) {
    name = "Source";
    return &f->finding.diagnostic;
  }
  if (const auto* f = std::get_if<finding_cause::Lookup>(&finding)) {
    name = "Lookup";
    return &f->finding.diagnostic;
  }
  return nullptr;
}

}  // namespace

std::string finding_detail(const FindingCause& finding) {
  std::string name;
  if (const Diagnostic* diagnostic = carried_diagnostic(finding, name)) {
    JsonObject summary;
    summary.insert("kind", JsonValue::string(std::string(diagnostic_kind_name(diagnostic->code))));
    summary.insert("spec_paths",
                   JsonValue::array(json_string_array_from_texts(diagnostic->spec_paths)));
    summary.insert("context", JsonValue::object(diagnostic->context));
    return name + " " + to_compact_json(JsonValue::object(std::move(summary)));
  }
  return record_text(finding);
}

std::vector<std::string> finding_details(std::span<const FindingCause> findings) {
  std::vector<std::string> summaries;
  for (const FindingCause& finding : findings) summaries.push_back(finding_detail(finding));
  return summaries;
}

}  // namespace quelt::testing
