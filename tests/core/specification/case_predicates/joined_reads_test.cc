/*
 * Checks how a dotted read such as ae.AESEQ, made while a row is built, resolves through a lookup
 * to a position in the donor. check_joined sets up one scope from a JoinedCase, runs
 * check_row_dependency_phase and gathers its three results: the returned value, the findings and
 * the dependency list. A problem in the specification gives a finding and an empty read, a good
 * read gives the donor position and a further dependency, and a state that contradicts itself
 * gives an error without a finding.
 */
#include "core/specification/case_predicates/joined_reads.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/expression/typing_scope.h"
#include "core/specification/name_catalog.h"
#include "support/finding_details.h"

namespace quelt {
namespace {

namespace rb = reference_binding;
using Ids = std::vector<std::uint64_t>;

// The catalog of the row being built: columns ZSEQ (0) and AGE (1), so that
// the order of positions differs from the order of names.
TypingScope row_catalog() {
  const std::vector<CatalogName> outputs = {{"ZSEQ", 1}, {"AGE", 1}};
  return *index_key_names(outputs, {});
}

// The lookup "ae": its one key AGE, matched by the row's AGE (binding 1),
// and a donor carrying AESEQ (12) and AGE (3).
rb::LookupEntry adverse_events(rb::KeyOutcome outcome) {
  rb::LookupEntry entry;
  entry.keys = {{"AGE", true, 1}};
  entry.outcome = std::move(outcome);
  // AGE is 3 on the donor side and 1 in the row catalog, so a result that mixes up the two
  // numberings cannot match by chance.
  entry.donor_columns = {{"AESEQ", {12, 1}}, {"AGE", {3, 1}}};
  return entry;
}

// The read has two layers: the outer one tells whether the check itself worked, and the inner one
// is empty when the read was refused with a finding.
struct JoinedOutcome {
  std::expected<std::optional<std::uint64_t>, PlanError> read;
  std::vector<std::string> findings;
  std::vector<std::uint64_t> dependencies;
};

struct JoinedCase {
  std::string_view what;
  rb::LookupEntry entry;
  std::string_view name = "ae.AESEQ";
  std::optional<std::string_view> row{};
  // Row positions that may already be read; unset applies no phase limit. With {0} just ZSEQ is
  // visible, so a key matched by AGE at position 1 comes too early.
  std::optional<Ids> visible{};
  // A key context whose dotted names resolve to a reference read through
  // a further binding.
  bool key_context = false;
};

JoinedOutcome check_joined(const JoinedCase& c) {
  const TypingScope catalog = row_catalog();
  std::map<std::string, rb::LookupEntry, std::less<>> lookups;
  lookups.emplace("ae", c.entry);
  rb::JoinedBindingScope scope;
  // The scope keeps plain pointers to the catalog and the map, so both locals must outlive the
  // check below.
  scope.typing = &catalog;
  scope.lookups = &lookups;
  if (c.key_context) {
    scope.key_context = "cur";
    // The answer is the same reference whatever name is asked for, which is enough to make the key
    // an indirect one.
    scope.resolve_dotted = [](std::string_view) -> rb::DottedKeyResolution {
      return rb::DottedKeyReference{7, {0}};
    };
  }
  std::optional<std::span<const std::uint64_t>> visible;
  // The span views the vector inside c and copies nothing. Setting it only when the case has a
  // list keeps "no limit" apart from "nothing visible".
  if (c.visible) visible = *c.visible;
  // Starting with 9 lets the tests tell an append from an overwrite, and an untouched list from an
  // emptied one.
  std::vector<std::uint64_t> dependencies = {9};
  std::vector<FindingCause> findings;
  auto read = check_row_dependency_phase(scope, c.name, "rows[0].columns.X", c.row, visible,
                                         dependencies, findings);
  return {std::move(read), testing::finding_details(findings), std::move(dependencies)};
}

TEST(JoinedReads, RefusalsBecomeFindings) {
  const std::string at = R"("spec_paths":["rows[0].columns.X"]})";
  const rb::key_outcome::Applicable applicable{{0}};
  struct Case {
    JoinedCase joined;
    std::string finding;
  };
  // The first number in an outcome is an index into the keys, so 0 stands for AGE: a missing donor
  // key is named ae.AGE, an unresolved match value plain AGE. KindMismatch adds the actual and
  // then the expected kind code; {0, 0, 1} reads as str against int, and in {0, 4, 9} the 4 is
  // datetime and the unknown 9 is written as missing.
  const Case cases[] = {
      {{"no key, declare one", adverse_events(rb::key_outcome::NoApplicableKey{})},
       R"(Source {"context":{"dataset":"ae","hint":"declare `key` on the input"},)"
       R"("kind":"LookupNoApplicableKeys",)" + at},
      {{"no key, read through a keyed declaration", [] {
          rb::LookupEntry entry = adverse_events(rb::key_outcome::NoApplicableKey{});
          // A set hint changes the advice: instead of declaring a key on the input, the reader is
          // sent to a named intermediate or an aggregate.
          entry.hint = 3;
          return entry;
        }()},
       R"(Source {"context":{"dataset":"ae","hint":"read it through a named intermediate or an )"
       R"(aggregate with a `key` of its own"},"kind":"LookupNoApplicableKeys",)" + at},
      {{"unknown donor key", adverse_events(rb::key_outcome::MissingDonorKey{0})},
       R"(Source {"context":{"identifier":"ae.AGE"},"kind":"LookupDonorKeyReference",)" + at},
      {{"unknown match value", adverse_events(rb::key_outcome::UnresolvedMatchValue{0}),
        "ae.AESEQ", "lab"},
       R"(Source {"context":{"identifier":"AGE"},"kind":"LookupMatchValueReference",)" + at},
      {{"key types", adverse_events(rb::key_outcome::KindMismatch{0, 0, 1})},
       R"(Source {"context":{"actual":"str","expected":"int","source":"AGE"},)"
       R"("kind":"LookupKeyType",)" + at},
      {{"a kind code past datetime", adverse_events(rb::key_outcome::KindMismatch{0, 4, 9})},
       R"(Source {"context":{"actual":"datetime","expected":"missing","source":"AGE"},)"
       R"("kind":"LookupKeyType",)" + at},
      {{"a qualifier that names no lookup", adverse_events(applicable), "cm.CMTRT"},
       R"(UnknownReference { path: "rows[0].columns.X", name: "cm.CMTRT" })"},
      {{"a column the donor lacks", adverse_events(applicable), "ae.NOPE"},
       R"(UnknownReference { path: "rows[0].columns.X", name: "ae.NOPE" })"},
      {{"a key binding of a later phase, by its position", adverse_events(applicable),
        "ae.AESEQ", "lab", Ids{0}},
       R"(Source {"context":{"available_phase":"column_derivation","identifier":"AGE",)"
       R"("required_phase":"row_construction","row":"lab"},)"
       R"("kind":"RowDependencyPhaseBoundary",)" + at},
      {{"a key read through a further binding", adverse_events(applicable), "ae.AESEQ", "lab",
        std::nullopt, true},
       R"(QualifiedReference { path: "rows[0].columns.X", name: "cur.AGE", row: )"
       R"(Some("lab"), finding: RowPhase })"},
  };
  for (const Case& c : cases) {
    const JoinedOutcome outcome = check_joined(c.joined);
    // This has to be an ASSERT, because the next line dereferences the outer value.
    ASSERT_TRUE(outcome.read.has_value()) << c.joined.what;
    EXPECT_FALSE(outcome.read->has_value()) << c.joined.what;
    EXPECT_EQ(outcome.findings, std::vector<std::string>{c.finding}) << c.joined.what;
    // A refused read must leave the dependency list as it was, with just the seeded 9.
    EXPECT_EQ(outcome.dependencies, std::vector<std::uint64_t>{9}) << c.joined.what;
  }
}

