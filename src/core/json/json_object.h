// An object of the engine's JSON tree, declared without the values it
// holds: a holder of an object (a diagnostic's context) includes this header
// alone, and a file that reads or makes the values includes json_value.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

class JsonValue;
struct JsonEntry;

// Entries sorted strictly ascending by key bytes; keys unique.
class JsonObject {
 public:
  // Defined out of line, so that a holder of an object needs no more than
  // this header to make, copy and destroy one.
  JsonObject() noexcept;
  JsonObject(const JsonObject&);
  JsonObject(JsonObject&&) noexcept;
  JsonObject& operator=(const JsonObject&);
  JsonObject& operator=(JsonObject&&) noexcept;
  ~JsonObject();

  // Puts the entry in key order. An existing key keeps its position and key
  // text; its value is replaced and the previous value returned.
  std::optional<JsonValue> insert(std::string key, JsonValue value);
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  // The slot of the key, inserting Null at its ordered position when absent.
  JsonValue& entry_mut(std::string_view key);
  bool erase(std::string_view key);

  // Entry completion: the position of a key, or where it would be inserted.
  struct Slot {
    bool occupied;
    std::size_t position;
  };
  Slot locate(std::string_view key) const;
  // For a vacant slot, inserts (key, String(text)) at the remembered position;
  // for an occupied one, returns the existing value unchanged.
  JsonValue& insert_vacant(const Slot& slot, std::string key, std::string_view text);

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  const std::vector<JsonEntry>& entries() const noexcept { return entries_; }
  std::vector<JsonEntry>::const_iterator begin() const;
  std::vector<JsonEntry>::const_iterator end() const;

  friend bool operator==(const JsonObject&, const JsonObject&);

 private:
  std::vector<JsonEntry> entries_;
};

}  // namespace quelt
