// The value tree the facade hands to the host: numbers already typed (a
// 64-bit integer, a finite double, or the decimal text of a number that is
// neither), texts, lists and maps ordered by key bytes.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quelt {

class JsonObject;
class JsonValue;
class HostValue;
struct HostMapEntry;

namespace host_value {
struct Null {
  friend bool operator==(const Null&, const Null&) = default;
};
// A JSON number that is neither a 64-bit integer nor a finite double, as its
// decimal text.
struct Wide {
  std::string text;
  friend bool operator==(const Wide&, const Wide&) = default;
};
}  // namespace host_value

using HostList = std::vector<HostValue>;
// Keys unique, ascending by bytes.
using HostMap = std::vector<HostMapEntry>;

// The special members live in the .cc, so that an includer that copies a
// value does not instantiate them over every alternative.
class HostValue {
 public:
  // Alternatives in the order Null, Bool, Int, Wide, Float, Text, List, Map.
  using Storage = std::variant<host_value::Null, bool, std::int64_t, host_value::Wide, double,
                               std::string, HostList, HostMap>;

  HostValue() noexcept;  // Null
  explicit HostValue(Storage storage);
  HostValue(const HostValue&);
  HostValue(HostValue&&) noexcept;
  HostValue& operator=(const HostValue&);
  HostValue& operator=(HostValue&&) noexcept;
  ~HostValue();

  const Storage& storage() const noexcept { return storage_; }

  friend bool operator==(const HostValue&, const HostValue&);

 private:
  Storage storage_;
};

struct HostMapEntry {
  std::string key;
  HostValue value;
  friend bool operator==(const HostMapEntry&, const HostMapEntry&) = default;
};

// A new tree for the JSON value; integers that fit 64 bits become Int, other
// numbers with a fraction or exponent a finite Float, anything else Wide.
HostValue host_value_from_json(const JsonValue& value);
// The Map of an object's entries.
HostValue host_value_from_json_object(const JsonObject& object);

}  // namespace quelt
