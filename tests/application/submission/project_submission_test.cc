/*
 * Runs whole submissions against small projects in temporary folders, from the request to the
 * files a save writes. Opening a submission reads the project, its members and their published
 * datasets and composes the output in memory; on success the transport files come first and the
 * Define document last. On failure the submission carries a failure variant and issues, and offers
 * nothing to save. save_submission stands in for the later save step: it reopens the released
 * targets, writes the bytes and records the publication. Tests that hand the written files to
 * outside tools need those tools installed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "adapters/file_publication/staged_file.h"
#include "application/submission/project_submission.h"
#include "application/submission/submission_recording.h"
#include "core/column_table/column_table.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "submission_fixture.h"
#include "support/publication_fixture.h"
#include "support/submission_peers.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::file_paths;
using testing::first_issue_text;
using testing::kSubmissionProject;
using testing::kDmSpecification;
using testing::kRawRows;
using testing::SubmissionProject;
using testing::TempTree;

TEST(ProjectSubmission, StagesTheDefineDocumentOfAPackage) {
  SubmissionProject project;
  Submission submission = open_project_submission(project.request());
  ASSERT_FALSE(submission_failed(submission)) << first_issue_text(submission);
  EXPECT_EQ(submission.section, SubmissionSectionCode::Sdtm);
  // Without a declared transport the Define document is the only file; the published CSV is
  // referenced where it lies and not copied into the submission.
  EXPECT_EQ(file_paths(submission), std::vector<std::string>{"sub/define.xml"});
  const auto& bytes = submission.files[0].content;
  EXPECT_TRUE(bytes->starts_with("<?xml")) << bytes->substr(0, 40);
  // The dataset's leaf is the published file, relative to the Define file.
  EXPECT_NE(bytes->find("def:leaf ID=\"LF.DM\" xlink:href=\"dm.csv\""), std::string::npos)
      << *bytes;
  EXPECT_NE(bytes->find("2026-09-11T08:30:15"), std::string::npos);
  EXPECT_EQ(submission.context.members.size(), 1u);
  // Nothing was written beside the targets.
  EXPECT_FALSE(std::filesystem::exists(project.tree.path("sub/define.xml")));
  EXPECT_TRUE(testing::staging_leftovers(project.tree.path("sub")).empty());
}

// Composition writes nothing to disk: the transport file waits in memory,
// so a host that ends before the save leaves nothing beside the targets.
TEST(ProjectSubmission, KeepsTransportFilesInMemoryUntilTheSave) {
  SubmissionProject project;
  project.edit("project.yaml", "  define: sub/define.xml\n",
               "  define: sub/define.xml\n  transport: xpt\n");
  Submission submission = open_project_submission(project.request());
  ASSERT_FALSE(submission_failed(submission)) << first_issue_text(submission);
  EXPECT_EQ(file_paths(submission), (std::vector<std::string>{"sub/dm.xpt", "sub/define.xml"}));
  ASSERT_NE(submission.files[0].content, nullptr);
  // 720 header bytes, two NAMESTR records and two observations.
  EXPECT_EQ(submission.files[0].content->size(), 720u + 320u + 80u);
  EXPECT_TRUE(testing::staging_leftovers(project.tree.path("sub")).empty());
  EXPECT_FALSE(std::filesystem::exists(project.tree.path("sub/dm.xpt")));
  const auto entries = staged_submission_files(submission);
  ASSERT_EQ(entries.size(), 2u);
  // This compares the pointers, not the text: the save entry shares the bytes the submission
  // holds.
  EXPECT_EQ(entries[0].content, submission.files[0].content);
}

// One failing case per step: the variant the use case stops with, and the
// first issue's kind, spec path and context.
TEST(ProjectSubmission, EachStepStopsWithItsFailure) {
  // The number in a name is the step expected to stop. The variant is the index of the alternative
  // held by the failure, so reordering those alternatives changes the numbers here. An empty spec
  // path leaves that check out, and the context is only searched for in the text of the first
  // issue.
  struct Case {
    std::string name;
    std::function<void(SubmissionProject&, SubmissionRequest&)> edit;
    std::size_t variant;
    DiagnosticKind kind;
    std::string spec_path;
    std::string context;
  } cases[] = {
      {"1 creation time",
       [](SubmissionProject&, SubmissionRequest& r) { r.created = "2026-09-11"; }, 3,
       DiagnosticKind::DefineCreatedInvalid, "created", "expected whole-second civil datetime"},
      {"2 owner",
       [](SubmissionProject& p, SubmissionRequest& r) {
         // Here the folder is missing as well as the file; in the next case the folder exists and
         // only the file is absent. Both end as a missing resource without a spec path, because
         // the path comes from the request.
         r.project_path = p.tree.path("absent/project.yaml");
       },
       2, DiagnosticKind::ResourceMissing, "", "absent/project.yaml"},
      {"4 project",
       [](SubmissionProject& p, SubmissionRequest& r) {
         r.project_path = p.tree.path("other.yaml");
       },
       2, DiagnosticKind::ResourceMissing, "", "other.yaml"},
      {"4 project document",
       [](SubmissionProject& p, SubmissionRequest&) {
         // The header is still well-formed YAML, so the document is read and then refused for its
         // type, which is a different variant from a file that cannot be read.
         p.edit("project.yaml", "type: project", "type: projects");
       },
       0, DiagnosticKind::HeaderFileType, "", R"("type":"projects")"},
      {"6 section", [](SubmissionProject&, SubmissionRequest& r) { r.section = "adam"; }, 2,
       DiagnosticKind::ProjectUnknownSection, "", R"("sections":["sdtm"])"},
      {"7 declarations",
       [](SubmissionProject& p, SubmissionRequest&) {
         p.edit("project.yaml", "  standards: [{name: SDTMIG, version: '3.3', status: Final}]\n",
                "");
       },
       3, DiagnosticKind::DefineRequiredDeclaration, "sdtm.standards", ""},
      {"8 define path",
       [](SubmissionProject& p, SubmissionRequest&) {
         // The doubled slash would lead to the same file on disk, but the declared text is refused
         // as it stands and not normalised.
         p.edit("project.yaml", "define: sub/define.xml", "define: sub//define.xml");
       },
       1, DiagnosticKind::ApplicationRejected, "sdtm.define", "sub//define.xml"},
      {"8 define path leaving its folder",
       [](SubmissionProject& p, SubmissionRequest&) {
         // This path ends where it began, in sub, so the refusal rests on the ".." in the text and
         // not on the place it leads to.
         p.edit("project.yaml", "define: sub/define.xml", "define: sub/../sub/define.xml");
       },
       1, DiagnosticKind::ApplicationRejected, "sdtm.define", "sub/../sub/define.xml"},
      {"9 output path leaving its folder",
       [](SubmissionProject& p, SubmissionRequest&) {
         p.edit("dm_spec.yaml", "path: sub/dm.csv", "path: sub/../sub/dm.csv");
       },
       1, DiagnosticKind::ApplicationRejected, "sdtm.specs[0].output.path", "sub/../sub/dm.csv"},
      {"9 member file",
       [](SubmissionProject& p, SubmissionRequest&) {
         // The missing file is reported at the entry of the specs list that names it, unlike a
         // missing project file, which has no such place.
         p.edit("project.yaml", "specs: [dm_spec.yaml]", "specs: [dm_gone.yaml]");
       },
       2, DiagnosticKind::ResourceMissing, "sdtm.specs[0]", "dm_gone.yaml"},
      {"9 member outside the package",
       [](SubmissionProject& p, SubmissionRequest&) {
         // The dataset stays in sub while the Define document moves to pkg, and without a
         // transport the reference must point at the published file below the Define folder.
         p.edit("project.yaml", "define: sub/define.xml", "define: pkg/define.xml");
       },
       3, DiagnosticKind::DefineArtifactOutsidePackage, "sdtm.specs[0]", "pkg/define.xml"},
      {"9 output on the Define path",
       [](SubmissionProject& p, SubmissionRequest&) {
         // DM.csv and dm.csv differ only in case, which is enough for a collision. The two share a
         // folder, so the package check does not stop this case first.
         p.edit("project.yaml", "define: sub/define.xml", "define: sub/DM.csv");
       },
       3, DiagnosticKind::DefineArtifactCollision, "sdtm.specs[0]", "sub/dm.csv"},
      {"10 input is a written target",
       [](SubmissionProject& p, SubmissionRequest&) {
         p.edit("project.yaml", "define: sub/define.xml", "define: raw.csv");
         // The output has to move along with the Define document. Left in sub/dm.csv it would
         // still be below the project folder; at dm.csv it sits directly beside raw.csv, and the
         // one conflict left is the input raw.csv being a written target.
         p.edit("dm_spec.yaml", "path: sub/dm.csv", "path: dm.csv");
       },
       3, DiagnosticKind::DefineTransportCollision, "sdtm.specs[0].input.src.path", "raw.csv"},
      {"12 composition", [](SubmissionProject&, SubmissionRequest& r) { r.version.clear(); }, 3,
       DiagnosticKind::SubmissionSourceVersion, "sdtm.source_system_version", ""},
      {"13 rendering", [](SubmissionProject&, SubmissionRequest& r) { r.version = "\x01"; }, 3,
       DiagnosticKind::SubmissionXmlInvalid, "", ""},
      {"15 published dataset",
       [](SubmissionProject& p, SubmissionRequest&) {
         // Only the dataset is overwritten, with one row in place of two. The records of its run
         // stay as they were, so the row counts disagree and the dataset counts as stale.
         p.tree.write("sub/dm.csv", "USUBJID,AGE\nS1,34\n");
       },
       3, DiagnosticKind::StaleArtifact, "sdtm.specs[0].output.report", R"("reason":"row_count")"},
      {"16 published contract",
       [](SubmissionProject& p, SubmissionRequest&) {
         p.edit("project.yaml", "  define: sub/define.xml\n", "  define: sub/define.xml\n  transport: xpt\n");
         // Republishing, instead of just writing the file as in the stale case, gets past the
         // staleness check. What remains wrong is the column order, AGE before USUBJID.
         p.republish_dm("AGE,USUBJID\n34,S1\n51,S2\n");
       },
       3, DiagnosticKind::ProducerContractMismatch, "datasets.DM.artifact",
       "published artifact fields or order differ from the output contract"},
      {"16 transport artifact",
       [](SubmissionProject& p, SubmissionRequest&) {
         p.edit("project.yaml", "  define: sub/define.xml\n",
                "  define: sub/define.xml\n  transport: xpt\n");
         // A text that the SAS transport cannot carry.
         p.republish_dm("USUBJID,AGE\nS\xc3\xa9,34\nS2,51\n");
       },
       3, DiagnosticKind::TransportTextInvalid, "datasets.DM.columns.USUBJID", "ascii"},
      // A target that is no file, or lies behind a link, is the fault of
      // the path the project names.
      {"18 admission",
       [](SubmissionProject& p, SubmissionRequest&) { p.tree.mkdir("sub/define.xml"); }, 5,
       DiagnosticKind::PublicationTargetNotRegularFile, "sdtm.define", R"("path":"sub/define.xml")"},
      {"18 admission through a linked folder",
       [](SubmissionProject& p, SubmissionRequest&) {
         // The folder behind the link is real, so only the link itself is at fault. With a
         // transport the package holds linked/dm.xpt instead of sub/dm.csv, which keeps the
         // dataset inside the package. That file comes before the Define document and is therefore
         // the path reported.
         p.tree.mkdir("elsewhere");
         p.tree.symlink(p.tree.path("elsewhere"), "linked");
         p.edit("project.yaml", "  define: sub/define.xml\n",
                "  define: linked/define.xml\n  transport: xpt\n");
       },
       5, DiagnosticKind::PublicationTargetSymlink, "sdtm.define", R"("path":"linked/dm.xpt")"},
  };
  for (Case& c : cases) {
    // A fresh project per case keeps one edit from leaking into the next. The request is built
    // before the edit so that a case can change either the request or the files; the files are
    // read when the submission is opened.
    SubmissionProject project;
    SubmissionRequest request = project.request();
    c.edit(project, request);
    Submission submission = open_project_submission(request);
    ASSERT_TRUE(submission_failed(submission)) << c.name;
    // Reading the failure is valid only after the assertion above has shown that there is one.
    EXPECT_EQ(submission.failure->index(), c.variant) << c.name << ": " << first_issue_text(submission);
    ASSERT_FALSE(submission.issues.empty()) << c.name;
    const Diagnostic& issue = submission.issues[0];
    EXPECT_EQ(issue.code, c.kind) << c.name << ": " << first_issue_text(submission);
    if (!c.spec_path.empty()) {
      EXPECT_EQ(issue.spec_paths, std::vector<std::string>{c.spec_path}) << c.name;
    }
    EXPECT_NE(first_issue_text(submission).find(c.context), std::string::npos)
        << c.name << ": " << first_issue_text(submission);
    // Files composed before the stop may still be listed, but none may count as published. The
    // list may also be empty, and then the loop checks nothing.
    for (const SubmissionFile& file : submission.files) {
      EXPECT_EQ(file.state == SubmissionFileState::NotPublished ||
                    file.state == SubmissionFileState::Failed,
                true)
          << c.name;
    }
    // This is what keeps a failed submission from being saved in part: a save that takes its
    // entries from here has nothing to write.
    EXPECT_TRUE(staged_submission_files(submission).empty()) << c.name;
  }
}

TEST(ProjectSubmission, AFailedTransportWriteLeavesEarlierFilesUnpublished) {
  SubmissionProject project;
  project.edit("project.yaml", "  define: sub/define.xml\n", "  define: sub/define.xml\n  transport: xpt\n");
  // The added member comes second in the section, so dm.xpt is handled before ae.xpt is reached.
  project.add_ae("AE");
  // The second dataset's target cannot be staged: something that is no file
  // holds its name.
  project.tree.mkdir("sub/ae.xpt");
  Submission submission = open_project_submission(project.request());
  ASSERT_TRUE(submission_failed(submission));
  // Only the first file is listed, since the second was refused before it could join the list.
  EXPECT_EQ(file_paths(submission), std::vector<std::string>{"sub/dm.xpt"});
  EXPECT_EQ(submission.files[0].state, SubmissionFileState::NotPublished);
  const auto* refused = std::get_if<submission_failure::PublicationTargetFailure>(&*submission.failure);
  ASSERT_NE(refused, nullptr) << first_issue_text(submission);
  // The index counts from zero and names the refused target, here ae.xpt. It is one past the end
  // of the listed files, so it must not be used to index them.
  EXPECT_EQ(refused->file, 1u);
  EXPECT_TRUE(testing::staging_leftovers(project.tree.path("sub")).empty());
}

TEST(ProjectSubmission, TransportNamesDifferingInCaseCollide) {
  SubmissionProject project;
  project.edit("project.yaml", "  define: sub/define.xml\n", "  define: sub/define.xml\n  transport: dataset_json\n");
  // The domain dm differs from DM only in case, and transport names are lowercased, so both
  // members ask for sub/dm.json.
  project.add_ae("dm");
  Submission submission = open_project_submission(project.request());
  ASSERT_TRUE(submission_failed(submission));
  const Diagnostic& issue = submission.issues.at(0);
  EXPECT_EQ(issue.code, DiagnosticKind::DefineTransportCollision) << first_issue_text(submission);
  // The first member keeps the name and the second is the one reported.
  EXPECT_EQ(issue.spec_paths, std::vector<std::string>{"sdtm.specs[1]"});
  EXPECT_EQ(issue.context.find("path")->as_string(), "sub/dm.json");
}

// Writes every file in order, the Define document last, as the planned
// save does: the submission holds its targets released, and each is opened
// again for the write.
void save_submission(Submission& submission) {
  std::vector<PlannedSaveEntry> entries = staged_submission_files(submission);
  for (PlannedSaveEntry& entry : entries) {
    // An invalid directory handle shows that the target was released. The submission can stay open
    // for long without holding its folders.
    EXPECT_FALSE(std::get<FileTarget>(*entry.target).directory.valid()) << entry.path;
    auto opened = reopen_publication_target(*entry.target);
    // A failed assertion leaves only this helper, not the calling test. The recording below is
    // then skipped, and the caller goes on to its own checks.
    ASSERT_TRUE(opened.has_value()) << entry.path;
    const auto& target = std::get<FileTarget>(*opened);
    ASSERT_TRUE(write_fixed_file_windows(target, entry.path, *entry.content).has_value())
        << entry.path;
  }
  // This comes after the loop because it states that the whole set was published, giving the
  // number of entries written.
  record_submission_publication(submission, entries.size(), submission_publication::AllPublished{});
}

TEST(ProjectSubmission, SavedTransportFileReadsBackAsThePublishedDataset) {
  QUELT_REQUIRE_PEER(testing::haven_peer());
  SubmissionProject project;
  project.edit("project.yaml", "  define: sub/define.xml\n", "  define: sub/define.xml\n  transport: xpt\n");
  Submission submission = open_project_submission(project.request());
  ASSERT_FALSE(submission_failed(submission)) << first_issue_text(submission);
  save_submission(submission);
  // Recording a complete publication must not turn the submission into a failed one.
  EXPECT_FALSE(submission_failed(submission));
  EXPECT_TRUE(testing::staging_leftovers(project.tree.path("sub")).empty());
  // The file is read back by an independent reader, so an error made by both a writer and a reader
  // of this project could not hide. The dump shows labels, column types and values, with AGE as a
  // number.
  const auto dump = testing::run_command("Rscript '" QUELT_FIXTURES "/../support/haven_dump.R' '" +
                                         project.tree.path("sub/dm.xpt") + "'");
  EXPECT_EQ(dump.output,
            "dataset Demographics 2\n"
            "column USUBJID | Unique Subject Identifier | - | character\n  S1\n  S2\n"
            "column AGE | Age | - | numeric\n  34\n  51\n");
  const std::string define = testing::whole_file(project.tree.path("sub/define.xml"));
  // With a transport the leaf points at dm.xpt, not at the published dm.csv as it does without
  // one.
  EXPECT_NE(define.find("def:leaf ID=\"LF.DM\" xlink:href=\"dm.xpt\""), std::string::npos) << define;
  // The schema check is an extra here and runs only where xmllint is present; the composition test
  // below requires the tool. The option --nonet keeps it from fetching anything over the network.
  if (testing::xmllint_peer().available) {
    const auto checked = testing::run_command(
        "xmllint --noout --nonet --schema '" QUELT_TESTDATA
        "/define-xml-2.1/schema/cdisc-define-2.1/define2-1-0.xsd' '" +
        project.tree.path("sub/define.xml") + "' 2>&1");
    // The redirect in the command matters, because xmllint prints its verdict on the error stream.
    // A rejected document says "fails to validate", which does not contain the word searched for.
    EXPECT_NE(checked.output.find("validates"), std::string::npos) << checked.output;
  }
}

// The composition fixture's project as its runs would have left it: every
// tabulation dataset published, the codelist files declared by the project.
TEST(ProjectSubmission, SubmitsTheCompositionFixturesTabulationSection) {
  QUELT_REQUIRE_PEER(testing::xmllint_peer());
  TempTree tree;
  const std::string fixture = QUELT_FIXTURES "/submission_project/";
  for (const char* name :
       {"dm.yaml", "ae.yaml", "suppae.yaml", "adsl.yaml", "ct.yaml", "sponsor.yaml"}) {
    // The specification loader takes an input's path in its short form.
    std::string text = testing::whole_file(fixture + name);
    // Takes the path out of its braces: for {path: raw/dm.csv} the opening has 7 characters and
    // the brace closes at offset 17, so the 10 characters between them replace all 18. Only the
    // first occurrence in a file is changed, and a file without one is written as it is.
    if (const std::size_t at = text.find("{path: "); at != std::string::npos) {
      const std::size_t end = text.find('}', at);
      text.replace(at, end + 1 - at, text.substr(at + 7, end - at - 7));
    }
    tree.write(name, text);
  }
  std::string project = testing::whole_file(fixture + "project.yaml");
  // The line goes in just before the section so that codelists becomes a key of the project itself
  // and not of sdtm.
  const std::size_t sdtm = project.find("sdtm:");
  ASSERT_NE(sdtm, std::string::npos);
  project.insert(sdtm, "codelists: [ct.yaml, sponsor.yaml]\n");
  tree.write("project.yaml", project);
  tree.write("raw/dm.csv", "USUBJID\n");
  tree.write("raw/ae.csv", "USUBJID\n");
  tree.write("raw/suppae.csv", "USUBJID\n");
  // The datasets are written directly and not produced by an engine run, so their columns and
  // values have to agree with the specifications by hand.
  tree.write("out/dm.csv", "STUDYID,USUBJID,SEX,AGE\nS1,01-701-1015,F,63\nS1,01-701-1023,M,64\n");
  tree.write("out/ae.csv",
             "USUBJID,AESEQ,AETERM,AESER,AESEV\n01-701-1015,1,HEADACHE,N,MILD\n"
             "01-701-1015,2,NAUSEA,Y,SEVERE\n");
  tree.write("out/suppae.csv", "USUBJID,QNAM,QVAL\n01-701-1015,AETRTEM,Y\n");
  tree.mkdir("define");
  SubmissionRequest request;
  request.project_path = tree.path("project.yaml");
  request.section = "sdtm";
  request.created = "2026-09-11T08:30:15";
  request.version = "0.9.0";
  Submission submission = open_project_submission(request);
  ASSERT_FALSE(submission_failed(submission)) << first_issue_text(submission);
  // The transport files follow the order dm, ae, suppae, with the Define document last. The ADSL
  // specification is present in the folder, but the request asks for sdtm, so no adsl.xpt appears.
  EXPECT_EQ(file_paths(submission),
            (std::vector<std::string>{"define/dm.xpt", "define/ae.xpt", "define/suppae.xpt",
                                      "define/define.xml"}));
  save_submission(submission);
  const std::string define = testing::whole_file(tree.path("define/define.xml"));
  EXPECT_NE(define.find("xlink:href=\"suppae.xpt\""), std::string::npos) << define;
  const auto checked =
      testing::run_command("xmllint --noout --nonet --schema '" QUELT_TESTDATA
                           "/define-xml-2.1/schema/cdisc-define-2.1/define2-1-0.xsd' '" +
                           tree.path("define/define.xml") + "' 2>&1");
  EXPECT_NE(checked.output.find("validates"), std::string::npos) << checked.output;
}

TEST(ProjectSubmission, IssuesAreLocatedInTheMemberThatDeclaresThem) {
  SubmissionProject project;
  // One row in place of two makes the dataset stale, an issue raised while looking at the data
  // although its declaration is in the specification.
  project.tree.write("sub/dm.csv", "USUBJID,AGE\nS1,34\n");
  Submission submission = open_project_submission(project.request());
  ASSERT_TRUE(submission_failed(submission));
  // The index is built from the submission even though it failed, so the members loaded up to that
  // point must still be available.
  const IssueLocationIndex index = index_submission_locations(submission);
  const auto located = locate_issue(index, submission.issues.at(0));
  ASSERT_TRUE(located.has_value()) << first_issue_text(submission);
  EXPECT_EQ(located->file, project.tree.path("dm_spec.yaml"));
  // The location is in the member's file, not in project.yaml. The number depends on the fixture's
  // text: lines added above the declaration move it.
  EXPECT_EQ(located->line, 15u);
}

TEST(ProjectSubmission, SavedDatasetJsonPassesTheSchema) {
  QUELT_REQUIRE_PEER(testing::ajv_peer());
  SubmissionProject project;
  project.edit("project.yaml", "  define: sub/define.xml\n",
               "  define: sub/define.xml\n  transport: dataset_json\n");
  Submission submission = open_project_submission(project.request());
  ASSERT_FALSE(submission_failed(submission)) << first_issue_text(submission);
  EXPECT_EQ(file_paths(submission), (std::vector<std::string>{"sub/dm.json", "sub/define.xml"}));
  save_submission(submission);
  const auto validated = testing::validate_dataset_json(project.tree.path("sub/dm.json"));
  EXPECT_NE(validated.output.find("valid"), std::string::npos) << validated.output;
  const std::string json = testing::whole_file(project.tree.path("sub/dm.json"));
  // The dataset refers to the Define document by its bare name, as both lie in sub.
  EXPECT_NE(json.find("\"define.xml\""), std::string::npos) << json;
  // The age is written as a JSON number without quotes, while the subject identifier stays a text.
  EXPECT_NE(json.find("[\"S1\", 34]"), std::string::npos) << json;
}

// An input in another format than CSV is counted as its run counted it:
// decoded by the source decoder as the member declares it.
TEST(ProjectSubmission, AnInputOfAnotherFormatIsCountedAsItsRunCountedIt) {
  SubmissionProject project;
  project.edit("project.yaml", "  define: sub/define.xml\n",
               "  define: sub/define.xml\n  transport: dataset_json\n");
  Submission first = open_project_submission(project.request());
  ASSERT_FALSE(submission_failed(first)) << first_issue_text(first);
  // The first submission must really be saved, because the file it writes becomes the input of the
  // next run.
  save_submission(first);
  // DM run again over the Dataset-JSON file the submission wrote.
  project.tree.write("raw.json", testing::whole_file(project.tree.path("sub/dm.json")));
  project.edit("dm_spec.yaml", "src: raw.csv", "src: raw.json");
  // The specification now names another input, so the dataset has to be published again before it
  // can be submitted; otherwise the edited specification would no longer match its run.
  testing::publish_with_engine(project.tree, "dm_spec.yaml");
  Submission again = open_project_submission(project.request());
  EXPECT_FALSE(submission_failed(again)) << first_issue_text(again);
}

TEST(ProjectSubmission, APredecessorOriginLoadsTheOtherSections) {
  SubmissionProject project;
  std::string adsl = kDmSpecification;
  // The ADSL specification is derived from the DM text by replacing phrases. Each length must
  // equal that of the phrase searched for, here 11 for "model: SDTM". If the fixture loses a
  // phrase, find returns npos and replace throws std::out_of_range, which ends the test.
  adsl.replace(adsl.find("model: SDTM"), 11, "model: ADaM");
  adsl.replace(adsl.find("domain: DM"), 10, "domain: ADSL");
  adsl.replace(adsl.find("label: Demographics, class: SPECIAL PURPOSE"), 43,
               "label: Subject-Level Analysis Dataset, class: SUBJECT LEVEL ANALYSIS DATASET");
  // The run reads DM's raw rows under the name DM.
  adsl.replace(adsl.find("  src: raw.csv"), 14, "  DM: raw.csv");
  adsl.replace(adsl.find("src.USUBJID"), 11, "DM.USUBJID");
  adsl.replace(adsl.find("src.AGE"), 7, "DM.AGE");
  adsl.replace(adsl.find("sub/dm.csv"), 10, "sub/adsl.csv");
  adsl.replace(adsl.find("sub/dm_report.csv"), 17, "sub/adsl_report.csv");
  // ADaM origins name no source.
  for (std::size_t at; (at = adsl.find(", source: Sponsor}")) != std::string::npos;) {
    // The 18 characters include the closing brace, which is put back. Each pass removes one
    // occurrence, so the loop ends when none is left.
    adsl.replace(at, 18, "}");
  }
  adsl.replace(adsl.find("core: Req,"), 10, "core: Req, mandatory: true,");
  adsl.replace(adsl.find("core: Exp,"), 10, "core: Req, mandatory: true,");
  // Kept before the origin is changed, this copy differs from the submitted text only in having no
  // predecessor, and it serves as the counterpart at the end.
  const std::string plain = adsl;
  // DM.AGE names a column of a dataset in the other section, and that reference is what makes the
  // sdtm member necessary.
  adsl.replace(adsl.find("{type: Derived}"), 15, "{type: Predecessor, description: DM.AGE}");
  project.tree.write("adsl.yaml", adsl);
  testing::publish_with_engine(project.tree, "adsl.yaml");
  std::string text = kSubmissionProject;
  text += "adam:\n  specs: [adsl.yaml]\n  standards: [{name: ADaMIG, version: '1.3', status: Final}]\n"
          "  define: sub/define.xml\n";
  project.tree.write("project.yaml", text);
  SubmissionRequest request = project.request();
  // Both sections declare the same Define path. That causes no conflict here, as a request submits
  // one section.
  request.section = "adam";

  Submission submission = open_project_submission(request);
  ASSERT_FALSE(submission_failed(submission)) << first_issue_text(submission);
  ASSERT_EQ(submission.context.members.size(), 2u);
  // The member from the other section is added after the section's own, and its spec path still
  // names the section it was declared in.
  EXPECT_EQ(submission.context.members[1].spec_path, "sdtm.specs[0]");
  const auto& define = submission.files.at(0).content;
  EXPECT_NE(define->find("Predecessor"), std::string::npos) << *define;

  // Run again: a specification edited since its run is stale.
  project.tree.write("adsl.yaml", plain);
  testing::publish_with_engine(project.tree, "adsl.yaml");
  Submission alone = open_project_submission(request);
  ASSERT_FALSE(submission_failed(alone)) << first_issue_text(alone);
  // The same request now loads ADSL alone: without a predecessor origin the other section is not
  // read into the members.
  EXPECT_EQ(alone.context.members.size(), 1u);
}

}  // namespace
}  // namespace quelt
