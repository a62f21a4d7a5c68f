/*
 * Writes the outcome of the dataset and column verification checks as text for comparison in
 * tests. verification_report_json runs the dataset check first and the mandatory designations
 * second, both fed from one column list; when a pass fails, its error text takes the place of its
 * sets. Accepted records are built as JSON objects and then joined by hand with the refusal entry,
 * and the findings gathered by the designation pass close the report.
 */
#include "support/verification_report.h"

#include <string_view>

#include <fmt/format.h>

#include "core/ast/specification.h"
#include "core/json/json_value.h"
#include "core/value/iso_data_type.h"
#include "core/specification/checks/mandatory.h"
#include "core/specification/checks/verification_checks.h"
#include "support/front_end_report.h"

namespace quelt::testing {
namespace {

// A missing text becomes JSON null, so the key it is inserted under still appears in the output.
JsonValue optional_text(const std::optional<std::string>& text) {
  return text ? JsonValue::string(*text) : JsonValue::null();
}

JsonValue text_array(std::span<const std::string> texts) {
  JsonArray array;
  for (const std::string& text : texts) array.push_back(JsonValue::string(text));
  return JsonValue::array(std::move(array));
}

// A where list as texts "#<column position> in V1,V2" or "... not in ...".
JsonValue where_list_json(const WhereConditionSet& conditions) {
  JsonArray array;
  for (const WhereCondition& condition : conditions) {
    std::string text =
        fmt::format("#{}{}", condition.column, condition.negated ? " not in " : " in ");
    for (std::size_t value = 0; value < condition.values.size(); ++value) {
      if (value > 0) text += ",";
      text += condition.values[value];
    }
    array.push_back(JsonValue::string(std::move(text)));
  }
  return JsonValue::array(std::move(array));
}

// Each inner array is one where list, which keeps the grouping of the conditions; a scope without
// lists gives an empty array, not null.
JsonValue row_scope_json(const RowScope& scope) {
  JsonArray lists;
  for (const WhereConditionSet& list : scope.where_lists) lists.push_back(where_list_json(list));
  JsonObject object;
  object.insert("where_lists", JsonValue::array(std::move(lists)));
  object.insert("selected", JsonValue::boolean(scope.selected));
  return JsonValue::object(std::move(object));
}

// The fields of the records the submission checks derive.
void add_submission_fields(const VerificationKind& kind, bool declared, JsonObject& entry) {
  using namespace verification_kind;
  // A declared MaxLength matches none of the later branches either, since the variant holds one
  // alternative, and so adds no field. Here "max" is a number, while the two text-based kinds
  // below write it as a string: 20 against "20".
  if (const auto* length = std::get_if<MaxLength>(&kind); length != nullptr && !declared) {
    entry.insert("max", JsonValue::integer(length->max));
  } else if (const auto* text = std::get_if<MaxLengthText>(&kind)) {
    entry.insert("max", JsonValue::string(text->max));
  } else if (const auto* scoped = std::get_if<ValueLevelMaxLength>(&kind)) {
    entry.insert("max", JsonValue::string(scoped->max));
    entry.insert("scope", row_scope_json(scoped->scope));
  } else if (const auto* iso = std::get_if<Iso8601Text>(&kind)) {
    entry.insert("form", JsonValue::string(std::string(iso_data_type_word(iso->form))));
    if (iso->scope) entry.insert("scope", row_scope_json(*iso->scope));
  } else if (const auto* inventory = std::get_if<InventoryVocabulary>(&kind)) {
    entry.insert("vocabulary", text_array(inventory->vocabulary));
    // Without overrides the key is left out entirely; with them, the settings keep their order.
    if (inventory->overrides) {
      JsonArray settings;
      for (const ValueLevelSetting& setting : inventory->overrides->settings) {
        JsonObject item;
        item.insert("where_list", where_list_json(setting.where_list));
        item.insert("setting", JsonValue::boolean(setting.setting));
        settings.push_back(JsonValue::object(std::move(item)));
      }
      JsonObject overrides;
      overrides.insert("settings", JsonValue::array(std::move(settings)));
      overrides.insert("column_setting", JsonValue::boolean(inventory->overrides->column_setting));
      entry.insert("overrides", JsonValue::object(std::move(overrides)));
    }
  }
}

}  // namespace

// Needs an entry in set.paths for each record that is not refused, because both are read with the
// same index.
std::string verification_set_json(const VerificationSet& set) {
  std::string out = "{\"records\": [";
  for (std::size_t index = 0; index < set.records.size(); ++index) {
    const VerificationRecord& record = set.records[index];
    if (index > 0) out += ", ";
    // A refusal belongs to the last record: with three records, the first two print normally and
    // the one at index 2 becomes the "refused" object. The separator is already written at this
    // point, so skipping the rest keeps the list well formed.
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
    // The id appears only when set and the warning flag only when true, so a missing key means no
    // id or no warning.
    if (record.id) entry.insert("id", JsonValue::string(*record.id));
    if (record.warning) entry.insert("warning", JsonValue::boolean(true));
    add_submission_fields(record.kind, set.paths[index].has_value(), entry);
    out += to_compact_json(JsonValue::object(std::move(entry)));
  }
  out += "], \"warnings\": " + to_compact_json(text_array(set.warnings)) + "}";
  return out;
}

std::string spec_error_text(const SpecError& error) {
  // A missing actual value or path prints as "-", which keeps four fields in the text, as in
  // "Limit(depth, 10, -, -)".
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
  // An alternative without a branch above ends here, so a newly added error prints as "Generic"
  // until it gets its own text.
  return "Generic";
}

// Each summary ends with a newline, and no findings give an empty text, so the result can be
// appended to the report as it is.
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
  const std::vector<ColumnListEntry> columns = declared_column_list(specification);
  // The names follow the order of the column list, which also labels the sets further down.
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
  auto sets = check_mandatory_designations(specification, context, findings);
  if (!sets) {
    out += "columns: " + spec_error_text(sets.error()) + '\n';
  } else {
    for (std::size_t index = 0; index < sets->size(); ++index) {
      // Sets are matched to columns by position alone, so this relies on the check returning them
      // in column order and no more of them than there are columns.
      out += columns[index].name + ": " + verification_set_json((*sets)[index]) + '\n';
    }
  }
  // Stands outside both branches, so findings collected before the designation pass failed are
  // still printed after its error.
  out += findings_json(findings);
  return out;
}

}  // namespace quelt::testing
