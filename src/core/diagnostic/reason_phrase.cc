#include "core/diagnostic/reason_phrase.h"

namespace quelt {
namespace {

struct ReasonPhrase {
  DiagnosticKind kind;
  std::string_view reason;
  std::string_view phrase;
};

// By kind, then by the context's "reason".
constexpr ReasonPhrase kReasonPhrases[] = {
    {DiagnosticKind::SubmissionCoreMandatory, "core_missing",
     "its submission section declares no core"},
    {DiagnosticKind::SubmissionCoreMandatory, "mandatory_missing",
     "its submission section declares no mandatory, which the {model} model requires"},
    {DiagnosticKind::SubmissionCoreMandatory, "core_not_admitted",
     "the {model} model does not admit core {core}"},
    {DiagnosticKind::SubmissionCoreMandatory, "required_not_mandatory",
     "a Req variable of the {model} model cannot be declared mandatory: false"},
    {DiagnosticKind::SubmissionOriginRefuted, "row_derivations_disagree",
     "its derivations admit no origin type in common"},
    {DiagnosticKind::SubmissionOriginRefuted, "predecessor_source",
     "the derivation does not read {predecessor} from a declared input of that name"},
    {DiagnosticKind::SubmissionOriginRefuted, "predecessor_filter",
     "the origin describes {predecessor} with a where clause, but the derivation reads it "
     "without a filter"},
    {DiagnosticKind::SubmissionValueOriginRefuted, "predecessor_source",
     "its {derivation_kind} derivation does not read the predecessor from a declared input of "
     "that name"},
    {DiagnosticKind::SubmissionValueOriginRefuted, "predecessor_filter",
     "the origin describes its predecessor with a where clause, but the {derivation_kind} "
     "derivation reads it without a filter"},
    {DiagnosticKind::SubmissionOriginDescription, "predecessor_form",
     "its description is not of the form DATASET.COLUMN, optionally followed by a where clause"},
};

bool holds_text(const Diagnostic& diagnostic, std::string_view key) {
  const JsonValue* value = diagnostic.context.find(key);
  return value != nullptr && value->kind() == JsonKind::String;
}

}  // namespace

std::optional<std::string_view> specific_message_template(const Diagnostic& diagnostic) {
  if (diagnostic.code == DiagnosticKind::SubmissionOriginSource &&
      diagnostic.context.find("origin_source") == nullptr) {
    return "the {origin_type} origin of column {column} declares no source, which the {model} "
           "model does not admit";
  }
  return std::nullopt;
}

std::optional<std::string_view> reason_phrase_template(const Diagnostic& diagnostic) {
  if (holds_text(diagnostic, "reason")) {
    const std::string_view reason = diagnostic.context.find("reason")->as_string();
    for (const ReasonPhrase& entry : kReasonPhrases) {
      if (entry.kind == diagnostic.code && entry.reason == reason) return entry.phrase;
    }
    return std::nullopt;
  }
  // An origin type its derivations do not admit names the types they do.
  if (diagnostic.code == DiagnosticKind::SubmissionOriginRefuted &&
      holds_text(diagnostic, "origin_type") && diagnostic.context.find("admitted") != nullptr) {
    return "the derivation admits only the origin types {admitted}";
  }
  if (diagnostic.code == DiagnosticKind::SubmissionValueOriginRefuted &&
      holds_text(diagnostic, "derivation_kind")) {
    return "a {derivation_kind} derivation does not admit it";
  }
  return std::nullopt;
}

}  // namespace quelt
