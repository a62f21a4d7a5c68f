// The JSON lock of an R environment.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "adapters/json_wire/exact_json.h"
#include "adapters/project_source/environment_locks.h"
#include "adapters/project_source/lock_limits.h"
#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "adapters/yaml_decode/yaml_events.h"
#include "core/value/utf8_code_point.h"

namespace quelt {

namespace {

// The JSON lock as the restricted YAML reader takes it. Inside strings, every
// character beyond ASCII and every escaped surrogate pair becomes one \u or
// \U escape of its code point, so that the lock is held to the engine's YAML
// rules while its text may be any UTF-8. An escaped surrogate without its
// partner stays as written, for the reader to refuse. The rewriting keeps
// every line feed, so positions map back to the lock's own bytes.
class EscapedLockText {
 public:
  explicit EscapedLockText(std::string_view bytes) : bytes_(bytes) {
    text_.reserve(bytes.size());
    bool in_string = false;
    std::size_t index = 0;
    while (index < bytes.size()) {
      const char c = bytes[index];
      if (in_string && c == '\\') {
        if (auto pair = escaped_surrogate_pair(index)) {
          escape(index, index + 12, *pair);
          index += 12;
        } else {
          // The escaped character is copied as it is: the JSON reader has
          // accepted the text, so it is ASCII.
          const std::size_t end = std::min(index + 2, bytes.size());
          text_.append(bytes.substr(index, end - index));
          index = end;
        }
      } else if (in_string && static_cast<unsigned char>(c) > 0x7F) {
        std::size_t next = index;
        if (auto code_point = next_utf8_code_point(bytes, next)) {
          escape(index, next, *code_point);
          index = next;
        } else {
          // Not UTF-8: left for the reader to refuse.
          text_.push_back(c);
          ++index;
        }
      } else {
        if (c == '"') in_string = !in_string;
        text_.push_back(c);
        ++index;
      }
    }
  }

  const std::string& text() const { return text_; }

  // The failure with its position moved to the lock's own bytes.
  YamlDecodeFailure in_lock_bytes(YamlDecodeFailure failure) const {
    if (rewrites_.empty()) return failure;
    if (auto* syntax = std::get_if<YamlDecodeFailure::Syntax>(&failure.reason)) {
      syntax->position = position_of_offset(bytes_, lock_offset(syntax->position.offset));
    } else if (auto* non_ascii = std::get_if<YamlDecodeFailure::NonAscii>(&failure.reason)) {
      non_ascii->position = position_of_offset(bytes_, lock_offset(non_ascii->position.offset));
    }
    return failure;
  }

 private:
  // One stretch of the lock written as an escape: [lock_start, lock_end)
  // became [text_start, text_end).
  struct Rewrite {
    std::uint64_t lock_start = 0;
    std::uint64_t lock_end = 0;
    std::uint64_t text_start = 0;
    std::uint64_t text_end = 0;
  };

  std::optional<std::uint32_t> escaped_unit(std::size_t backslash) const {
    if (bytes_.size() - backslash < 6 || bytes_[backslash] != '\\' ||
        bytes_[backslash + 1] != 'u') {
      return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t digit = backslash + 2; digit < backslash + 6; ++digit) {
      const char c = bytes_[digit];
      std::uint32_t nibble = 0;
      if (c >= '0' && c <= '9') {
        nibble = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'A' && c <= 'F') {
        nibble = static_cast<std::uint32_t>(c - 'A' + 10);
      } else if (c >= 'a' && c <= 'f') {
        nibble = static_cast<std::uint32_t>(c - 'a' + 10);
      } else {
        return std::nullopt;
      }
      value = (value << 4) | nibble;
    }
    return value;
  }

  // The code point of a high surrogate escape followed at once by a low one.
  std::optional<std::uint32_t> escaped_surrogate_pair(std::size_t backslash) const {
    const auto high = escaped_unit(backslash);
    if (!high || *high < 0xD800 || *high > 0xDBFF) return std::nullopt;
    const auto low = escaped_unit(backslash + 6);
    if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
    return 0x10000 + ((*high - 0xD800) << 10) + (*low - 0xDC00);
  }

