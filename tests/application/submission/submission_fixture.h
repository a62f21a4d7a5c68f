// A project in a scratch tree whose DM dataset, described for submission,
// was run and published with its run report by the engine, for the tests
// of the submission use case.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "application/submission/project_submission.h"
#include "core/file/content_digest.h"
#include "core/json/json_value.h"
#include "facade/runs/checks.h"
#include "facade/host/host_context.h"
#include "facade/projects/saves.h"
#include "facade/runs/specification_runs.h"
#include "support/temp_tree.h"

namespace quelt::testing {

inline constexpr const char* kSubmissionProject =
    "quelt: '1.0'\n"
    "type: project\n"
    "study: {id: S1, name: One, description: Study one, protocol_name: P1}\n"
    "sdtm:\n"
    "  specs: [dm_spec.yaml]\n"
    "  standards: [{name: SDTMIG, version: '3.3', status: Final}]\n"
    "  define: sub/define.xml\n";

inline constexpr const char* kDmSpecification =
    "quelt: '1.0'\n"
    "type: spec\n"
    "model: SDTM\n"
    "domain: DM\n"
    "keys: [USUBJID]\n"
    "input:\n"
    "  src: raw.csv\n"
    "submission: {label: Demographics, class: SPECIAL PURPOSE, structure: One record per subject, "
    "repeating: false}\n"
    "columns:\n"
    "  - {name: USUBJID, type: str, label: Unique Subject Identifier, derivation: src.USUBJID,\n"
    "     submission: {core: Req, length: 12, origins: [{type: Assigned, source: Sponsor}]}}\n"
    "  - {name: AGE, type: int, label: Age, derivation: src.AGE,\n"
    "     submission: {core: Exp, length: 3, method: Age at informed consent in whole years,\n"
    "       origins: [{type: Derived, source: Sponsor}]}}\n"
    "output: {path: sub/dm.csv, report: sub/dm_report.csv, columns: [USUBJID, AGE]}\n";

inline constexpr const char* kRawRows = "USUBJID,AGE\nS1,34\nS2,51\n";

// Runs the specification of the tree as the engine does and saves its
// outputs: the dataset and its run report, published beside it.
inline void publish_with_engine(const TempTree& tree, const std::string& specification) {
  SpecificationRequest request;
  request.specification_path = tree.path(specification);
  request.host = build_host_context(CallHostContext{});
  auto outcome = run_specification(request);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  ASSERT_EQ(run_status(*outcome), RunStatus::Succeeded) << specification;
  auto saved = save_run(*outcome, new_cancellation_token());
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
}

// A project whose DM dataset the engine published in sub/ with its report.
struct SubmissionProject {
  TempTree tree;
  SubmissionProject() {
    tree.write("project.yaml", kSubmissionProject);
    tree.write("dm_spec.yaml", kDmSpecification);
    tree.write("raw.csv", kRawRows);
    tree.mkdir("sub");
    publish_with_engine(tree, "dm_spec.yaml");
  }
  // A second member, AE, published beside DM; `domain` as its document
  // declares it.
  void add_ae(const std::string& domain) const {
    std::string ae = kDmSpecification;
    ae.replace(ae.find("domain: DM"), 10, "domain: " + domain);
    ae.replace(ae.find("sub/dm.csv"), 10, "sub/ae.csv");
    ae.replace(ae.find("sub/dm_report.csv"), 17, "sub/ae_report.csv");
    tree.write("ae_spec.yaml", ae);
    publish_with_engine(tree, "ae_spec.yaml");
    edit("project.yaml", "specs: [dm_spec.yaml]", "specs: [dm_spec.yaml, ae_spec.yaml]");
  }
  void edit(const std::string& file, const std::string& from, const std::string& to) const {
    std::ifstream in(tree.path(file));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    tree.write(file, text);
  }
  // DM published as `content` instead, its report recording what the run
  // wrote: the digest in the report's run row follows the new bytes.
  void republish_dm(const std::string& content) const {
    std::ifstream in(tree.path("sub/dm.csv"), std::ios::binary);
    const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tree.write("sub/dm.csv", content);
    std::ifstream report_in(tree.path("sub/dm_report.csv"), std::ios::binary);
    std::string report((std::istreambuf_iterator<char>(report_in)),
                       std::istreambuf_iterator<char>());
    const std::size_t run = report.find("\nsub/dm.csv,run,");
    ASSERT_NE(run, std::string::npos) << report;
    const std::string recorded = content_digest_text(digest_bytes(old));
    const std::size_t at = report.find(recorded, run);
    ASSERT_LT(at, report.find('\n', run + 1)) << report;
    report.replace(at, recorded.size(), content_digest_text(digest_bytes(content)));
    tree.write("sub/dm_report.csv", report);
  }
  SubmissionRequest request() const {
    SubmissionRequest request;
    request.project_path = tree.path("project.yaml");
    request.section = "sdtm";
    request.created = "2026-09-11T08:30:15";
    request.version = "0.9.0";
    return request;
  }
};

inline std::vector<std::string> file_paths(const Submission& submission) {
  std::vector<std::string> paths;
  for (const SubmissionFile& file : submission.files) paths.push_back(file.path);
  return paths;
}

inline std::string first_issue_text(const Submission& submission) {
  if (submission.issues.empty()) return "<no issue>";
  const Diagnostic& issue = submission.issues[0];
  std::string text = std::to_string(static_cast<int>(issue.code));
  for (const std::string& path : issue.spec_paths) text += " @" + path;
  text += " " + to_compact_json(JsonValue::object(issue.context));
  return text;
}

}  // namespace quelt::testing
