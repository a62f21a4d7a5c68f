// How often a run met each declared substitute or recovery outcome, and the
// JSON form in which reports carry those counts.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// One handler count object per count appended to `array`, in order; equal
// counts stay separate objects.
void write_handler_counts(std::span<const HandlerCount> counts, std::vector<JsonValue>& array);

// A handler count object read back; the handler word is kept as found.
struct HandlerCountRecord {
  std::string spec_path;
  std::string handler;
  std::uint64_t count = 0;
  friend bool operator==(const HandlerCountRecord&, const HandlerCountRecord&) = default;
};

// The position of the first element that is not a handler count object:
// `spec_path` and `handler` texts and an unsigned 64-bit `count` token.
struct MalformedHandlerCount {
  std::uint64_t element = 0;
  friend bool operator==(const MalformedHandlerCount&, const MalformedHandlerCount&) = default;
};

// Every element read, in order, or the first malformed one.
std::expected<std::vector<HandlerCountRecord>, MalformedHandlerCount> read_handler_counts(
    std::span<const JsonValue> elements);

}  // namespace quelt
