/*
 * Turns binder findings into text that table tests can compare, in a full and a short form. The
 * full form first looks for a carried diagnostic and prints it as JSON behind the alternative's
 * name; a finding without a match there falls back on its record text. The short form visits the
 * variant and builds one line from a few fields. Both list functions apply the single-finding
 * function in input order, so entry i of the result belongs to finding i.
 */
#include "support/finding_details.h"

#include "core/diagnostic/catalogue.h"
#include "core/json/json_value.h"
#include "core/specification/finding_cause.h"

namespace quelt::testing {

namespace {

// Yields a pointer into `finding`, which must outlive its use. `name` is written only on a match;
// on null it is left as the caller passed it.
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
  // Source and Lookup hold the diagnostic one level deeper, inside their own finding record.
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
    // The whole context goes in, so a change to any of its entries changes the expected text.
    summary.insert("context", JsonValue::object(diagnostic->context));
    return name + " " + to_compact_json(JsonValue::object(std::move(summary)));
  }
  // `name` is still empty here and is not needed, since the record text starts with the
  // alternative's name itself.
  return record_text(finding);
}

std::vector<std::string> finding_details(std::span<const FindingCause> findings) {
  std::vector<std::string> summaries;
  for (const FindingCause& finding : findings) summaries.push_back(finding_detail(finding));
  return summaries;
}

namespace {

// There is one overload per alternative and no catch-all, so an alternative added to the variant
// stops the visit from compiling until it gets a line here.
struct FindingSummaryVisitor {
  std::string operator()(const finding_cause::Odm& f) const { return diag("Odm", f.diagnostic); }
  std::string operator()(const finding_cause::AggregateDiagnostic& f) const {
    return diag("AggregateDiagnostic", f.diagnostic);
  }
  std::string operator()(const finding_cause::Scalar& f) const {
    return diag("Scalar", f.diagnostic);
  }
  std::string operator()(const finding_cause::Predicate& f) const {
    return diag("Predicate", f.diagnostic);
  }
  std::string operator()(const finding_cause::ProjectFunction& f) const {
    return "ProjectFunction " + f.finding.function + " at " + f.finding.path;
  }
  std::string operator()(const finding_cause::Source& f) const {
    return diag("Source", f.finding.diagnostic);
  }
  std::string operator()(const finding_cause::Window&) const { return "Window"; }
  std::string operator()(const finding_cause::Lookup& f) const {
    return diag("Lookup", f.finding.diagnostic);
  }
  std::string operator()(const finding_cause::RowFilterPhase& f) const {
    return "RowFilterPhase " + f.identifier + " at " + f.path;
  }
  std::string operator()(const finding_cause::QualifiedReference& f) const {
    return "QualifiedReference " + f.name + " at " + f.path;
  }
  std::string operator()(const finding_cause::Aggregate& f) const {
    return "Aggregate at " + f.path;
  }
  std::string operator()(const finding_cause::AggregateScope& f) const {
    return "AggregateScope at " + f.path;
  }
  std::string operator()(const finding_cause::AggregateGroupScope& f) const {
    return "AggregateGroupScope at " + f.path;
  }
  std::string operator()(const finding_cause::QualifiedNumericReference& f) const {
    return "QualifiedNumericReference " + f.identifier + " at " + f.path;
  }
  std::string operator()(const finding_cause::Numeric& f) const { return "Numeric at " + f.path; }
  std::string operator()(const finding_cause::UnknownReference& f) const {
    return "UnknownReference " + f.name + " at " + f.path;
  }
  std::string operator()(const finding_cause::OutputReference& f) const {
    return "OutputReference " + f.name + " at " + f.path;
  }
  std::string operator()(const finding_cause::Dependencies&) const { return "Dependencies"; }
  // Recurses into the withheld finding, so an UnknownReference of AGE at p reads
  // "Withheld(UnknownReference AGE at p)", and nested ones nest their brackets. `cause` is
  // dereferenced unchecked and must not be null.
  std::string operator()(const finding_cause::Withheld& f) const {
    return "Withheld(" + finding_summary(*f.cause) + ")";
  }

  // Builds variant, kind, identifier and path, as in "Scalar <kind> AGE at columns.X.derivation".
  // An identifier that is absent or not a string drops out with its leading space, and an empty
  // path list drops the " at ". Only the first path is shown, so diagnostics that differ in later
  // paths alone give the same text; the full form tells them apart.
  static std::string diag(std::string_view variant, const Diagnostic& diagnostic) {
    std::string text(variant);
    text += " ";
    text += diagnostic_kind_name(diagnostic.code);
    const JsonValue* identifier = diagnostic.context.find("identifier");
    if (identifier != nullptr && identifier->is_string()) text += " " + identifier->as_string();
    if (!diagnostic.spec_paths.empty()) text += " at " + diagnostic.spec_paths.front();
    return text;
  }
};

}  // namespace

std::string finding_summary(const FindingCause& finding) {
  // The cast hands std::visit the underlying variant rather than the FindingCause type around it.
  return std::visit(FindingSummaryVisitor{}, static_cast<const FindingCause::variant&>(finding));
}

std::vector<std::string> finding_summaries(const std::vector<FindingCause>& findings) {
  std::vector<std::string> summaries;
  for (const FindingCause& finding : findings) summaries.push_back(finding_summary(finding));
  return summaries;
}

}  // namespace quelt::testing
