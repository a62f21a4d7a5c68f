#include "core/dataset/resolved/refusal_placement.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace quelt::resolved {
namespace {

ResolutionError unsupported(const char* text) {
  return ResolutionError{resolution_error::Unsupported{text}};
}

// The innermost declaration places a refusal; the declarations around it
// leave the place as it is, and the place reads back from the refusal.
// Capacity and topology refusals carry no text to place.
TEST(RefusalPlacement, TheInnermostPathPlacesARefusalOnce) {
  const ResolutionError inner =
      placed_at(unsupported("key outside the plan: 36"), "intermediates.U.key.LBTESTCD");
  const ResolutionError outer = placed_at(inner, "intermediates.U");
  EXPECT_EQ(record_text(outer),
            "Unsupported(\"key outside the plan: 36 (at intermediates.U.key.LBTESTCD)\")");
  EXPECT_EQ(refusal_spec_path(outer), std::optional<std::string_view>("intermediates.U.key.LBTESTCD"));
  EXPECT_EQ(refusal_spec_path(unsupported("key outside the plan: 36")), std::nullopt);
  EXPECT_EQ(placed_at(unsupported("x: 1"), ""), unsupported("x: 1"));
  EXPECT_EQ(placed_at(ResolutionError{resolution_error::Capacity{}}, "columns.X"),
            ResolutionError{resolution_error::Capacity{}});
  EXPECT_EQ(refusal_spec_path(ResolutionError{resolution_error::Capacity{}}), std::nullopt);
}

}  // namespace
}  // namespace quelt::resolved
