#include "support/verification_report.h"

#include <string_view>

#include "core/ast/specification.h"
#include "core/json/json_value.h"
#include "core/specification/checks/mandatory.h"
#include "core/specification/checks/verification_checks.h"
#include "support/fake_submission_checks.h"
#include "support/front_end_report.h"

namespace quelt::testing {
namespace {

JsonValue optional_text(const std::optional<std::string>& text) {
  return text ? JsonValue::string(*text) : JsonValue::null();
}

JsonValue text_array(std::span<const std::string> texts) {
  JsonArray array;
  for (const std::string& text : texts) array.push_back(JsonValue::string(text));
  return JsonValue::array(std::move(array));
}

}  // namespace

std::string verification_set_json(const VerificationSet& set) {
  std::string out = "{\"records\": [";
  for (std::size_t index = 0; index < set.records.size(); ++index) {
    const VerificationRecord& record = set.records[index];
    if (index > 0) out += ", ";
    if (const VerificationRefusal* refusal = set.refusal();
        refusal != nullptr && index + 1 == set.records.size()) {
      out += "{\"refused\": " + diagnostic_summary_json(verification_refusal_diagnostic(*refusal)) +
             "}";
      continue;
    }
    JsonObject entry;
    entry.insert("kind", JsonValue::string(std::string(record.kind.name())));
    entry.insert("path", JsonValue::string(record.path));
    entry.insert("declared", optional_text(set.paths[index]));
    if (record.id) entry.insert("id", JsonValue::string(*record.id));
    if (record.warning) entry.insert("warning", JsonValue::boolean(true));
    out += to_compact_json(JsonValue::object(std::move(entry)));
  }
  out += "], \"warnings\": " + to_compact_json(text_array(set.warnings)) + "}";
  return out;
}

std::string spec_error_text(const SpecError& error) {
  if (const auto* limit = std::get_if<LimitError>(&error)) {
    return "Limit(" + limit->resource + ", " + std::to_string(limit->limit) + ", " +
           (limit->actual ? std::to_string(*limit->actual) : "-") + ", " +
           limit->path.value_or("-") + ")";
  }
  if (const auto* unsupported = std::get_if<spec_error::Unsupported>(&error)) {
    std::string out = "Unsupported[";
    for (const UnsupportedConstruct& construct : unsupported->constructs) {
      out += "(" + construct.construct + ", " + construct.path + ")";
    }
    return out + "]";
  }
  if (const auto* overflow = std::get_if<spec_error::IntegerOverflow>(&error)) {
    std::string out = "IntegerOverflow[";
    for (const IntegerLiteralOverflow& literal : overflow->literals) {
      out += "(" + literal.path + ", " + literal.literal + ")";
    }
    return out + "]";
  }
  if (const auto* diagnostics = std::get_if<spec_error::Diagnostics>(&error)) {
    std::string out = "Diagnostics[";
    for (const Diagnostic& diagnostic : diagnostics->diagnostics) {
      out += diagnostic_summary_json(diagnostic);
    }
    return out + "]";
  }
  if (std::holds_alternative<spec_error::ExpressionPolicy>(error)) return "ExpressionPolicy";
  return "Generic";
}

std::string findings_json(std::span<const PreflightFinding> findings) {
  std::string out;
  for (const PreflightFinding& finding : findings) {
    out += diagnostic_summary_json(build_preflight_diagnostic(finding));
    out += '\n';
  }
  return out;
}

std::string verification_report_json(const Specification& specification,
                                     const CodelistCatalogue* codelists, bool no_project) {
  const FakeSubmissionMetadataChecks submission_checks;
  const std::vector<ColumnListEntry> columns = declared_column_list(specification);
  std::vector<std::string> names;
  for (const ColumnListEntry& column : columns) names.push_back(column.name);

  std::string out = "dataset: ";
  if (auto set = check_verifications(specification, names)) {
    out += verification_set_json(*set);
  } else {
    out += spec_error_text(set.error());
  }
  out += '\n';
  std::vector<PreflightFinding> findings;
  DesignationContext context;
  context.columns = columns;
  context.codelists = codelists;
  context.no_project = no_project;
  context.submission_checks = &submission_checks;
  auto sets = check_mandatory_designations(specification, context, findings);
  if (!sets) {
    out += "columns: " + spec_error_text(sets.error()) + '\n';
  } else {
    for (std::size_t index = 0; index < sets->size(); ++index) {
      out += columns[index].name + ": " + verification_set_json((*sets)[index]) + '\n';
    }
  }
  out += findings_json(findings);
  return out;
}

}  // namespace quelt::testing
