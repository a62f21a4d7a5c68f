#include "core/specification/finding_cause.h"

#include <type_traits>

#include "core/diagnostic/record_text.h"

namespace quelt {

std::string record_text(const FindingCause& cause) {
  using namespace finding_cause;
  return std::visit(
      [](const auto& c) -> std::string {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Odm>) {
          return named_record_text("Odm", {{"finding", record_text(c.finding)}});
        } else if constexpr (std::is_same_v<C, AggregateGroup>) {
          return named_record_text("AggregateGroup", {{"finding", record_text(c.finding)}});
        } else {
          return unnamed_record_text("Source", {record_text(c.finding)});
        }
      },
      cause);
}

}  // namespace quelt
