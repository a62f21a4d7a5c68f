/*
 * Checks that derivation kinds, their numeric codes and their names convert into each other, and
 * which kinds also name a temporal operation.
 */
#include "core/schema/derivation_kind.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace quelt {
namespace {

TEST(DerivationKind, NamesAndCodesRoundTrip) {
  // Every code below the count must have a name of its own: if two kinds shared one, the lookup
  // could return only one of them and the other would fail. None has an empty name, so it must lie
  // outside this range.
  for (std::size_t code = 0; code < kDerivationKindCount; ++code) {
    const auto kind = static_cast<DerivationKind>(code);
    const std::string_view name = derivation_kind_name(kind);
    ASSERT_FALSE(name.empty()) << code;
    EXPECT_EQ(derivation_kind_from_name(name), kind) << name;
  }
  EXPECT_EQ(derivation_kind_name(DerivationKind::None), "");
}

// The codes are written as numbers because a reordered enumeration would still pass the round trip
// above.
TEST(DerivationKind, FixedCodes) {
  EXPECT_EQ(derivation_kind_from_name("source"), DerivationKind::Source);
  EXPECT_EQ(static_cast<int>(derivation_kind_from_name("mapping")), 6);
  EXPECT_EQ(static_cast<int>(derivation_kind_from_name("round_half_away_from_zero")), 15);
  EXPECT_EQ(static_cast<int>(derivation_kind_from_name("baseline_flag")), 34);
  EXPECT_EQ(static_cast<int>(derivation_kind_from_name("function")), 37);
  // The lookup is exact: a capital letter, a trailing space or an extra letter gives None.
  for (const char* other : {"Mapping", "date_diff", "", "source ", "functions"}) {
    EXPECT_EQ(derivation_kind_from_name(other), DerivationKind::None) << other;
  }
}

TEST(DerivationKind, TemporalOperations) {
  EXPECT_EQ(temporal_operation_name(DerivationKind::Diff), "diff");
  EXPECT_EQ(temporal_operation_name(DerivationKind::Dtc), "dtc");
  EXPECT_EQ(temporal_operation_name(DerivationKind::Shift), "shift");
  EXPECT_EQ(temporal_operation_name(DerivationKind::StrDecimal), std::nullopt);
  EXPECT_EQ(temporal_operation_name(DerivationKind::DurationValue), std::nullopt);
  EXPECT_EQ(temporal_operation_name(DerivationKind::None), std::nullopt);
}

}  // namespace
}  // namespace quelt
