// The JSON lock of an R environment.
#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <set>

#include "adapters/json_wire/exact_json.h"
#include "adapters/project_source/environment_locks.h"
#include "adapters/project_source/lock_limits.h"

namespace quelt {

namespace {

namespace od = simdjson::ondemand;

// One walk over a text the exact JSON reader has accepted: the first value
// beyond the depth limit, else the duplicated key nearest the top (the first
// in the text among equally deep ones).
class DocumentRuleCheck {
 public:
  std::optional<LockDocumentRuleFailure> run(od::document& document) {
    if (!walk(document, 1)) return LockDocumentRuleFailure{depth_};
    if (duplicate_) return LockDocumentRuleFailure{LockDuplicateKey{*duplicate_}};
    return std::nullopt;
  }

 private:
  // False when a value beyond the limit was found; the exact reader has
  // already accepted the text, so the calls below do not fail on it.
  template <typename Node>
  bool walk(Node& node, std::uint64_t level) {
    // The nesting rule of the engine's YAML documents: the top value is
    // level 1 and nothing may lie deeper than 64 levels.
    if (level > kYamlDepthLimit) {
      depth_ = LimitExceeded{"yaml_depth", kYamlDepthLimit, level};
      return false;
    }
    od::json_type type;
    if (node.type().get(type) != simdjson::SUCCESS) return true;
    if (type == od::json_type::object) {
      od::object object;
      if (node.get_object().get(object) != simdjson::SUCCESS) return true;
      std::set<std::string, std::less<>> keys;
      for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key) != simdjson::SUCCESS) return true;
        if (!keys.emplace(key).second && (!duplicate_ || level < duplicate_level_)) {
          duplicate_ = std::string(key);
          duplicate_level_ = level;
        }
        od::value value;
        if (field.value().get(value) != simdjson::SUCCESS) return true;
        if (!walk(value, level + 1)) return false;
      }
    } else if (type == od::json_type::array) {
      od::array array;
      if (node.get_array().get(array) != simdjson::SUCCESS) return true;
      for (auto item : array) {
        od::value value;
        if (item.get(value) != simdjson::SUCCESS) return true;
        if (!walk(value, level + 1)) return false;
      }
    }
    return true;
  }

  LimitExceeded depth_;
  std::optional<std::string> duplicate_;
  std::uint64_t duplicate_level_ = 0;
};

std::optional<LockDocumentRuleFailure> check_document_rules(std::string_view bytes) {
  const simdjson::padded_string padded(bytes.data(), bytes.size());
  od::parser parser;
  od::document document;
  if (parser.iterate(padded).get(document) != simdjson::SUCCESS) return std::nullopt;
  return DocumentRuleCheck().run(document);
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
  if (auto rule = check_document_rules(bytes)) return std::unexpected(LockFileError{*rule});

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
