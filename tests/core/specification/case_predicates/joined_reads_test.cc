#include "core/specification/case_predicates/joined_reads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/expression/typing_scope.h"
#include "core/specification/name_catalog.h"
#include "support/finding_details.h"
#include "support/intermediate_fakes.h"

namespace quelt {
namespace {

using testing::FakeJoinedReferenceBinder;

JoinedReadCause joined_cause(JoinedReadCauseKind kind, std::string text, std::uint8_t first = 0,
                             std::uint8_t second = 0, std::uint64_t position = 0) {
  JoinedReadCause cause;
  cause.kind = kind;
  cause.text = std::move(text);
  cause.first_detail = first;
  cause.second_detail = second;
  cause.position = position;
  return cause;
}

// The catalog of the row being built: columns ZSEQ (0) and AGE (1), so that
// the order of positions differs from the order of names.
TypingScope row_catalog() {
  const std::vector<CatalogName> outputs = {{"ZSEQ", 1}, {"AGE", 1}};
  return *index_key_names(outputs, {});
}

struct JoinedOutcome {
  std::expected<std::optional<std::uint64_t>, PlanError> read;
  std::vector<std::string> findings;
  std::vector<std::uint64_t> dependencies;
};

JoinedOutcome check_joined(JoinedReadResult answer, std::optional<std::string_view> row) {
  FakeJoinedReferenceBinder joined;
  joined.answer = std::move(answer);
  const TypingScope catalog = row_catalog();
  std::vector<std::uint64_t> dependencies = {9};
  std::vector<FindingCause> findings;
  auto read = check_row_dependency_phase(joined, "ae.AESEQ", "rows[0].columns.X", catalog, row,
                                         dependencies, findings);
  EXPECT_EQ(joined.asked, std::vector<std::string>{"ae.AESEQ"});
  return {std::move(read), testing::finding_details(findings), std::move(dependencies)};
}

TEST(JoinedReads, CausesBecomeFindings) {
  const std::string at = R"("spec_paths":["rows[0].columns.X"]})";
  struct Case {
    std::string_view what;
    JoinedReadCause cause;
    std::optional<std::string_view> row;
    std::string finding;
  };
  const Case cases[] = {
      {"no key, declare one", joined_cause(JoinedReadCauseKind::NoApplicableKeys, "ae"),
       std::nullopt,
       R"(Source {"context":{"dataset":"ae","hint":"declare `key` on the input"},)"
       R"("kind":"LookupNoApplicableKeys",)" + at},
      {"no key, read through a keyed declaration",
       joined_cause(JoinedReadCauseKind::NoApplicableKeys, "ae", 3), std::nullopt,
       R"(Source {"context":{"dataset":"ae","hint":"read it through a named intermediate or an )"
       R"(aggregate with a `key` of its own"},"kind":"LookupNoApplicableKeys",)" + at},
      {"unknown donor key", joined_cause(JoinedReadCauseKind::DonorKeyReference, "ae.SITE"),
       std::nullopt,
       R"(Source {"context":{"identifier":"ae.SITE"},"kind":"LookupDonorKeyReference",)" + at},
      {"unknown match value", joined_cause(JoinedReadCauseKind::MatchValueReference, "SITE"),
       "lab",
       R"(Source {"context":{"identifier":"SITE"},"kind":"LookupMatchValueReference",)" + at},
      {"key types", joined_cause(JoinedReadCauseKind::KeyType, "USUBJID", 1, 0), std::nullopt,
       R"(Source {"context":{"actual":"str","expected":"int","source":"USUBJID"},)"
       R"("kind":"LookupKeyType",)" + at},
      {"a kind code past datetime", joined_cause(JoinedReadCauseKind::KeyType, "USUBJID", 9, 4),
       std::nullopt,
       R"(Source {"context":{"actual":"datetime","expected":"missing","source":"USUBJID"},)"
       R"("kind":"LookupKeyType",)" + at},
      {"unknown reference", joined_cause(JoinedReadCauseKind::UnknownReference, "ignored"),
       std::nullopt, R"(UnknownReference { path: "rows[0].columns.X", name: "ae.AESEQ" })"},
      {"a column of a later phase, by its position",
       joined_cause(JoinedReadCauseKind::PhaseBoundary, "", 0, 0, 1), "lab",
       R"(Source {"context":{"available_phase":"column_derivation","identifier":"AGE",)"
       R"("required_phase":"row_construction","row":"lab"},)"
       R"("kind":"RowDependencyPhaseBoundary",)" + at},
  };
  for (const Case& c : cases) {
    const JoinedOutcome outcome = check_joined(c.cause, c.row);
    ASSERT_TRUE(outcome.read.has_value()) << c.what;
    EXPECT_FALSE(outcome.read->has_value()) << c.what;
    EXPECT_EQ(outcome.findings, std::vector<std::string>{c.finding}) << c.what;
    EXPECT_EQ(outcome.dependencies, std::vector<std::uint64_t>{9}) << c.what;
  }
}

TEST(JoinedReads, QualifiedReferencesKeepTheRowName) {
  JoinedReadCause cause = joined_cause(JoinedReadCauseKind::QualifiedReference, "ae.X");
  cause.problem = reference_finding::RowPhase{};
  const JoinedOutcome in_row = check_joined(cause, "lab");
  EXPECT_EQ(in_row.findings,
            std::vector<std::string>{
                R"(QualifiedReference { path: "rows[0].columns.X", name: "ae.X", row: )"
                R"(Some("lab"), finding: RowPhase })"});
}

TEST(JoinedReads, BoundReadsAndBrokenInvariants) {
  const JoinedOutcome bound = check_joined(joined_read::Bound{12, {3, 4}}, std::nullopt);
  ASSERT_TRUE(bound.read.has_value());
  EXPECT_EQ(*bound.read, std::optional<std::uint64_t>(12));
  EXPECT_TRUE(bound.findings.empty());
  EXPECT_EQ(bound.dependencies, (std::vector<std::uint64_t>{9, 3, 4}));

  const JoinedOutcome catalog =
      check_joined(joined_read::CatalogFailure{CatalogErrorKind::DuplicateField}, std::nullopt);
  EXPECT_EQ(catalog.read.error(), PlanError(plan_error::Catalog{CatalogErrorKind::DuplicateField}));

  const PlanError internal(plan_error::Internal{});
  struct Case {
    std::string_view what;
    JoinedReadResult answer;
    std::optional<std::string_view> row;
  };
  const Case cases[] = {
      {"the binder's own failure", joined_read::InternalFailure{}, "lab"},
      // A column derivation runs after every column it could read early.
      {"a phase boundary outside a row template",
       joined_cause(JoinedReadCauseKind::PhaseBoundary, "", 0, 0, 0), std::nullopt},
      {"a position past the catalog", joined_cause(JoinedReadCauseKind::PhaseBoundary, "", 0, 0, 2),
       "lab"},
      {"a cause code the binder does not give",
       joined_cause(static_cast<JoinedReadCauseKind>(7), "x"), "lab"},
  };
  for (const Case& c : cases) {
    const JoinedOutcome outcome = check_joined(c.answer, c.row);
    ASSERT_FALSE(outcome.read.has_value()) << c.what;
    EXPECT_EQ(outcome.read.error(), internal) << c.what;
    EXPECT_TRUE(outcome.findings.empty()) << c.what;
  }
}

TEST(JoinedReads, ScopeNamesFollowTheirPositions) {
  const TypingScope catalog = row_catalog();
  EXPECT_EQ(scope_names_by_position(catalog), (std::vector<std::string_view>{"ZSEQ", "AGE"}));
}

}  // namespace
}  // namespace quelt
