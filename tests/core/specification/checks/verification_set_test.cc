/*
 * Exercises how a verification set keeps its records in order, how ids are checked for repeats and
 * how column names resolve to positions. The set tests build records by hand, add them through the
 * different entry points and read the order back as one string. The id and column tests turn a
 * refusal into a diagnostic to check its code, paths and context.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/specification/checks/verification_set.h"

namespace quelt {
namespace {

VerificationRecord record_of(VerificationKind kind, std::string path) {
  VerificationRecord record;
  record.kind = std::move(kind);
  record.path = std::move(path);
  return record;
}

std::string kinds_of(const VerificationSet& set) {
  std::string out;
  for (std::size_t index = 0; index < set.records.size(); ++index) {
    // The paths list runs parallel to the records, and a record without an entry there prints its
    // kind alone.
    if (!out.empty()) out += ",";
    out += set.records[index].kind.name();
    out += set.paths[index] ? "@" + *set.paths[index] : "";
  }
  return out;
}

// Derived records go before the trailing membership and inventory records,
// and nothing ever lands behind a refused declaration.
TEST(VerificationSet, InsertionKeepsTrailingRecordsAndTheRefusalLast) {
  VerificationSet set;
  // The declared form puts the record's path into the set's paths, hence not_missing@a. The
  // records b, c and d carry paths of their own, but the set lists none for them.
  append_declared_verification(set, record_of(verification_kind::NotMissing{}, "a"));
  append_verification(set, record_of(verification_kind::FixedListMembership{}, "b"));
  append_verification(set, record_of(verification_kind::InventoryVocabulary{}, "c"));
  // Mandatory is added last yet lands in front of fixed_list and inventory_vocabulary, directly
  // after the declared record.
  insert_verification(set, record_of(verification_kind::Mandatory{}, "d"));
  EXPECT_EQ(kinds_of(set), "not_missing@a,mandatory,fixed_list,inventory_vocabulary");

  VerificationSet refused;
  append_declared_verification(refused, record_of(verification_kind::NotMissing{}, "a"));
  append_refusal(refused, declaration_required_failure("x", "why"));
  // With the refusal already in place, this append goes in front of it; the insert that follows
  // then goes in front of fixed_list, and refused stays at the end.
  append_verification(refused, record_of(verification_kind::FixedListMembership{}, "b"));
  insert_verification(refused, record_of(verification_kind::Mandatory{}, "d"));
  EXPECT_EQ(kinds_of(refused), "not_missing@a,mandatory,fixed_list,refused");
  ASSERT_NE(refused.refusal(), nullptr);
}

TEST(VerificationSet, IdsAreUniqueWithinOneList) {
  SeenVerificationIds seen;
  // A verification without an id is accepted, and the result is an empty optional.
  EXPECT_EQ(check_verification_ids(std::nullopt, "verifications[0]", seen).value(), std::nullopt);
  EXPECT_EQ(check_verification_ids("c1", "verifications[0]", seen).value(), "c1");
  // The seen ids remember where each was first used: the diagnostic points at verifications[1],
  // and its reason names verifications[0] as the earlier place.
  const auto repeated = check_verification_ids("c1", "verifications[1]", seen);
  ASSERT_FALSE(repeated);
  const Diagnostic diagnostic = verification_refusal_diagnostic(repeated.error());
  EXPECT_EQ(diagnostic.code, DiagnosticKind::VerificationIdentifierRepeated);
  EXPECT_EQ(diagnostic.spec_paths, std::vector<std::string>{"verifications[1]"});
  EXPECT_EQ(diagnostic.context.find("reason")->as_string(),
            "verification id 'c1' repeats verifications[0]");

  // An id that is present but empty differs from an absent one and is refused for its type.
  const auto empty = check_verification_ids(std::string(), "p", seen);
  ASSERT_FALSE(empty);
  EXPECT_EQ(verification_refusal_diagnostic(empty.error()).code,
            DiagnosticKind::VerificationIdentifierType);
}

TEST(VerificationSet, UnknownColumnNamesTheFieldPath) {
  // AGE stands at positions 0 and 2, and the lookup gives the first.
  const std::vector<std::string> columns = {"AGE", "SEX", "AGE"};
  EXPECT_EQ(resolve_verification_column("AGE", columns, "v", "columns").value(), 0u);
  const auto unknown = resolve_verification_column("AGEX", columns, "verifications[0]", "columns");
  ASSERT_FALSE(unknown);
  const Diagnostic diagnostic = verification_refusal_diagnostic(unknown.error());
  EXPECT_EQ(diagnostic.code, DiagnosticKind::VerificationDeclaredColumnUnknown);
  EXPECT_EQ(diagnostic.spec_paths, std::vector<std::string>{"verifications[0].columns"});
  EXPECT_EQ(diagnostic.context.find("reason")->as_string(), "unknown column 'AGEX'");
  EXPECT_EQ(diagnostic.context.find("identifier")->as_string(), "AGEX");
}

}  // namespace
}  // namespace quelt
