// A scratch directory for file system tests, removed with its contents.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quelt::testing {

// Owns one fresh folder per object and deletes it at the end, so copying is disabled: two owners
// would remove the same tree.
class TempTree {
 public:
  TempTree() {
    std::string pattern = ::testing::TempDir() + "quelt-tree-XXXXXX";
    // mkdtemp overwrites the X characters in place, so pattern holds the real name afterwards.
    const char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    // The canonical spelling, so that expected names compare exactly.
    root_ = std::filesystem::canonical(pattern).string();
  }
  ~TempTree() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  void write(const std::string& relative, const std::string& content) const {
    const std::filesystem::path target = path(relative);
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << content;
  }
  void mkdir(const std::string& relative) const {
    std::filesystem::create_directories(path(relative));
  }
  void symlink(const std::string& target, const std::string& relative) const {
    // The target is stored as written, so it may be relative to the link's folder or not exist.
    std::filesystem::create_symlink(target, path(relative));
  }
  // A sparse file of the given size.
  void sized(const std::string& relative, std::uintmax_t size) const {
    // resize_file needs an existing file, so an empty one is created first.
    write(relative, "");
    std::filesystem::resize_file(path(relative), size);
  }

 private:
  std::string root_;
};

}  // namespace quelt::testing
