// Readers of single members of a JSON object, for documents the engine
// reads back (run outcomes, reports). Each answers nothing when the value
// is not an object, the member is missing or it has another form, so that
// every caller decides what an absent member means.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelt {

class JsonValue;

// The member's text when it is a JSON string.
std::optional<std::string_view> json_object_text_member(const JsonValue& object,
                                                        std::string_view key);

// The member's value when it is a number token of decimal digits only (one
// leading "+" allowed, no sign alone, no ".", "e" or "E") that fits 64
// bits.
std::optional<std::uint64_t> json_object_unsigned_member(const JsonValue& object,
                                                         std::string_view key);
// The same rule over a number token's text.
std::optional<std::uint64_t> parse_unsigned_token(std::string_view token);

// A member that may be a text or null, told apart from a missing one.
struct OptionalTextMember {
  enum class State : std::uint8_t { Absent, Null, Text };
  State state = State::Absent;
  std::string text;
  friend bool operator==(const OptionalTextMember&, const OptionalTextMember&) = default;
};

// Absent as well when the member is neither a text nor null.
OptionalTextMember json_object_optional_text(const JsonValue& object, std::string_view key);

}  // namespace quelt
