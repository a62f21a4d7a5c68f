// Table tests over the public format corpora: every file of a folder is read
// and its outcome compared with the one recorded for it in a fixture file of
// "relative path<TAB>outcome" lines.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quelt::testing {

// The regular files below `root` whose extension is one of `extensions`
// (with the dot, lower case), sorted by their path relative to `root`.
std::vector<std::filesystem::path> corpus_files(const std::filesystem::path& root,
                                                const std::vector<std::string>& extensions);

// Reads every file of `files` with `read` (its outcome text for the bytes
// and the file's path) and checks the outcomes against `expected_file`;
// missing and differing lines are reported as one failure listing the
// actual lines.
void expect_corpus_outcomes(
    const std::filesystem::path& root, const std::vector<std::filesystem::path>& files,
    const std::filesystem::path& expected_file,
    const std::function<std::string(const std::string& bytes, const std::filesystem::path&)>& read);

}  // namespace quelt::testing