  void escape(std::size_t lock_start, std::size_t lock_end, std::uint32_t code_point) {
    const std::uint64_t text_start = text_.size();
    if (code_point <= 0xFFFF) {
      text_ += fmt::format("\\u{:04X}", code_point);
    } else {
      text_ += fmt::format("\\U{:08X}", code_point);
    }
    rewrites_.push_back(Rewrite{lock_start, lock_end, text_start, text_.size()});
  }

  // The lock offset of an offset into the rewritten text; an offset inside
  // an escape names the character it stands for.
  std::uint64_t lock_offset(std::uint64_t text_offset) const {
    auto after = std::upper_bound(
        rewrites_.begin(), rewrites_.end(), text_offset,
        [](std::uint64_t offset, const Rewrite& rewrite) { return offset < rewrite.text_start; });
    if (after == rewrites_.begin()) return text_offset;
    const Rewrite& rewrite = *std::prev(after);
    if (text_offset < rewrite.text_end) return rewrite.lock_start;
    return rewrite.lock_end + (text_offset - rewrite.text_end);
  }

  std::string_view bytes_;
  std::string text_;
  std::vector<Rewrite> rewrites_;  // in text order
};

// The lock decoded as a YAML document, for the engine's rules alone: one
// document, no repeated key, nesting of at most 64 levels.
std::optional<YamlDecodeFailure> check_yaml_rules(std::string_view bytes) {
  const EscapedLockText escaped(bytes);
  // The bytes are within the document budget; their escapes may make the
  // text longer than it.
  const std::uint64_t limit = std::max<std::uint64_t>(kSpecBytesLimit, escaped.text().size());
  auto decoded = decode_yaml_document(escaped.text(), limit);
  if (decoded) return std::nullopt;
  return escaped.in_lock_bytes(std::move(decoded.error()));
}

std::unexpected<LockFileError> field_failure(std::string_view word) {
  return std::unexpected(LockFileError{LockFieldFailure{word}});
}

// The text of a usable value: a non-empty string without a NUL character.
std::optional<std::string_view> usable_text(const JsonValue* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string& text = value->as_string();
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

}  // namespace

std::expected<RPackageLock, LockFileError> read_r_package_lock(std::string_view bytes) {
  if (auto limit = lock_byte_limit(bytes)) return std::unexpected(LockFileError{*limit});
  auto json = parse_exact_json_bytes(bytes);
  if (!json) return std::unexpected(LockFileError{LockJsonFailure{json_error_text(json.error())}});
  if (auto yaml = check_yaml_rules(bytes)) return std::unexpected(LockFileError{std::move(*yaml)});

  const JsonValue* r = json->is_object() ? json->as_object().find("R") : nullptr;
  if (r == nullptr || !r->is_object()) return field_failure("R");
  auto r_version = usable_text(r->as_object().find("Version"));
  if (!r_version) return field_failure("R.Version");

  const JsonValue* packages = json->as_object().find("Packages");
  if (packages == nullptr || !packages->is_object()) return field_failure("Packages");

  RPackageLock lock;
  lock.r_version = std::string(*r_version);
  for (const JsonEntry& entry : packages->as_object()) {
    if (entry.key.empty() || entry.key.find('\0') != std::string::npos) {
      return field_failure("package name");
    }
    if (!entry.value.is_object()) return field_failure("package record");
    const JsonObject& record = entry.value.as_object();
    if (const JsonValue* package = record.find("Package")) {
      auto name = usable_text(package);
      if (!name) return field_failure("Package");
      if (*name != entry.key) return field_failure("Package identity");
    }
    auto version = usable_text(record.find("Version"));
    if (!version) return field_failure("Version");
    lock.packages.emplace(entry.key, std::string(*version));
  }
  return lock;
}

}  // namespace quelt
