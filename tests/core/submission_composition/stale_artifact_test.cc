/*
 * Checks the comparisons that decide whether a recorded run still matches what is there now: the
 * artifact's path, row count and digest, the inputs' sizes, records and digests, and the
 * specification documents. The checks share one StaleCheckContext and report a StaleArtifact
 * finding whose "reason" names the fact that differs. The artifact and input lookups return a
 * value or such a finding, while the other checks return a finding or nothing. Missing facts are
 * not treated alike: an unrecorded count makes an input stale, an unrecorded digest does not.
 */
#include "core/diagnostic/diagnostic_kind.h"
#include "core/submission_composition/stale_artifact.h"

#include <gtest/gtest.h>

#include <vector>

namespace quelt {
namespace {

// stale_text expects the path "datasets.DM", and the first test expects the dataset and report
// texts, so a change here has to be carried into those places.
const StaleCheckContext kContext{"datasets.DM", "DM", "out/dm.report.json"};

// The reason and its own entries, compact; "dataset" and "report" are
// checked once below.
std::string stale_text(const PathDiagnostic& diagnostic) {
  // These expectations are not fatal, so a wrong kind or path is reported and the text is still
  // returned for the caller's own comparison.
  EXPECT_EQ(diagnostic.kind, DiagnosticKind::StaleArtifact);
  EXPECT_EQ(diagnostic.spec_path, "datasets.DM");
  // The entries are erased from a copy, because the diagnostic is const and the caller may still
  // read its full context.
  JsonObject context = diagnostic.context;
  context.erase("dataset");
  context.erase("report");
  return to_compact_json(JsonValue::object(std::move(context)));
}

TEST(StaleArtifact, RecordedArtifact) {
  // The second member holds either a number, which the check hands back when all is well, or a
  // RecordedRunFailure. The number is spelled std::uint64_t so that it has exactly the type meant.
  const RecordedArtifact ok{"out/dm.csv", std::uint64_t{5}};
  EXPECT_EQ(check_recorded_artifact(kContext, ok, "out/dm.csv"), 5u);

  // Only the case of "DM" differs from the recorded path. Paths are compared as exact text, so
  // this already counts as another artifact.
  const auto moved = check_recorded_artifact(kContext, ok, "out/DM.csv");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().context.find("dataset")->as_string(), "DM");
  EXPECT_EQ(moved.error().context.find("report")->as_string(), "out/dm.report.json");
  EXPECT_EQ(stale_text(moved.error()),
            R"({"actual":"out/DM.csv","reason":"artifact_path","recorded":"out/dm.csv"})");

  // The path agrees this time, so the refusal comes from the recorded failure alone, and its word
  // becomes the "recorded" entry.
  const RecordedArtifact failed{"out/dm.csv", RecordedRunFailure{"row_count_mismatch"}};
  const auto refused = check_recorded_artifact(kContext, failed, "out/dm.csv");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(stale_text(refused.error()), R"({"reason":"run_failed","recorded":"row_count_mismatch"})");
}

TEST(StaleArtifact, RowCountAndNoDataDeclaration) {
  struct Case {
    std::uint64_t recorded;
    std::uint64_t actual;
    bool has_no_data;
    const char* finding;  // null when consistent
  };
  // First the counts must agree: 3 recorded against 4 now is a row_count finding. Then has_no_data
  // must be true exactly when there are no rows, so 0 rows without the declaration and 5 rows with
  // it are both stale, while 0 with it and 5 without it are consistent.
  const Case cases[] = {
      {3, 4, false, R"({"actual":4,"reason":"row_count","recorded":3})"},
      {0, 0, false, R"({"actual":0,"has_no_data":false,"reason":"has_no_data"})"},
      {5, 5, true, R"({"actual":5,"has_no_data":true,"reason":"has_no_data"})"},
      {0, 0, true, nullptr},
      {5, 5, false, nullptr},
  };
  for (const Case& c : cases) {
    const auto finding = check_row_count(kContext, c.recorded, c.actual, c.has_no_data);
    // The null case is split off first because a std::string must not be compared with a null
    // character pointer.
    if (c.finding == nullptr) {
      EXPECT_EQ(finding, std::nullopt) << c.recorded;
    } else {
      ASSERT_TRUE(finding.has_value()) << c.recorded;
      EXPECT_EQ(stale_text(*finding), c.finding);
    }
  }
}

TEST(StaleArtifact, AnInputIsFreshOnlyWhenBothSidesKnowTheSameFacts) {
  // The first entry has 10 records, 2048 bytes and a digest. The second has none of the three,
  // which serves the unknown-fact checks. The third repeats the name "dm" with other counts, so
  // that the lookup has a duplicate to choose from.
  const std::vector<RecordedInput> inputs = {{"dm", 10, 2048, digest_bytes("dm")},
                                             {"ex", std::nullopt, std::nullopt, std::nullopt},
                                             {"dm", 99, 99, std::nullopt}};
  // Input names match by exact case: "DM" is not found although "dm" is recorded twice.
  const auto missing = find_recorded_input(kContext, inputs, "DM");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(stale_text(missing.error()), R"({"input":"DM","reason":"input_missing"})");
  const auto dm = find_recorded_input(kContext, inputs, "dm");
  ASSERT_TRUE(dm.has_value());
  // The lookup returns a pointer into the caller's vector, to the first entry of that name. The
  // vector therefore has to outlive the pointer and keep its elements in place.
  EXPECT_EQ(*dm, &inputs[0]);

  EXPECT_EQ(check_input_bytes(kContext, inputs[0], 2048), std::nullopt);
  const auto bytes = check_input_bytes(kContext, inputs[0], 2049);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(stale_text(*bytes), R"({"actual":2049,"input":"dm","reason":"input_bytes","recorded":2048})");
  const auto records = check_input_records(kContext, inputs[0], 11);
  ASSERT_TRUE(records.has_value());
  EXPECT_EQ(stale_text(*records),
            R"({"actual":11,"input":"dm","reason":"input_records","recorded":10})");
  EXPECT_EQ(check_input_records(kContext, inputs[0], 10), std::nullopt);

  // A digest tells a change that kept the size; an input recorded without
  // one is held to its counts alone.
  EXPECT_EQ(check_input_digest(kContext, inputs[0], digest_bytes("dm"), "raw.csv"), std::nullopt);
  EXPECT_EQ(check_input_digest(kContext, inputs[1], digest_bytes("ex"), "ex.csv"), std::nullopt);
  // "dM" is as long as "dm", so a byte count could not tell them apart; only the digest does.
  const auto digest = check_input_digest(kContext, inputs[0], digest_bytes("dM"), "raw.csv");
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(stale_text(*digest),
            R"({"actual":")" + content_digest_text(digest_bytes("dM")) +
                R"(","input":"dm","path":"raw.csv","reason":"input_digest","recorded":")" +
                content_digest_text(digest_bytes("dm")) + R"("})");

  // A fact the run did not record, or records that cannot be counted now,
  // leave the input stale, with null for the unknown side.
  const auto unrecorded_bytes = check_input_bytes(kContext, inputs[1], 2048);
  ASSERT_TRUE(unrecorded_bytes.has_value());
  EXPECT_EQ(stale_text(*unrecorded_bytes),
            R"({"actual":2048,"input":"ex","reason":"input_bytes","recorded":null})");
  const auto unrecorded_records = check_input_records(kContext, inputs[1], 10);
  ASSERT_TRUE(unrecorded_records.has_value());
  EXPECT_EQ(stale_text(*unrecorded_records),
            R"({"actual":10,"input":"ex","reason":"input_records","recorded":null})");
  // The run recorded 10 records but the present number is unknown. That is not taken as agreement:
  // the finding carries null as "actual".
  const auto uncounted = check_input_records(kContext, inputs[0], std::nullopt);
  ASSERT_TRUE(uncounted.has_value());
  EXPECT_EQ(stale_text(*uncounted),
            R"({"actual":null,"input":"dm","reason":"input_records","recorded":10})");
}

