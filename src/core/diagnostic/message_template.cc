/*
 * Renders a diagnostic as a message by filling a brace template with its first spec path and its
 * context entries. The template is the specific one for the diagnostic if there is one, else the
 * table's entry for its condition, else the condition name itself. A reason phrase, or failing
 * that a cause from the context, follows in parentheses. Quoted values are cut to a size limit.
 * Strict rendering reports a placeholder without a value as an error; otherwise "null" stands in
 * its place.
 */
#include "core/diagnostic/message_template.h"

#include <span>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_table.h"
#include "core/diagnostic/excerpt_text.h"
#include "core/diagnostic/reason_phrase.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt {

std::optional<std::string_view> lookup_message_template(std::string_view condition) {
  std::size_t lo = 0;
  std::size_t hi = kMessageTemplateCount;
  // Entries before `lo` sort below the condition and entries from `hi` on do not, so the loop ends
  // at the first entry that is not smaller. This relies on the table being sorted by condition in
  // byte order; an entry out of order could be missed.
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (std::string_view(kMessageTemplates[mid].condition) < condition) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // `lo` equals the count when the condition sorts after every entry, so the range is tested
  // before the entry is read.
  if (lo < kMessageTemplateCount && kMessageTemplates[lo].condition == condition) {
    return std::string_view(kMessageTemplates[lo].message);
  }
  return std::nullopt;
}

std::string_view kind_message_template(DiagnosticKind kind) {
  std::string_view condition = describe_diagnostic_kind(kind).condition;
  return lookup_message_template(condition).value_or(condition);
}

void render_placeholder_value(const JsonValue& value, std::string& out) {
  switch (value.kind()) {
    case JsonKind::String:
      out += value.as_string();
      return;
    case JsonKind::Array: {
      bool first = true;
      for (const JsonValue& element : value.as_array()) {
        if (!first) out += ", ";
        first = false;
        // Only the outer array is written as a plain list; nested arrays and objects keep their
        // JSON form, so their items cannot be mistaken for items of the outer one. Strings
        // directly in the list appear without quotes.
        if (element.is_array() || element.is_object()) {
          write_compact_json(element, out);
        } else {
          render_placeholder_value(element, out);
        }
      }
      return;
    }
    default:
      write_compact_json(value, out);
      return;
  }
}

namespace {

// The context entries that say why, for the kinds whose template names only
// what failed: a refusal names its code, a publication failure its path and
// a SAS name its pattern, while the reader acts on the cause (a read-only
// file system, a full disk, a locked folder, a missing folder, a lower-case
// letter).
std::span<const std::string_view> cause_keys(DiagnosticKind kind) {
  static constexpr std::string_view kReasonThenCause[] = {"reason", "cause"};
  static constexpr std::string_view kCause[] = {"cause"};
  // The order of the keys is their priority, as append_cause stops at the first usable one. Kinds
  // not listed get no keys and so no addition.
  switch (kind) {
    case DiagnosticKind::ApplicationRejected:
      return kReasonThenCause;
    case DiagnosticKind::OutputPublicationFailed:
    case DiagnosticKind::SubmissionSasName:
      return kCause;
    default:
      return {};
  }
}

void append_cause(const Diagnostic& diagnostic, std::string& message) {
  for (const std::string_view key : cause_keys(diagnostic.code)) {
    const JsonValue* value = diagnostic.context.find(key);
    // An entry that is missing, empty or not a string is passed over, so an empty "reason" still
    // lets "cause" be shown.
    if (value == nullptr || value->kind() != JsonKind::String || value->as_string().empty()) {
      continue;
    }
    message += " (";
    append_excerpt(message, value->as_string());
    message += ')';
    return;
  }
}

// Every item is named whole (a list of paths is never cut inside a path),
// up to the list's budget; the items past it are counted.
void append_list_excerpt(std::string& out, const JsonArray& items) {
  const std::size_t start = out.size();
  for (std::size_t index = 0; index < items.size(); ++index) {
    std::string item;
    render_placeholder_value(items[index], item);
    std::string quoted = excerpt_text(item);
    // The first item is written whatever its size, and the 2 stands for the ", " before a later
    // one. With 300 items of 256 bytes, 254 fit in 65530 bytes; the next would pass 65536, so "
    // ... (46 more)" follows. That note itself is not counted in the budget.
    if (index > 0 && out.size() - start + quoted.size() + 2 > kExcerptListBytes) {
      out += " ... (" + std::to_string(items.size() - index) + " more)";
      return;
    }
    if (index > 0) out += ", ";
    out += quoted;
  }
}

}  // namespace

