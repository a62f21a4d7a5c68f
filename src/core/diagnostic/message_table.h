// Internal to message rendering: the constant template table.
#pragma once

#include <cstddef>

namespace quelt {

struct MessageTemplateEntry {
  const char* condition;
  const char* message;
};

inline constexpr std::size_t kMessageTemplateCount = 220;
extern const MessageTemplateEntry kMessageTemplates[kMessageTemplateCount];

}  // namespace quelt