TEST(StaleArtifact, TheDatasetAndTheSpecificationByTheirDigests) {
  const ContentDigest old_bytes = digest_bytes("old");
  const ContentDigest new_bytes = digest_bytes("new");
  EXPECT_EQ(check_artifact_digest(kContext, old_bytes, old_bytes, "dm.csv"), std::nullopt);
  // Without a recorded digest there is nothing to compare, so no finding is made, unlike a missing
  // count of an input.
  EXPECT_EQ(check_artifact_digest(kContext, std::nullopt, new_bytes, "dm.csv"), std::nullopt);
  const auto artifact = check_artifact_digest(kContext, old_bytes, new_bytes, "dm.csv");
  ASSERT_TRUE(artifact.has_value());
  EXPECT_EQ(stale_text(*artifact), R"({"actual":")" + content_digest_text(new_bytes) +
                                       R"(","path":"dm.csv","reason":"artifact_digest","recorded":")" +
                                       content_digest_text(old_bytes) + R"("})");

  using Documents = std::vector<RecordedDocument>;
  // Both documents carry the same digest, so an entry can only be told by its name; the cases then
  // vary order, digest and membership.
  const Documents recorded = {{"dm.yaml", old_bytes}, {"parent.yaml", old_bytes}};
  struct Case {
    const char* name;
    Documents actual;
    const char* document;  // none: fresh
  } cases[] = {
      {"same, in another order", {{"parent.yaml", old_bytes}, {"dm.yaml", old_bytes}}, nullptr},
      {"edited", {{"dm.yaml", old_bytes}, {"parent.yaml", new_bytes}}, "parent.yaml"},
      {"no longer read", {{"dm.yaml", old_bytes}}, "parent.yaml"},
      {"read now only", {{"dm.yaml", old_bytes}, {"parent.yaml", old_bytes}, {"ct.yaml", old_bytes}},
       "ct.yaml"},
  };
  for (const Case& c : cases) {
    // Documents are paired by name and not by position. A finding names the one that differs,
    // whether its digest changed, it is recorded but no longer read, or it is read now but was not
    // recorded.
    const auto finding = check_specification_documents(kContext, recorded, c.actual);
    if (c.document == nullptr) {
      EXPECT_EQ(finding, std::nullopt) << c.name;
      continue;
    }
    ASSERT_TRUE(finding.has_value()) << c.name;
    EXPECT_EQ(finding->context.find("reason")->as_string(), "specification") << c.name;
    EXPECT_EQ(finding->context.find("document")->as_string(), c.document) << c.name;
  }
  // A report that recorded no documents predates them.
  EXPECT_EQ(check_specification_documents(kContext, {}, recorded), std::nullopt);
}

}  // namespace
}  // namespace quelt