std::expected<std::string, MessageRenderError> render_diagnostic_message(
    const Diagnostic& diagnostic, bool strict) {
  std::string_view condition = diagnostic_condition(diagnostic);
  const std::string_view message_template = specific_message_template(diagnostic).value_or(
      lookup_message_template(condition).value_or(condition));
  auto message = render_message_template(message_template, diagnostic, strict);
  if (!message) return message;
  // A reason phrase takes the place of the cause, so a message never ends with both.
  if (const std::optional<std::string_view> phrase = reason_phrase_template(diagnostic)) {
    auto reason = render_message_template(*phrase, diagnostic, strict);
    if (!reason) return reason;
    *message += " (" + *reason + ')';
    return message;
  }
  append_cause(diagnostic, *message);
  return message;
}

std::expected<std::string, MessageRenderError> render_message_template(std::string_view tmpl,
                                                                       const Diagnostic& diagnostic,
                                                                       bool strict) {
  std::string out;
  out.reserve(tmpl.size() + 32);
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    std::size_t brace = tmpl.find_first_of("{}", pos);
    if (brace == std::string_view::npos) {
      out.append(tmpl.substr(pos));
      break;
    }
    out.append(tmpl.substr(pos, brace - pos));
    char c = tmpl[brace];
    // A doubled brace stands for one literal brace: "{{x}}" gives "{x}" and looks nothing up.
    if (brace + 1 < tmpl.size() && tmpl[brace + 1] == c) {
      out.push_back(c);
      pos = brace + 2;
      continue;
    }
    // A single closing brace with no placeholder open is kept as text, as is an opening brace that
    // is never closed, below.
    if (c == '}') {
      out.push_back('}');
      pos = brace + 1;
      continue;
    }
    std::size_t close = tmpl.find('}', brace + 1);
    if (close == std::string_view::npos) {
      out.push_back('{');
      pos = brace + 1;
      continue;
    }
    // The name runs to the first closing brace and is used exactly as written, blanks included.
    std::string_view name = tmpl.substr(brace + 1, close - brace - 1);
    bool resolved = false;
    // A value may be an argument or a text read from a file of any size: the
    // message quotes only its beginning.
    if (name == "spec_path") {
      // "spec_path" is reserved for the first path: a context entry with that key is not
      // consulted, even when there are no paths.
      if (!diagnostic.spec_paths.empty()) {
        append_excerpt(out, diagnostic.spec_paths.front());
        resolved = true;
      }
    } else if (const JsonValue* value = diagnostic.context.find(name)) {
      if (value->kind() == JsonKind::String) {
        append_excerpt(out, value->as_string());
      } else if (value->kind() == JsonKind::Array) {
        append_list_excerpt(out, value->as_array());
      } else {
        std::string rendered;
        render_placeholder_value(*value, rendered);
        append_excerpt(out, rendered);
      }
      resolved = true;
    }
    // A context entry that holds JSON null counts as resolved, so it passes strict rendering; only
    // an absent entry or path ends up here.
    if (!resolved) {
      if (strict) {
        return std::unexpected(
            MessageRenderError{std::string(name), std::string(diagnostic_condition(diagnostic))});
      }
      out += "null";
    }
    // Scanning goes on in the template, never in the inserted text, so braces inside a value are
    // not taken for placeholders.
    pos = close + 1;
  }
  return out;
}

std::string diagnostic_message(const Diagnostic& diagnostic) {
  auto rendered = render_diagnostic_message(diagnostic, /*strict=*/false);
  // Rendering fails only when strict, so the empty string merely completes the expression.
  return rendered ? std::move(*rendered) : std::string();
}

std::size_t message_template_count() { return kMessageTemplateCount; }

std::string_view message_template_condition(std::size_t index) {
  QUELT_CHECK_LT(index, kMessageTemplateCount, "message template index");
  return kMessageTemplates[index].condition;
}

}  // namespace quelt
