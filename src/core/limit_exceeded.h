// A fixed budget that a read or a check exceeded.
//
// Every budget is a constant of the code that checks it; `resource` is that
// budget's snake_case name, a text compiled into the checker. The test is
// "greater than": an amount equal to the limit is accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelt {

struct LimitExceeded {
  std::string_view resource;  // a static text, never built at run time
  std::uint64_t limit = 0;
  // The amount that was needed; absent when it is not known (or overflowed).
  std::optional<std::uint64_t> actual;
  friend bool operator==(const LimitExceeded&, const LimitExceeded&) = default;
};

// The document budget: a specification, project, codelists, function or
// lock file holds at most 8 MiB.
inline constexpr std::string_view kSpecBytesResource = "spec_bytes";
inline constexpr std::uint64_t kSpecBytesLimit = 8ull * 1024 * 1024;

// The budget of one input source file: 10 GiB.
inline constexpr std::string_view kSourceBytesResource = "source_bytes";
inline constexpr std::uint64_t kSourceBytesLimit = 10ull * 1024 * 1024 * 1024;

// "spec_bytes: required Some(8388609), limit 8388608"; the amount is None
// when it is absent.
std::string limit_exceeded_display(const LimitExceeded& limit);

// How many collections may nest in a YAML document, the root counting as one.
inline constexpr std::uint64_t kYamlDepthLimit = 64;

}  // namespace quelt
