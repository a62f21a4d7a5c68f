// Every specification under fixtures/row_analysis and its entry folder is
// analysed by the production row analysis, with its inputs' declared
// `types` as the decoded sources' columns; the report is compared with the
// text file of the same name in the entry folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/row_analysis_report.h"

namespace quelt {
namespace {

std::string read_entry_fixture(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string without_trailing_space(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST(SpecificationRows, ReportsMatchTheirText) {
  const std::filesystem::path fixtures = std::filesystem::path(QUELT_FIXTURES) / "row_analysis";
  const std::filesystem::path expected_folder = fixtures / "entry";
  int compared = 0;
  for (const std::filesystem::path& folder : {fixtures, expected_folder}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".yaml") continue;
      SCOPED_TRACE(entry.path().string());
      const std::string actual =
          testing::row_analysis_report(read_entry_fixture(entry.path()));
      std::filesystem::path expected = expected_folder / entry.path().filename();
      expected.replace_extension(".txt");
      if (!std::filesystem::exists(expected)) {
        ADD_FAILURE() << "no report text; the report is:\n" << actual;
        continue;
      }
      EXPECT_EQ(without_trailing_space(actual),
                without_trailing_space(read_entry_fixture(expected)));
      ++compared;
    }
  }
  EXPECT_GE(compared, 6);
}

}  // namespace
}  // namespace quelt
