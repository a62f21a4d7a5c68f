// A dictionary resource: the path text of a `mapping` operation's `dict`
// argument, which names a YAML file holding the dictionary.
#pragma once

#include <cstdint>
#include <string>

namespace quelt {

struct DictionaryResource {
  // The resource path, ending in ".dict" (columns.AGE.derivation.mapping.dict).
  std::string path;
  // The file path as written.
  std::string text;
  // The `dict` value's text node in the specification.
  std::uint64_t node = 0;
  friend bool operator==(const DictionaryResource&, const DictionaryResource&) = default;
};

}  // namespace quelt
