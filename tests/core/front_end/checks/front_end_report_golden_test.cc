/*
 * Compares the front end's report on each YAML fixture with a JSON report stored beside it. A
 * fixture is a directory and a name; the test reads the specification, decodes it, renders the
 * report and compares the texts byte for byte. With QUELT_UPDATE_GOLDEN set, it first overwrites
 * the stored report.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/ast/specification.h"
#include "support/front_end_report.h"

namespace quelt {
namespace {

const std::filesystem::path kFixtures = std::filesystem::path(QUELT_FIXTURES) / "front_end";

std::string read_fixture_text(const std::filesystem::path& path) {
  // Binary mode keeps line endings as they are stored. A file that cannot be opened reads as empty
  // text.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct ReportFixture {
  const char* directory;
  const char* name;
};

// GoogleTest finds this overload by argument lookup and prints the parameter as
// specifications/adlb instead of raw bytes.
void PrintTo(const ReportFixture& fixture, std::ostream* out) {
  *out << fixture.directory << "/" << fixture.name;
}

class FrontEndReportGolden : public ::testing::TestWithParam<ReportFixture> {};

// Each fixture's findings (kind, paths, context, message) and row phase
// lists match the stored report beside it.
TEST_P(FrontEndReportGolden, MatchesItsReport) {
  const std::filesystem::path base = kFixtures / GetParam().directory / GetParam().name;
  const std::string report = testing::front_end_report_json(
      testing::decode_specification_text(read_fixture_text(base.string() + ".yaml")));
  const std::filesystem::path golden = base.string() + ".checks.json";
  // Setting the variable to any value, even an empty one, rewrites the file. The temporary stream
  // closes at the end of its statement, so the comparison below reads the finished text.
  if (std::getenv("QUELT_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden, std::ios::binary) << report;
  }
  ASSERT_TRUE(std::filesystem::exists(golden)) << "no stored report; the checks give:\n" << report;
  EXPECT_EQ(report, read_fixture_text(golden));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FrontEndReportGolden,
    ::testing::Values(ReportFixture{"specifications", "sdtm_dm"},
                      ReportFixture{"specifications", "adam_adsl"},
                      ReportFixture{"specifications", "adlb"},
                      ReportFixture{"checks", "submission_model"},
                      ReportFixture{"checks", "origins"},
                      ReportFixture{"checks", "byte_order_mark"},
                      ReportFixture{"checks", "intermediates"},
                      ReportFixture{"checks", "tree_nodes"},
                      ReportFixture{"checks", "phases_conflict"},
                      ReportFixture{"checks", "phases_undeclared"},
                      ReportFixture{"checks", "phases_needs"},
                      ReportFixture{"checks", "phases_keys"}));

}  // namespace
}  // namespace quelt
