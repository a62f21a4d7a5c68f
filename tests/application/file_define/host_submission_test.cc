#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "application/file_define/project_submission.h"
#include "application/file_define/submission_recording.h"
#include "core/json/json_value.h"
#include "core/resource/host_resolver.h"
#include "core/resource/resource_path.h"
#include "facade/host_resource_provider.h"
#include "report_fixture.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::TempTree;

// A host whose registry is a folder: every (base, path) is joined and read
// from the disk, and staged outputs are kept in memory until published.
class FolderHost final : public HostResolver {
 public:
  // Answers the staging operations from memory and returns from the switch; the other operations
  // fall through to the path handling below it. The lock is held for the whole call, so concurrent
  // requests are served one after another.
  std::expected<HostResponse, ResolverFailure> resolve_resource(const HostRequest& request) override {
    const auto refuse = [](ResourceFailureKind kind) {
      return std::unexpected(resolver_failure_of(ResourceFailure::of(kind)));
    };
    std::lock_guard lock(mutex_);
    switch (request.operation) {
      case ResourceOperation::Stage: {
        if (!request.expected || !request.content) return refuse(ResourceFailureKind::Rejected);
        // The key carries the number of entries now staged and the target path, for example
        // "stage:0:sub/dm.xpt" for a first output. The caller gets it back as the response's first
        // value and must pass it in expected to publish or clean up.
        std::string key = "stage:" + std::to_string(staged_.size()) + ":" + std::string(*request.expected);
        staged_[key] = {std::string(*request.expected), request.content};
        return HostResponse{key, nullptr, nullptr};
      }
      case ResourceOperation::Publish: {
        // An absent expected value becomes an empty string. Staged keys begin with "stage:", so
        // the lookup fails and the request is refused before expected is dereferenced further
        // down.
        const auto found = staged_.find(std::string(request.expected.value_or("")));
        if (found == staged_.end()) return refuse(ResourceFailureKind::Publication);
        // Published content is filed under the target path, not the staging key, so publishing the
        // same path again replaces the earlier bytes. Erasing the staged entry afterwards makes a
        // second publish with that key fail.
        published_[found->second.first] = found->second.second;
        staged_.erase(found);
        return HostResponse{std::string(*request.expected), nullptr, nullptr};
      }
      case ResourceOperation::Cleanup:
        // Erasing a key that is unknown or already published does nothing, so cleanup succeeds in
        // that case as well.
        staged_.erase(std::string(request.expected.value_or("")));
        return HostResponse{std::string(request.expected.value_or("")), nullptr, nullptr};
      default: break;
    }
    auto joined = join_resource_path(request.base, request.path);
    if (!joined) return refuse(ResourceFailureKind::Rejected);
    // Resolve is answered before the file is opened, so a path with no file behind it still
    // resolves. Locate and the reading operations below report such a path as missing.
    if (request.operation == ResourceOperation::Resolve) return HostResponse{*joined, nullptr, nullptr};
    std::ifstream in(*joined, std::ios::binary);
    if (!in) return refuse(ResourceFailureKind::Missing);
    auto content = std::make_shared<const std::string>(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    // Locate requires a file that opens, but returns its path without the content.
    if (request.operation == ResourceOperation::Locate) return HostResponse{*joined, nullptr, nullptr};
    return HostResponse{*joined, std::move(content), nullptr};
  }

  // Returns a copy made under the lock, so the caller can go through it while the host goes on
  // publishing.
  std::map<std::string, SharedBytes> published() {
    std::lock_guard lock(mutex_);
    return published_;
  }

 private:
  std::mutex mutex_;
  // Staging key to target path and content.
  std::map<std::string, std::pair<std::string, SharedBytes>> staged_;
  std::map<std::string, SharedBytes> published_;
};

// The output, report and define document lie in sub/, away from project.yaml and the
// specification, so paths with a folder part are joined as well.
constexpr const char* kHostProject =
    "quelt: '1.0'\n"
    "type: project\n"
    "study: {id: S1, name: One, description: Study one, protocol_name: P1}\n"
    "sdtm:\n"
    "  specs: [dm_spec.yaml]\n"
    "  standards: [{name: SDTMIG, version: '3.3', status: Final}]\n"
    "  define: sub/define.xml\n"
    "  transport: xpt\n";

constexpr const char* kHostDmSpecification =
    "quelt: '1.0'\n"
    "type: spec\n"
    "model: SDTM\n"
    "domain: DM\n"
    "keys: [USUBJID]\n"
    "input:\n"
    "  src: raw.csv\n"
    "columns:\n"
    "  - {name: USUBJID, type: str, label: Unique Subject Identifier, derivation: src.USUBJID}\n"
    "  - {name: AGE, type: int, label: Age, derivation: src.AGE}\n"
    "output: {path: sub/dm.csv, report: sub/dm_report.csv, columns: [USUBJID, AGE]}\n";

// These rows are 24 bytes long: 12 for the header line and 6 for each of the two records. The run
// report below states the same figures, so a change here must be carried over to it.
constexpr const char* kHostRows = "USUBJID,AGE\nS1,34\nS2,51\n";

// Writes a finished run: raw.csv and the output hold the same bytes, and the report records 2 rows
// for the run and 2 records in 24 bytes for the input src. Both report rows name sub/dm.csv, the
// specification's output path, because a report whose rows name different artifacts is refused
// when read back.
void write_host_project(const TempTree& tree) {
  tree.write("project.yaml", kHostProject);
  tree.write("dm_spec.yaml", kHostDmSpecification);
  tree.write("raw.csv", kHostRows);
  tree.write("sub/dm.csv", kHostRows);
  testing::ReportRow run = testing::run_row(2);
  run.artifact = std::string("sub/dm.csv");
  testing::ReportRow input = testing::input_row("src", std::int64_t{2}, R"({"bytes":24})");
  input.artifact = std::string("sub/dm.csv");
  tree.write("sub/dm_report.csv", testing::report_csv({run, input}));
}

// Composition of one SDTM dataset; `during` runs while it composes.
SubmissionComposition host_composition(std::function<void()> during) {
  SubmissionComposition composition;
  composition.check_define_declarations =
      [](const PreparedProject&, const SubmissionSection&)
      -> std::expected<void, std::vector<PathDiagnostic>> { return {}; };
  composition.compose_define_documents =
      [during](const PreparedProject&, const SubmissionSection& section,
               std::span<const CompositionMember> members, std::span<const CompositionMember>,
               std::string_view created, std::string_view version)
      -> std::expected<ComposedDefine, std::vector<PathDiagnostic>> {
    // An empty callback is skipped, since calling an empty std::function throws. This point lies
    // after the members were loaded, which lets a callback alter a file the submission has already
    // read.
    if (during) during();
    ComposedDefine define;
    define.study.id = LocatedText{"S1"};
    define.study.name = LocatedText{"One"};
    define.study.description = LocatedText{"Study one"};
    define.study.protocol_name = LocatedText{"P1"};
    define.section = section;
    define.file_oid = "S1.sdtm";
    define.metadata_version_id = "MDV.S1";
    define.metadata_version_name = "S1 metadata";
    // version and created arrive as views, so they are copied into strings that the returned
    // document owns.
    define.source_system_version = std::string(version);
    define.creation_date_time = std::string(created);
    define.standards = {{"SDTMIG", "SDTMIG", "3.3", std::nullopt, "IG", "Final"}};
    for (const CompositionMember& member : members) {
      ComposedDataset dataset;
      dataset.name = dataset.domain = "DM";
      dataset.label = "Demographics";
      dataset.class_name = "SPECIAL PURPOSE";
      dataset.structure = "One record per subject";
      dataset.standard = "SDTMIG";
      dataset.artifact = "sub/dm.csv";
      dataset.transport_location = member.artifact_reference;
      for (const auto& [name, type, data_type] :
           std::vector<std::tuple<std::string, ColumnType, std::size_t>>{
               {"USUBJID", ColumnType::Str, 0}, {"AGE", ColumnType::Int, 1}}) {
        ComposedColumn column;
        column.name = name;
        column.column_type = type;
        column.data_type = data_type;
        column.label = "Label of " + name;
        column.length = "8";
        ComposedOrigin origin;
        origin.origin.type = LocatedText{"Collected"};
        column.origins.push_back(origin);
        dataset.columns.push_back(std::move(column));
      }
      define.datasets.push_back(std::move(dataset));
    }
    return define;
  };
  composition.check_transport_artifact = [](const ComposedDefine&, const ComposedDataset&,
                                            const ColumnTable&, TransportKind) {
    return std::optional<PathDiagnostic>();
  };
  composition.measure_transport_lengths =
      [](ComposedDefine& define, std::span<const MeasuredDataset>,
         TransportKind) -> std::expected<void, std::vector<PathDiagnostic>> {
    for (ComposedDataset& dataset : define.datasets) {
      // Indexing the first column relies on the composition step above, which gives each dataset
      // two columns. USUBJID is that first one and gets a measured length of 8; AGE is left
      // unmeasured.
      dataset.columns[0].measured_length = 8;
    }
    return {};
  };
  return composition;
}

// The creation time and version are fixed, so nothing in the composed document depends on the
// clock or the build. The host is taken by value, which leaves the caller its own shared pointer.
SubmissionRequest host_request(const TempTree& tree, std::shared_ptr<FolderHost> host) {
  SubmissionRequest request;
  request.project_path = tree.path("project.yaml");
  request.section = "sdtm";
  request.created = "2026-09-11T08:30:15";
  request.version = "0.9.0";
  request.host_resources = host_resource_provider(std::move(host));
  return request;
}

// Describes the first issue for a failure message, with each spec path marked by "@" and the
// context after it as JSON. An empty list gives a placeholder, so the message can also be built
// when there is no issue.
std::string host_issue_text(const Submission& submission) {
  if (submission.issues.empty()) return "<no issue>";
  std::string text;
  for (const std::string& path : submission.issues[0].spec_paths) text += "@" + path + " ";
  return text + to_compact_json(JsonValue::object(submission.issues[0].context));
}

TEST(HostSubmission, KeepsTransportBytesForTheHostsStaging) {
  TempTree tree;
  write_host_project(tree);
  auto host = std::make_shared<FolderHost>();
  Submission submission = open_project_submission(host_request(tree, host), host_composition({}));
  ASSERT_FALSE(submission_failed(submission)) << host_issue_text(submission);
  ASSERT_EQ(submission.files.size(), 2u);
  EXPECT_EQ(submission.files[0].path, "sub/dm.xpt");
  EXPECT_TRUE(std::holds_alternative<HostTarget>(submission.files[0].target));
  const auto* bytes = std::get_if<SharedBytes>(&submission.files[0].content);
  ASSERT_NE(bytes, nullptr);
  // A transport file is made of 80-byte records, and each part is padded to a full one. Two
  // 140-byte column descriptions take 280 bytes, padded to 320; two rows of 16 bytes take 32,
  // padded to 80. The headers make up the other 720.
  EXPECT_EQ((*bytes)->size(), 720u + 320u + 80u);
  EXPECT_FALSE(std::filesystem::exists(tree.path("sub/dm.xpt")));
}

TEST(HostSubmission, AMemberFileChangedWhileComposingIsReportedAtTheMember) {
  TempTree tree;
  write_host_project(tree);
  auto host = std::make_shared<FolderHost>();
  const auto change = [&tree] {
    // The added YAML comment leaves the meaning of the specification as it was and changes just
    // its bytes, so the test shows that content is compared and not the parsed result.
    tree.write("dm_spec.yaml", std::string(kHostDmSpecification) + "# changed\n");
  };
  Submission submission =
      open_project_submission(host_request(tree, host), host_composition(change));
  ASSERT_TRUE(submission_failed(submission));
  ASSERT_FALSE(submission.issues.empty());
  EXPECT_EQ(submission.issues[0].code, DiagnosticKind::ResourceContentChanged)
      << host_issue_text(submission);
  EXPECT_EQ(submission.issues[0].spec_paths, std::vector<std::string>{"sdtm.specs[0]"})
      << host_issue_text(submission);
}

}  // namespace
}  // namespace quelt
