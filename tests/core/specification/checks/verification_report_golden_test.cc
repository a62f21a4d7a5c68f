/*
 * Compares the verification report of each fixture specification with a stored text, byte for
 * byte. The parameter is a base name under the fixture directory: the .yaml file is the input and
 * the .sets.txt file beside it is the expected report. Setting QUELT_UPDATE_GOLDEN rewrites the
 * stored text from the current result before the comparison.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/ast/specification.h"
#include "core/codelist_source/codelist_catalogue.h"
#include "support/front_end_report.h"
#include "support/verification_report.h"

namespace quelt {
namespace {

const std::filesystem::path kFixtures = std::filesystem::path(QUELT_FIXTURES) / "verifications";

// Binary mode keeps line endings as stored, so the comparison sees the real bytes. A file that
// cannot be opened reads as an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A project with one text codelist SEX (F, M).
const CodelistCatalogue& project_codelists() {
  static const CodelistSource file = [] {
    CodelistSource source;
    Codelist sex;
    sex.id.text = "SEX";
    sex.items.emplace();
    for (const char* value : {"F", "M"}) {
      CodelistItem item;
      item.value = OwnedCell{std::string(value)};
      sex.items->items.push_back(std::move(item));
    }
    source.codelists.push_back(std::move(sex));
    return source;
  }();
  // The catalogue is built from the address of file, so file is static too and is initialised
  // first.
  static const CodelistCatalogue catalogue{{&file}};
  return catalogue;
}

class VerificationReportGolden : public ::testing::TestWithParam<const char*> {};

// Each fixture's verification sets and findings match the stored report.
TEST_P(VerificationReportGolden, MatchesItsReport) {
  const std::filesystem::path base = kFixtures / GetParam();
  const std::string report = testing::verification_report_json(
      testing::decode_specification_text(read_text(base.string() + ".yaml")), &project_codelists(),
      false);
  const std::filesystem::path golden = base.string() + ".sets.txt";
  // The variable counts as set even when its value is empty. Writing comes before the existence
  // check, so an update run can also create a report that is not there yet.
  if (std::getenv("QUELT_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden, std::ios::binary) << report;
  }
  ASSERT_TRUE(std::filesystem::exists(golden)) << "no stored report; the checks give:\n" << report;
  EXPECT_EQ(report, read_text(golden));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VerificationReportGolden, ::testing::Values("adsl", "refusals"));

}  // namespace
}  // namespace quelt
