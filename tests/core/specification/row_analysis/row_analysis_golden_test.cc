// Every specification under fixtures/row_analysis is analysed with its
// inputs' declared `types` as their columns, and the description summary
// (or the diagnostics of every finding) compared with the text file of the
// same name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/row_analysis_report.h"

namespace quelt {
namespace {

std::string read_fixture_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST(RowAnalysisFixtures, ReportsMatchTheirText) {
  const std::filesystem::path directory = std::filesystem::path(QUELT_FIXTURES) / "row_analysis";
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().extension() != ".yaml") continue;
    const std::string yaml = read_fixture_text(entry.path());
    const std::string actual = testing::row_analysis_report(yaml);
    std::filesystem::path expected_path = entry.path();
    expected_path.replace_extension(".txt");
    EXPECT_EQ(trimmed(actual), trimmed(read_fixture_text(expected_path))) << entry.path();
    ++compared;
  }
  EXPECT_GE(compared, 3);
}

}  // namespace
}  // namespace quelt
