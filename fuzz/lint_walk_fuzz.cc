// lint over a folder tree the input builds: folders, documents, links to
// folders and files inside and outside it, links back up the tree, dangling
// links, FIFOs named like documents, and odd names. lint must end, report
// and rewrite only regular files below the folder it was given, and refuse
// the folder's path with a NUL byte in it.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "adapters/lint/lint_files.h"

namespace {

namespace fs = std::filesystem;

const std::string kDocument = "type: spec\nquelt: '1.0'\n";

const char* const kNames[] = {
    "a.yaml", "b",         ".hidden", ".h.yaml",   "sp ace.yaml", "caf\xc3\xa9.yaml",
    "\xe9.yaml", "x\ny.yaml", "-.yaml", ".yaml",   "yaml",        "deep",
};
constexpr std::size_t kNameCount = sizeof kNames / sizeof kNames[0];

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes a document where the name is free or a regular file stands. The
// tree may already hold a FIFO or a link under that name: opening those for
// writing would wait for a reader (until the fuzzer's timer interrupts it)
// or write through the link.
void write_document(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return;
  const bool whole = ::write(fd, kDocument.data(), kDocument.size()) ==
                     static_cast<ssize_t>(kDocument.size());
  ::close(fd);
  if (!whole) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 64) return 0;
  std::string pattern = (fs::temp_directory_path() / "quelt-lint-walk-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 0;
  const fs::path root(pattern);
  const fs::path given = root / "given";
  const fs::path outside = root / "outside";
  std::error_code error;
  fs::create_directories(given, error);
  fs::create_directories(outside, error);
  write_document(outside / "spec.yaml");

  std::vector<fs::path> folders{given};
  std::vector<fs::path> files{outside / "spec.yaml"};
  const fs::path link_targets[] = {outside, root, given, outside / "spec.yaml", root / "absent"};
  for (std::size_t at = 1; at + 1 < size; at += 2) {
    const std::uint8_t op = data[at];
    const std::uint8_t arg = data[at + 1];
    const fs::path& folder = folders[arg % folders.size()];
    const fs::path path = folder / kNames[(op / 6) % kNameCount];
    switch (op % 6) {
      case 0:
        if (fs::create_directory(path, error)) folders.push_back(path);
        break;
      case 1:
        write_document(path);
        files.push_back(path);
        break;
      case 2:
        fs::create_symlink(link_targets[(arg >> 4) % 5], path, error);
        break;
      case 3:
        fs::create_symlink(folders[(arg >> 4) % folders.size()], path, error);
        break;
      case 4:
        fs::create_symlink(files[(arg >> 4) % files.size()], path, error);
        break;
      default:
        (void)::mkfifo(path.c_str(), 0600);
        break;
    }
  }

  const bool fix = data[0] & 1;
  const std::string given_text = given.string();
  const std::vector<std::string> paths{given_text};
  auto reports = quelt::lint_files(paths, fix);
  if (reports) {
    for (const quelt::LintFileReport& report : *reports) {
      if (!report.display.starts_with(given_text + "/")) std::abort();
    }
  }
  if (read_all(outside / "spec.yaml") != kDocument) std::abort();
  const std::vector<std::string> holding_nul{given_text + std::string(1, '\0') + "x"};
  if (quelt::lint_files(holding_nul, fix)) std::abort();
  fs::remove_all(root, error);
  return 0;
}