TEST(JoinedReads, BoundReadsAndBrokenInvariants) {
  const rb::key_outcome::Applicable applicable{{0}};
  const JoinedOutcome bound = check_joined({"bound", adverse_events(applicable)});
  ASSERT_TRUE(bound.read.has_value());
  EXPECT_EQ(*bound.read, std::optional<std::uint64_t>(12));
  EXPECT_TRUE(bound.findings.empty());
  // The dependency added is 1, the row position that supplies the key, and not the donor position
  // 12.
  EXPECT_EQ(bound.dependencies, (std::vector<std::uint64_t>{9, 1}));

  rb::LookupEntry unmatched = adverse_events(applicable);
  // The outcome still says that key 0 applies, but the key is no longer matched. That
  // contradiction is returned as a catalog error, not as a finding.
  unmatched.keys[0].match = false;
  const JoinedOutcome catalog = check_joined({"unmatched", unmatched});
  EXPECT_EQ(catalog.read.error(),
            PlanError(plan_error::Catalog{CatalogErrorKind::InvalidAvailableOutput}));

  rb::LookupEntry late_key = adverse_events(applicable);
  // The catalog holds positions 0 and 1, so position 2 has no name that a phase finding could
  // give, and the result is an internal error.
  late_key.keys[0].binding = 2;
  const PlanError internal(plan_error::Internal{});
  const JoinedCase cases[] = {
      // A column derivation runs after every column it could read early.
      {"a phase boundary outside a row template", adverse_events(applicable), "ae.AESEQ",
       std::nullopt, Ids{0}},
      {"a position past the catalog", late_key, "ae.AESEQ", "lab", Ids{0}},
  };
  for (const JoinedCase& c : cases) {
    const JoinedOutcome outcome = check_joined(c);
    ASSERT_FALSE(outcome.read.has_value()) << c.what;
    EXPECT_EQ(outcome.read.error(), internal) << c.what;
    EXPECT_TRUE(outcome.findings.empty()) << c.what;
  }
}

TEST(JoinedReads, UnmatchedReasonsOutsideTheCatalogCodesAreInternal) {
  // A reason of 8 must become the internal failure alternative instead of being passed on as a
  // catalog error.
  rb::JoinedReferenceOutcome outcome = rb::joined_outcome::Unmatched{8};
  EXPECT_TRUE(std::holds_alternative<joined_read::InternalFailure>(
      joined_read_result(std::move(outcome))));
}

TEST(JoinedReads, ScopeNamesFollowTheirPositions) {
  const TypingScope catalog = row_catalog();
  // ZSEQ comes first because it has position 0; an order by name would put AGE ahead.
  EXPECT_EQ(scope_names_by_position(catalog), (std::vector<std::string_view>{"ZSEQ", "AGE"}));
}

}  // namespace
}  // namespace quelt
