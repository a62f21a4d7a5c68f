// A readable form of compile outcomes for test tables.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/portable_regex/portable_regex.h"

namespace quelt::testing {

inline std::string error_text(const PortableRegexError& error) {
  if (const auto* syntax = std::get_if<PortableRegexSyntaxError>(&error)) {
    return std::string(syntax->message) + " @" + std::to_string(syntax->offset);
  }
  const auto& limit = std::get<PortableRegexLimitError>(error);
  return "limit " + std::string(portable_regex_resource_name(limit.resource)) + " " +
         std::to_string(limit.limit);
}

// "ok" when the pattern compiles, otherwise its error text.
inline std::string compile_outcome(std::string_view pattern) {
  const auto compiled = compile_portable_regex(pattern);
  return compiled ? std::string("ok") : error_text(compiled.error());
}

}  // namespace quelt::testing
