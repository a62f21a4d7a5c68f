#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "application/submission/project_submission.h"
#include "application/submission/submission_recording.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/resource/host_resolver.h"
#include "core/resource/resource_path.h"
#include "facade/host/host_resource_provider.h"
#include "submission_fixture.h"

namespace quelt {
namespace {

using testing::first_issue_text;
using testing::kDmSpecification;
using testing::SubmissionProject;

// A host whose registry is a folder: every (base, path) is joined and read
// from the disk, and staged outputs are kept in memory until published.
class FolderHost final : public HostResolver {
 public:
  // Runs on every joined path once its bytes were read.
  std::function<void(const std::string&)> after_read;

  std::expected<HostResponse, ResolverFailure> resolve_resource(const HostRequest& request) override {
    const auto refuse = [](ResourceFailureKind kind) {
      return std::unexpected(resolver_failure_of(ResourceFailure::of(kind)));
    };
    std::lock_guard lock(mutex_);
    switch (request.operation) {
      case ResourceOperation::Stage: {
        if (!request.expected || !request.content) return refuse(ResourceFailureKind::Rejected);
        std::string key = "stage:" + std::to_string(staged_.size()) + ":" + std::string(*request.expected);
        staged_[key] = {std::string(*request.expected), request.content};
        return HostResponse{key, nullptr, nullptr};
      }
      case ResourceOperation::Publish: {
        const auto found = staged_.find(std::string(request.expected.value_or("")));
        if (found == staged_.end()) return refuse(ResourceFailureKind::Publication);
        published_[found->second.first] = found->second.second;
        staged_.erase(found);
        return HostResponse{std::string(*request.expected), nullptr, nullptr};
      }
      case ResourceOperation::Cleanup:
        staged_.erase(std::string(request.expected.value_or("")));
        return HostResponse{std::string(request.expected.value_or("")), nullptr, nullptr};
      default: break;
    }
    auto joined = join_resource_path(request.base, request.path);
    if (!joined) return refuse(ResourceFailureKind::Rejected);
    if (request.operation == ResourceOperation::Resolve) return HostResponse{*joined, nullptr, nullptr};
    std::ifstream in(*joined, std::ios::binary);
    if (!in) return refuse(ResourceFailureKind::Missing);
    auto content = std::make_shared<const std::string>(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    if (request.operation == ResourceOperation::Locate) return HostResponse{*joined, nullptr, nullptr};
    if (after_read) after_read(*joined);
    return HostResponse{*joined, std::move(content), nullptr};
  }

  std::map<std::string, SharedBytes> published() {
    std::lock_guard lock(mutex_);
    return published_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::pair<std::string, SharedBytes>> staged_;
  std::map<std::string, SharedBytes> published_;
};

// The project with transport xpt, read through the host.
SubmissionRequest host_request(const SubmissionProject& project, std::shared_ptr<FolderHost> host) {
  project.edit("project.yaml", "  define: sub/define.xml\n",
               "  define: sub/define.xml\n  transport: xpt\n");
  SubmissionRequest request = project.request();
  request.host_resources = host_resource_provider(std::move(host));
  return request;
}

TEST(HostSubmission, KeepsTransportBytesForTheHostsStaging) {
  SubmissionProject project;
  auto host = std::make_shared<FolderHost>();
  Submission submission = open_project_submission(host_request(project, host));
  ASSERT_FALSE(submission_failed(submission)) << first_issue_text(submission);
  ASSERT_EQ(submission.files.size(), 2u);
  EXPECT_EQ(submission.files[0].path, "sub/dm.xpt");
  EXPECT_TRUE(std::holds_alternative<HostTarget>(submission.files[0].target));
  ASSERT_NE(submission.files[0].content, nullptr);
  EXPECT_EQ(submission.files[0].content->size(), 720u + 320u + 80u);
  EXPECT_FALSE(std::filesystem::exists(project.tree.path("sub/dm.xpt")));
}

TEST(HostSubmission, AMemberFileChangedAfterItWasLoadedIsReportedAtTheMember) {
  SubmissionProject project;
  auto host = std::make_shared<FolderHost>();
  // The member is changed once it was loaded: when its published dataset's
  // path is resolved.
  // The member is changed once the member loading read it: its second read,
  // after the one of the project's preparation.
  int reads = 0;
  host->after_read = [&project, &reads](const std::string& path) {
    if (path.ends_with("dm_spec.yaml") && ++reads == 2) {
      project.tree.write("dm_spec.yaml", std::string(kDmSpecification) + "# changed\n");
    }
  };
  Submission submission = open_project_submission(host_request(project, host));
  ASSERT_TRUE(submission_failed(submission));
  ASSERT_FALSE(submission.issues.empty());
  EXPECT_EQ(submission.issues[0].code, DiagnosticKind::ResourceContentChanged)
      << first_issue_text(submission);
  EXPECT_EQ(submission.issues[0].spec_paths, std::vector<std::string>{"sdtm.specs[0]"})
      << first_issue_text(submission);
}

// A document a member names (here an included fragment) that changes once
// the member was loaded is reported at the declaration naming it, not as a
// change of the project.
TEST(HostSubmission, AChangedDocumentAMemberNamesIsReportedAtItsDeclaration) {
  SubmissionProject project;
  project.tree.write("frag.yaml", "quelt: '1.0'\ntype: spec\nmetadata: {owner: data team}\n");
  project.edit("dm_spec.yaml", "type: spec\n", "type: spec\ninclude: [frag.yaml]\n");
  testing::publish_with_engine(project.tree, "dm_spec.yaml");
  auto host = std::make_shared<FolderHost>();
  int reads = 0;
  host->after_read = [&reads](const std::string& path) {
    if (path.ends_with("frag.yaml")) ++reads;
  };
  // A first submission counts the fragment's reads; the second changes it
  // after the last read before the submission checks its resources again.
  SubmissionRequest request = host_request(project, host);
  ASSERT_FALSE(submission_failed(open_project_submission(request)));
  // The last read is the submission's own check of what it read.
  const int last = reads - 1;
  ASSERT_GT(last, 0);
  reads = 0;
  host->after_read = [&project, &reads, last](const std::string& path) {
    if (path.ends_with("frag.yaml") && ++reads == last) {
      project.tree.write("frag.yaml", "quelt: '1.0'\ntype: spec\nmetadata: {owner: others}\n");
    }
  };
  Submission submission = open_project_submission(request);
  ASSERT_TRUE(submission_failed(submission));
  ASSERT_FALSE(submission.issues.empty());
  EXPECT_EQ(submission.issues[0].code, DiagnosticKind::ResourceContentChanged)
      << first_issue_text(submission);
  EXPECT_EQ(submission.issues[0].spec_paths, std::vector<std::string>{"include[0]"})
      << first_issue_text(submission);
}

}  // namespace
}  // namespace quelt
