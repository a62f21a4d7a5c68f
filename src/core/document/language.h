// The header every document opens with: the language key "quelt" holding
// the language version as text ("1.0"), and "type" naming the kind of
// document. This module checks it against the class the caller expects and
// the versions the engine reads, and answers the small header questions of
// the linter and the readers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/document/document_class.h"
#include "core/json/json_value.h"

namespace quelt {

class Document;

// The newest minor version this engine reads: only "1.0".
inline constexpr std::uint32_t kLanguageMinorVersion = 0;

struct HeaderAccepted {
  std::uint32_t minor = 0;
  DocumentClass document_class = DocumentClass::Root;
};
// The root or a header key is missing or of the wrong kind.
struct HeaderInvalid {
  Diagnostic diagnostic;
};
// The document still declares "schema_version".
struct LegacySchemaVersion {
  std::vector<std::string> language_versions;
};
struct UnsupportedVersion {
  std::string version;
  std::vector<std::string> language_versions;
};
struct WrongType {
  DocumentClass expected = DocumentClass::Root;
  std::string type;
};
using HeaderCheck =
    std::variant<HeaderAccepted, HeaderInvalid, LegacySchemaVersion, UnsupportedVersion, WrongType>;

// Checks the header; the first failing step decides. With no supported minor
// no version is read.
HeaderCheck check_document_header(const Document& document,
                                  std::optional<std::uint32_t> supported_minor,
                                  DocumentClass expected);

// The diagnostic of a failed check (an Accepted check is an internal error).
Diagnostic header_failure_diagnostic(const HeaderCheck& check);

// The text value of a root key, with its node index.
struct RequiredText {
  std::uint64_t node = 0;
  std::string_view text;
};
// SchemaMissingRequiredField when the key is absent, SchemaInvalidFieldType
// (with `expected_kind`) when its value is not text.
std::expected<RequiredText, Diagnostic> read_required_text_key(const Document& document,
                                                               std::string_view key,
                                                               std::string_view expected_kind,
                                                               std::string_view class_name);

// "1.0" gives 0; otherwise "1." and digits without a leading zero that fit
// in 32 bits.
std::optional<std::uint32_t> parse_language_minor_version(std::string_view text);

// "1.0", "1.1", ... up to "1.<minor>"; empty with no supported minor.
std::vector<std::string> collect_language_version_texts(std::optional<std::uint32_t> minor);

// HeaderLanguageVersion at "schema_version", reported as version "0.5".
Diagnostic schema_version_diagnostic(std::optional<std::uint32_t> supported_minor);

// The root is a non-empty mapping with the key "quelt" and no key
// "schema_version".
bool declares_language_without_schema_version(const Document& document);

// Context builders shared by the header check and the inheritance refusals.
// Sets "version" and "language_versions" (in list order).
void language_version_context(JsonObject& context, std::string_view version,
                              std::span<const std::string> language_versions);

// Sets "type" (the declared text) and "expected" (the class's type word).
void file_type_context(JsonObject& context, std::string_view type, DocumentClass expected);

}  // namespace quelt
