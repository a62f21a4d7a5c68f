/*
 * Builds a producer contract from each named fixture and compares its text report, whether of
 * success or failure, with the report stored beside it. For a fixture, the test reads the yaml,
 * gathers the linked schemas with offered_producers, loads the optional function and codelist
 * files through FixtureProject, and hands all three to the report builder. With
 * QUELT_UPDATE_GOLDEN set, the stored report is rewritten before the comparison.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/codelist_source/codelist_catalogue.h"
#include "core/codelist_source/codelist_file.h"
#include "core/function_definition/function_definition.h"
#include "support/front_end_report.h"
#include "support/producer_contract_report.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

const std::filesystem::path kGoldenFixtures =
    std::filesystem::path(QUELT_FIXTURES) / "producer_contract";

// Binary mode keeps line endings as stored, so reports compare byte for byte. A file that cannot
// be opened gives an empty string.
std::string read_golden_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The caller's links: each input's `schema` whose document lies beside the
// fixture (the fixture itself for "spec.yaml"); others are left unresolved.
std::vector<testing::OfferedProducer> offered_producers(const std::string& yaml) {
  std::vector<testing::OfferedProducer> offered;
  for (const InputDeclaration& input : testing::decode_specification_text(yaml).inputs) {
    if (!input.schema) continue;
    const std::string& schema = input.schema->text;
    if (schema == "spec.yaml") {
      offered.push_back({input.name.text, schema, yaml});
    } else if (std::filesystem::exists(kGoldenFixtures / schema)) {
      offered.push_back({input.name.text, schema, read_golden_text(kGoldenFixtures / schema)});
    }
  }
  return offered;
}

// The project a fixture is built in: the function file and the codelist
// file beside it (<fixture>.function.yaml, <fixture>.codelists.yaml); a
// fixture with neither is built without a project.
struct FixtureProject {
  // The catalogue holds a pointer into codelists, and project holds the address of catalogue.
  // These members must stay where they are while project is in use, so build the object in place
  // and don't copy or move it.
  std::vector<FunctionDefinition> functions;
  std::optional<CodelistFile> codelists;
  CodelistCatalogue catalogue;
  ContractProject project;
  bool present = false;

  explicit FixtureProject(const std::filesystem::path& base) {
    const std::filesystem::path function = base.string() + ".function.yaml";
    const std::filesystem::path codelist = base.string() + ".codelists.yaml";
    if (std::filesystem::exists(function)) {
      const testing::YamlDocument document(read_golden_text(function));
      auto decoded = decode_function_definition_document(document.document(), &document.source_map());
      EXPECT_TRUE(decoded.has_value()) << function;
      if (decoded) functions.push_back(*std::move(decoded));
      // Set even when decoding failed: the flag says that a file was found, not that it was
      // readable.
      present = true;
    }
    if (std::filesystem::exists(codelist)) {
      const testing::YamlDocument document(read_golden_text(codelist));
      auto decoded = decode_codelist_file(document.document(), &document.source_map());
      EXPECT_TRUE(decoded.has_value()) << codelist;
      if (decoded) {
        codelists = *std::move(decoded);
        // The address is taken after the move into the member, so it points at the lasting object
        // and not at the local decoded value.
        catalogue.files.push_back(&codelists->source);
      }
      present = true;
    }
    // Filled last, once the functions and the catalogue are complete. It is set without any files
    // too, so callers must look at present to tell whether there is a project.
    project = ContractProject{functions, HostLanguage::R, &catalogue, {}};
  }
};

// The parameter is the fixture's file name without extension, from which the paths of its
// companion files are formed.
class ProducerContractGolden : public ::testing::TestWithParam<const char*> {};

// Each fixture builds to the stored contract summary, or fails as stored.
TEST_P(ProducerContractGolden, MatchesItsReport) {
  const std::filesystem::path base = kGoldenFixtures / GetParam();
  const std::string yaml = read_golden_text(base.string() + ".yaml");
  const FixtureProject project(base);
  const std::string report = testing::producer_contract_report(
      yaml, offered_producers(yaml), project.present ? &project.project : nullptr);
  const std::filesystem::path golden = base.string() + ".contract.txt";
  // Any value of the variable counts, even an empty one. The temporary stream closes at the end of
  // its statement, so the comparison below reads the complete new report.
  if (std::getenv("QUELT_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden, std::ios::binary) << report;
  }
  // Stops here when no report is stored and prints the built one, so that it can be looked over
  // before it is saved.
  ASSERT_TRUE(std::filesystem::exists(golden)) << "no stored report; the build gives:\n" << report;
  EXPECT_EQ(report, read_golden_text(golden));
}

// Fixtures are not discovered from the directory: one runs only when named here. "link_problems",
// for example, reads link_problems.yaml and compares with link_problems.contract.txt.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ProducerContractGolden,
    ::testing::Values("valid_single_input", "valid_rows_linked", "link_problems",
                      "redundant_types", "duplicate_column", "call_and_designation_findings",
                      "parent_declared", "two_inputs_no_driver", "two_inputs_include",
                      "input_findings", "report_target", "row_driver_options",
                      "unsupported_column_operation", "pair_driver_not_rooted", "unreadable_link",
                      "project_call_bound", "project_call_arguments", "project_call_references", "codelist_binding",
                      "verification_predicates", "aggregate_derive_window", "rows_template_read", "codelist_findings"));

}  // namespace
}  // namespace quelt
