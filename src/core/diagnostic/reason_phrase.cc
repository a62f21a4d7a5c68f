/*
 * Chooses wording for a diagnostic from its kind and context, as template text whose placeholders
 * are still in braces. One table, keyed by kind and reason word, serves two lookups:
 * specific_message_template gives an entry's whole message, reason_phrase_template its added
 * phrase. Each lookup also has conditions of its own for causes that the context shows through
 * keys other than "reason". No state is kept, and the returned views refer to string literals, so
 * they outlive the diagnostic.
 */
#include "core/diagnostic/reason_phrase.h"

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

// A cause the context names by its "reason": a message of its own where
// the condition's words would mislead (a field that is missing, not one
// that does not fit), else a phrase added to the condition's message.
struct ReasonText {
  DiagnosticKind kind;
  std::string_view reason;
  std::string_view message;
  std::string_view phrase;
};

// Each entry fills either message or phrase and leaves the other empty, which the lookups read as
// "none". A reason word may stand under several kinds, as "predecessor_source" does, so only kind
// and reason together identify an entry.
constexpr ReasonText kReasonTexts[] = {
    {DiagnosticKind::SubmissionCoreMandatory, "core_missing",
     "the submission section of column {column} declares no core designation", {}},
    {DiagnosticKind::SubmissionCoreMandatory, "mandatory_missing",
     "the submission section of column {column} declares no mandatory setting, which the {model} "
     "model requires",
     {}},
    {DiagnosticKind::SubmissionCoreMandatory, "core_not_admitted", {},
     "the {model} model does not admit core {core}"},
    {DiagnosticKind::SubmissionCoreMandatory, "required_not_mandatory", {},
     "a Req variable of the {model} model cannot be declared mandatory: false"},
    {DiagnosticKind::SubmissionOriginRefuted, "row_derivations_disagree", {},
     "its derivations admit no origin type in common"},
    {DiagnosticKind::SubmissionOriginRefuted, "predecessor_source", {},
     "the derivation does not read {predecessor} from a declared input of that name"},
    {DiagnosticKind::SubmissionOriginRefuted, "predecessor_filter", {},
     "the origin describes {predecessor} with a where clause, but the derivation reads it "
     "without a filter"},
    {DiagnosticKind::SubmissionValueOriginRefuted, "predecessor_source", {},
     "its {derivation_kind} derivation does not read the predecessor from a declared input of "
     "that name"},
    {DiagnosticKind::SubmissionValueOriginRefuted, "predecessor_filter", {},
     "the origin describes its predecessor with a where clause, but the {derivation_kind} "
     "derivation reads it without a filter"},
    {DiagnosticKind::SubmissionOriginDescription, "predecessor_form",
     "the Predecessor origin of column {column} has a description that is not of the form "
     "DATASET.COLUMN, optionally followed by a where clause",
     {}},
};

// An absent key and a value that is not a string both count as not held, so a true result is what
// allows as_string on the value.
bool holds_text(const Diagnostic& diagnostic, std::string_view key) {
  const JsonValue* value = diagnostic.context.find(key);
  return value != nullptr && value->kind() == JsonKind::String;
}

const ReasonText* reason_text(const Diagnostic& diagnostic) {
  if (!holds_text(diagnostic, "reason")) return nullptr;
  const std::string_view reason = diagnostic.context.find("reason")->as_string();
  for (const ReasonText& entry : kReasonTexts) {
    if (entry.kind == diagnostic.code && entry.reason == reason) return &entry;
  }
  return nullptr;
}

}  // namespace

// An origin without a source is recognised by an absent key, not by a reason, so it is tested
// before the table. When "origin_source" is present, whatever its value, the table decides.
std::optional<std::string_view> specific_message_template(const Diagnostic& diagnostic) {
  if (diagnostic.code == DiagnosticKind::SubmissionOriginSource &&
      diagnostic.context.find("origin_source") == nullptr) {
    return "the {origin_type} origin of column {column} declares no source, which the {model} "
           "model does not admit";
  }
  const ReasonText* text = reason_text(diagnostic);
  if (text == nullptr || text->message.empty()) return std::nullopt;
  return text->message;
}

std::optional<std::string_view> reason_phrase_template(const Diagnostic& diagnostic) {
  // A text reason settles the answer here: if it is unknown, or its entry has only a message,
  // there is no phrase and the fallbacks below are not tried. For "core_missing" the message
  // already states the cause, so nothing is added in parentheses. A reason that is not a string is
  // passed over, and the fallbacks do run.
  if (holds_text(diagnostic, "reason")) {
    const ReasonText* text = reason_text(diagnostic);
    if (text == nullptr || text->phrase.empty()) return std::nullopt;
    return text->phrase;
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
