// Publication targets in scratch trees, and a host provider scripted by the
// test, for the tests of staging and publishing.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "adapters/file_publication/publication_target.h"
#include "support/temp_tree.h"

namespace quelt::testing {

// The location of `relative` below the tree's root, as the file resolver
// gives it.
inline FileOutputLocation output_location_in(const TempTree& tree, const std::string& relative) {
  FileOutputLocation location;
  auto root = open_root_directory(tree.root());
  EXPECT_TRUE(root.has_value());
  if (root) location.root = std::move(*root);
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative.find('/', start);
    location.components.push_back(relative.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  location.path = tree.path(relative);
  return location;
}

inline std::expected<PublicationTarget, PublicationError> open_target_in(
    const TempTree& tree, const std::string& relative) {
  return open_publication_target(OutputLocation(output_location_in(tree, relative)),
                                 tree.path(relative));
}

// A file target that must open.
inline FileTarget file_target_in(const TempTree& tree, const std::string& relative) {
  auto opened = open_target_in(tree, relative);
  EXPECT_TRUE(opened.has_value()) << relative;
  return std::move(std::get<FileTarget>(*opened));
}

// A target named by an absolute path: its folder as the path resolves, the
// file's name below it.
inline std::expected<FileTarget, PublicationError> open_absolute_target(const std::string& path_text,
                                                                        const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return open_target_below(folder.empty() && slash == 0 ? "/" : folder, std::vector{name},
                           path_text);
}

// The staging directories left in a directory.
inline std::vector<std::string> staging_leftovers(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".quelt-output-")) names.push_back(name);
  }
  return names;
}

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A host provider answering each request with a function of the test, and
// keeping the requests it was given.
class ScriptedProvider final : public ResourceProvider {
 public:
  using Script =
      std::function<std::expected<ResourceResponse, ResourceFailure>(const ResourceRequest&)>;
  explicit ScriptedProvider(Script script) : script_(std::move(script)) {}
  std::expected<ResourceResponse, ResourceFailure> handle(const ResourceRequest& request) override {
    operations.push_back(request.operation);
    return script_(request);
  }
  std::vector<ResourceOperation> operations;

 private:
  Script script_;
};

}  // namespace quelt::testing
