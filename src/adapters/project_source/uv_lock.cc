// Telling the lock formats apart, and the TOML lock of a Python environment.
#include <toml++/toml.h>

#include "adapters/project_source/environment_locks.h"
#include "adapters/project_source/lock_limits.h"
#include "core/result.h"
#include "core/value/utf8_code_point.h"

namespace quelt {

namespace {

std::unexpected<LockFileError> uv_field_failure(std::string_view word) {
  return std::unexpected(LockFileError{LockFieldFailure{word}});
}

bool is_lock_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A null node, which is what a lookup of an absent key gives, counts as unusable like a
// non-string, an empty string or one holding a NUL, so a caller can pass a lookup's result
// straight in.
bool usable_toml_text(const toml::node* node) {
  const auto* text = node == nullptr ? nullptr : node->as_string();
  if (text == nullptr) return false;
  const std::string& value = text->get();
  return !value.empty() && value.find('\0') == std::string::npos;
}

// The TOML reader reports a malformed document by throwing; the failure is
// turned into a value here and goes no further.
std::optional<toml::table> parse_toml(std::string_view bytes) {
  try {
    return toml::parse(bytes);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

std::expected<LockKind, LockFileError> read_uv_lock(std::string_view bytes) {
  // Checked ahead of the parse, so that bad encoding is reported under its own word and not as a
  // TOML failure.
  if (first_non_utf8_byte(bytes)) return uv_field_failure("lock UTF-8");
  std::optional<toml::table> table = parse_toml(bytes);
  if (!table) return uv_field_failure("uv TOML");

  // The typed lookup gives null for a missing key and for another type alike, so version = "1" is
  // refused just as version = 2 is.
  const auto* version = table->get_as<std::int64_t>("version");
  if (version == nullptr || version->get() != 1) return uv_field_failure("uv version");

  const auto* packages = table->get_as<toml::array>("package");
  if (packages == nullptr) return uv_field_failure("uv package array");
  for (const toml::node& element : *packages) {
    const auto* package = element.as_table();
    if (package == nullptr) return uv_field_failure("uv package record");
    if (!usable_toml_text(package->get("name"))) return uv_field_failure("uv package identity");
    // A package may leave out its version, but one that is present must be usable text; the name
    // is required.
    const toml::node* package_version = package->get("version");
    if (package_version != nullptr && !usable_toml_text(package_version)) {
      return uv_field_failure("uv package identity");
    }
  }
  return LockKind::Uv;
}

}  // namespace

std::string_view lock_kind_name(LockKind kind) { return kind == LockKind::Uv ? "uv" : "renv"; }

std::expected<LockKind, LockFileError> read_lock_kind(std::string_view bytes) {
  if (auto limit = lock_byte_limit(bytes)) return std::unexpected(LockFileError{*limit});
  // A TOML document cannot begin with a brace, so the first character that is not blank decides
  // the format: "\n {" goes to the R lock reader. Empty input goes on to the TOML reader, which
  // refuses it for want of a version.
  std::size_t first = 0;
  while (first < bytes.size() && is_lock_blank(bytes[first])) ++first;
  if (first < bytes.size() && bytes[first] == '{') {
    QUELT_RETURN_IF_ERROR(read_r_package_lock(bytes));
    return LockKind::Renv;
  }
  return read_uv_lock(bytes);
}

}  // namespace quelt
