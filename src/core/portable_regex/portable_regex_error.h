// What compiling a portable pattern refuses: a construct outside the subset
// or malformed syntax, and a pattern beyond the nesting or size limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

namespace quelt {

// Nesting of groups and constructs a pattern may reach.
inline constexpr std::uint64_t kPortableRegexDepthLimit = 128;
// Compiled size of a pattern, in bytes, as the matching engine measures it.
inline constexpr std::uint64_t kPortableRegexSizeLimit = 10485760;

// The resource whose limit a pattern overran.
enum class PortableRegexResource : std::uint8_t {
  Depth,  // nesting; reported as "semantic_depth"
  Regex,  // compiled size; reported as "regex_size"
};

// "semantic_depth" for Depth, "regex_size" for Regex.
std::string_view portable_regex_resource_name(PortableRegexResource resource);

// A construct outside the portable subset, or malformed syntax: one of the
// parser's fixed messages and the byte offset in the pattern where the
// problem lies (the pattern's byte length when the pattern ended too soon).
struct PortableRegexSyntaxError {
  std::string_view message;  // a fixed text with static storage
  std::size_t offset = 0;
  bool operator==(const PortableRegexSyntaxError&) const = default;
};

// A pattern beyond one of the limits above.
struct PortableRegexLimitError {
  PortableRegexResource resource = PortableRegexResource::Depth;
  std::uint64_t limit = 0;
  bool operator==(const PortableRegexLimitError&) const = default;
};

using PortableRegexError = std::variant<PortableRegexSyntaxError, PortableRegexLimitError>;

}  // namespace quelt
