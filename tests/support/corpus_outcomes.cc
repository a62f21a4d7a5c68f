/*
 * Lists corpus files by extension and compares the text a caller's reader gives for each with a
 * recorded table of path, tab and outcome. Paths relative to the root serve both to open the files
 * and as keys of the table.
 */
#include "support/corpus_outcomes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace quelt::testing {

std::vector<std::filesystem::path> corpus_files(const std::filesystem::path& root,
                                                const std::vector<std::string>& extensions) {
  std::vector<std::filesystem::path> files;
  // A root that is no directory gives an empty list, where the iterator below would throw.
  if (!std::filesystem::is_directory(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string extension = entry.path().extension().string();
    // Only the file's extension is lowered, so the wanted ones must be given in lower case with
    // their dot. The unsigned char parameter matters because tolower is undefined for negative
    // values.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) {
      files.push_back(entry.path().lexically_relative(root));
    }
  }
  // Directory iteration has no specified order; sorting makes the list repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

void expect_corpus_outcomes(const std::filesystem::path& root,
                            const std::vector<std::filesystem::path>& files,
                            const std::filesystem::path& expected_file,
                            const std::function<std::string(const std::string& bytes,
                                                            const std::filesystem::path&)>& read) {
  std::map<std::string, std::string> expected;
  std::ifstream in(expected_file);
  std::string line;
  while (std::getline(in, line)) {
    // The split is at the first tab, so an outcome may contain tabs but must stay on one line to
    // match. Lines without a tab are skipped, and a repeated path keeps its last outcome.
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) expected[line.substr(0, tab)] = line.substr(tab + 1);
  }
  std::string actual_lines;
  int differing = 0;
  for (const std::filesystem::path& file : files) {
    std::ifstream source(root / file, std::ios::binary);
    std::ostringstream bytes;
    bytes << source.rdbuf();
    const std::string outcome = read(bytes.str(), file);
    actual_lines += file.string() + "\t" + outcome + "\n";
    const auto found = expected.find(file.string());
    // A file with no recorded outcome counts as differing too, and is reported as "none".
    if (found == expected.end() || found->second != outcome) {
      ++differing;
      ADD_FAILURE() << file.string() << ": " << outcome
                    << " (recorded: " << (found == expected.end() ? "none" : found->second) << ")";
    }
  }
  // The whole table is printed once, after the loop, in the layout the expected file is read in.
  if (differing > 0) ADD_FAILURE() << "actual outcomes:\n" << actual_lines;
}

}  // namespace quelt::testing
