#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "support/fake_contract_row_analysis.h"
#include "support/front_end_report.h"
#include "support/producer_contract_report.h"

namespace quelt {
namespace {

const std::filesystem::path kFixtures =
    std::filesystem::path(QUELT_FIXTURES) / "producer_contract";

std::string read_text(const std::filesystem::path& path) {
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
    } else if (std::filesystem::exists(kFixtures / schema)) {
      offered.push_back({input.name.text, schema, read_text(kFixtures / schema)});
    }
  }
  return offered;
}

class ProducerContractGolden : public ::testing::TestWithParam<const char*> {};

// Each fixture builds to the stored contract summary, or fails as stored.
TEST_P(ProducerContractGolden, MatchesItsReport) {
  const std::filesystem::path base = kFixtures / GetParam();
  const std::string yaml = read_text(base.string() + ".yaml");
  const testing::FakeContractRowAnalysis rows;
  const std::string report =
      testing::producer_contract_report(yaml, offered_producers(yaml), rows);
  const std::filesystem::path golden = base.string() + ".contract.txt";
  if (std::getenv("QUELT_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden, std::ios::binary) << report;
  }
  ASSERT_TRUE(std::filesystem::exists(golden)) << "no stored report; the build gives:\n" << report;
  EXPECT_EQ(report, read_text(golden));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ProducerContractGolden,
    ::testing::Values("valid_single_input", "valid_rows_linked", "link_problems",
                      "redundant_types", "duplicate_column", "call_and_designation_findings",
                      "parent_declared", "two_inputs_no_driver", "two_inputs_include",
                      "input_findings", "report_target", "row_driver_options",
                      "unsupported_column_operation", "pair_driver_not_rooted", "unreadable_link"));

}  // namespace
}  // namespace quelt
