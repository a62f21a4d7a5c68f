/*
 * Checks the header of a document and turns failures into diagnostics. check_document_header runs
 * its steps in a fixed order and returns the first failure as a variant alternative, so a caller
 * can act on the sort of failure before header_failure_diagnostic makes it a diagnostic. Both
 * version failures go through language_version_diagnostic, which fills the context with the
 * version found and the versions that can be read.
 */
#include "core/document/language.h"

#include <string>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/document/document.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

// The kind is tested first because text_value is an internal error on a node of another kind.
bool is_text_key(const Document& document, const MappingEntry& entry, std::string_view key) {
  const DocumentNode& node = document.node(entry.key);
  return node.kind() == DocumentNodeKind::Text && node.text_value() == key;
}

// `expected` is free text: the root check passes a class name, the key checks a kind such as
// "str".
Diagnostic invalid_field_type(std::string_view path, std::string_view expected,
                              DocumentNodeKind actual) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::SchemaInvalidFieldType, path);
  diagnostic.with("expected", json_string_value(expected));
  diagnostic.with("actual", json_string_value(document_node_kind_name(actual)));
  return diagnostic;
}

Diagnostic language_version_diagnostic(std::string_view path, std::string_view version,
                                       const std::vector<std::string>& versions) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::HeaderLanguageVersion, path);
  language_version_context(diagnostic.context, version, versions);
  return diagnostic;
}

}  // namespace

HeaderCheck check_document_header(const Document& document,
                                  std::optional<std::uint32_t> supported_minor,
                                  DocumentClass expected) {
  const DocumentNode& root = document.root_node();
  // An empty mapping fails like a root of another kind, and the diagnostic then gives "mapping" as
  // the actual kind.
  if (root.kind() != DocumentNodeKind::Mapping || root.entries().empty()) {
    return HeaderInvalid{invalid_field_type("$", document_class_name(expected), root.kind())};
  }
  // This scan comes before the language key is read, so a document with both keys is answered as
  // legacy. Only the key counts; its value is not looked at.
  for (const MappingEntry& entry : root.entries()) {
    if (is_text_key(document, entry, "schema_version")) {
      return LegacySchemaVersion{collect_language_version_texts(supported_minor)};
    }
  }
  const std::string_view class_name = document_class_name(expected);
  auto language = read_required_text_key(document, "quelt", "language_version", class_name);
  if (!language) return HeaderInvalid{std::move(language).error()};
  const auto minor = parse_language_minor_version(language->text);
  // Text that does not parse and a version that is too new get the same answer. With supported
  // minor 0, "1.0" passes and "1.1" is refused; with none, "1.0" is refused too and the version
  // list is empty.
  if (!minor || !supported_minor || *minor > *supported_minor) {
    // The text is copied because the view borrows from the document, which the result may outlive.
    return UnsupportedVersion{std::string(language->text),
                              collect_language_version_texts(supported_minor)};
  }
  auto type = read_required_text_key(document, "type", "str", class_name);
  if (!type) return HeaderInvalid{std::move(type).error()};
  const auto declared = document_class_from_type_word(type->text);
  // An unknown type word and the word of another class both end here, with the declared text kept
  // for the message.
  if (!declared || *declared != expected) return WrongType{expected, std::string(type->text)};
  return HeaderAccepted{*minor, expected};
}

Diagnostic header_failure_diagnostic(const HeaderCheck& check) {
  if (const auto* invalid = std::get_if<HeaderInvalid>(&check)) return invalid->diagnostic;
  if (const auto* legacy = std::get_if<LegacySchemaVersion>(&check)) {
    // The version is a fixed text, not the value that the document declares.
    return language_version_diagnostic("schema_version", "0.5", legacy->language_versions);
  }
  if (const auto* unsupported = std::get_if<UnsupportedVersion>(&check)) {
    return language_version_diagnostic("quelt", unsupported->version,
                                       unsupported->language_versions);
  }
  if (const auto* wrong = std::get_if<WrongType>(&check)) {
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::HeaderFileType, "type");
    file_type_context(diagnostic.context, wrong->type, wrong->expected);
    return diagnostic;
  }
  internal_error("a header failure is not an accepted header");
}

// The returned text is a view into the document's node, so it must not be used after the document
// is gone.
std::expected<RequiredText, Diagnostic> read_required_text_key(const Document& document,
                                                               std::string_view key,
                                                               std::string_view expected_kind,
                                                               std::string_view class_name) {
  const auto value = find_text_key(document, document.root_node(), key);
  if (!value) {
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::SchemaMissingRequiredField, key);
    diagnostic.with("field", json_string_value(key));
    diagnostic.with("class", json_string_value(class_name));
    return std::unexpected(std::move(diagnostic));
  }
  const DocumentNode& node = document.node(*value);
  if (node.kind() != DocumentNodeKind::Text) {
    return std::unexpected(invalid_field_type(key, expected_kind, node.kind()));
  }
  return RequiredText{*value, node.text_value()};
}

std::optional<std::uint32_t> parse_language_minor_version(std::string_view text) {
  if (text.size() < 2 || !text.starts_with("1.")) return std::nullopt;
  const std::string_view digits = text.substr(2);
  // A lone zero is accepted here because the next test refuses a leading zero, which rules out
  // "1.00" and "1.01". The bare "1." leaves no digits and is refused there as well.
  if (digits == "0") return 0;
  if (digits.empty() || digits.front() < '1' || digits.front() > '9') return std::nullopt;
  std::uint32_t minor = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Both steps can overflow: "1.4294967295" is accepted, while for "1.4294967296" the last
    // addition, 4294967290 + 6, no longer fits and the text is refused.
    if (__builtin_mul_overflow(minor, 10u, &minor) ||
        __builtin_add_overflow(minor, static_cast<std::uint32_t>(c - '0'), &minor)) {
      return std::nullopt;
    }
  }
  return minor;
}

std::vector<std::string> collect_language_version_texts(std::optional<std::uint32_t> minor) {
  std::vector<std::string> texts;
  if (!minor) return texts;
  // The counter is wider than the minor version so that the loop also ends when the minor is the
  // largest 32-bit value. Minor 2 gives "1.0", "1.1" and "1.2".
  for (std::uint64_t n = 0; n <= *minor; ++n) texts.push_back("1." + std::to_string(n));
  return texts;
}

Diagnostic schema_version_diagnostic(std::optional<std::uint32_t> supported_minor) {
  return language_version_diagnostic("schema_version", "0.5",
                                     collect_language_version_texts(supported_minor));
}

// Tests only that the keys are present: the value of "quelt" may be of any kind or an unsupported
// version.
bool declares_language_without_schema_version(const Document& document) {
  const DocumentNode& root = document.root_node();
  if (root.kind() != DocumentNodeKind::Mapping || root.entries().empty()) return false;
  return find_text_key(document, root, "quelt").has_value() &&
         !find_text_key(document, root, "schema_version").has_value();
}

// With no supported version the list is still set, as an empty array.
void language_version_context(JsonObject& context, std::string_view version,
                              std::span<const std::string> language_versions) {
  JsonArray versions;
  versions.reserve(language_versions.size());
  for (const std::string& text : language_versions) versions.push_back(json_string_value(text));
  context.insert("version", json_string_value(version));
  context.insert("language_versions", JsonValue::array(std::move(versions)));
}

void file_type_context(JsonObject& context, std::string_view type, DocumentClass expected) {
  context.insert("type", json_string_value(type));
  context.insert("expected", json_string_value(document_type_word(expected)));
}

}  // namespace quelt
