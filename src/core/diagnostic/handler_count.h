// How often a run met each declared substitute or recovery outcome, and the
// JSON form in which reports carry those counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quelt {

class JsonValue;

// The outcome a handler answers, one byte.
enum class HandlerKind : std::uint8_t {
  Absent,
  Missing,
  Unmapped,
  Invalid,
  Unconvertible,
  MultipleMatches,
  NoMatch,
  Partial,
  CrossedBounds,
};

// "absent", "missing", …; MultipleMatches is the condition name of the
// DatasetMultipleMatches kind, taken from the catalogue.
std::string_view handler_kind_word(HandlerKind kind);

struct HandlerCount {
  std::string spec_path;
  HandlerKind handler{};
  std::uint64_t count = 0;
  friend bool operator==(const HandlerCount&, const HandlerCount&) = default;
};

// {"count": number, "handler": word, "spec_path": text}.
JsonValue handler_count_to_json(const HandlerCount& count);

}  // namespace quelt
