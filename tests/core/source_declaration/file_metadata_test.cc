// Declared paths re-expressed relative to another document.

#include "core/source_declaration/file_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt {
namespace {

// Each path is first read from the directory of `from`, then written from the directory of `to`.
// In the first case `data/dm.csv` means `/p/specs/data/dm.csv`, and from `/p/specs/sub` that is
// `../data/dm.csv`. A path that lands on the target directory itself becomes `.`.
TEST(DeclaredPathRebase, RelativeToTheTargetsDirectory) {
  const struct {
    const char* from;
    const char* to;
    const char* path;
    const char* rebased;
  } cases[] = {
      {"/p/specs/dm.yaml", "/p/specs/sub/adsl.yaml", "data/dm.csv", "../data/dm.csv"},
      {"/p/a/x.yaml", "/p/b/y.yaml", "../shared/in.csv", "../shared/in.csv"},
      {"/p/a/x.yaml", "/p/b/y.yaml", "in.csv", "../a/in.csv"},
      // One directory: unchanged, ".." and all.
      {"/p/a/x.yaml", "/p/a/y.yaml", "../../in.csv", "../../in.csv"},
      // A directory differing only in case is another directory here.
      {"/p/A/x.yaml", "/p/a/y.yaml", "in.csv", "../A/in.csv"},
      {"C:/p/x.yaml", "c:/p/y.yaml", "../in.csv", "../in.csv"},
      {"/p/a/x.yaml", "/p/y.yaml", "..", "."},
      {"/p/x.yaml", "/p/a/y.yaml", "a", "."},
      // ".." above the top stops there.
      {"/a/x.yaml", "/b/y.yaml", "../../../in.csv", "../in.csv"},
      {"C:/p/x.yaml", "D:/q/y.yaml", "in.csv", "C:/p/in.csv"},
      {"/p/x.yaml", "/q/y.yaml", "/abs/in.csv", "/abs/in.csv"},
      {"/p/x.yaml", "/q/y.yaml", "C:/in.csv", "C:/in.csv"},
      {"//srv/share/a/x.yaml", "//srv/share/b/y.yaml", "in.csv", "../a/in.csv"},
  };
  // The three inputs are printed on a mismatch, since the rows carry no names.
  for (const auto& c : cases) {
    EXPECT_EQ(rebase_declared_path(c.from, c.to, c.path), std::string(c.rebased))
        << c.from << " " << c.to << " " << c.path;
  }
}

TEST(DeclaredPathRebase, RefusesDirectoriesItCannotUseOrReach) {
  // The unusable location stands on either side: a `.` segment, an empty segment or a relative
  // path is refused as `from` and as `to` alike.
  for (const auto& [from, to] :
       std::vector<std::pair<const char*, const char*>>{{"/p/./x.yaml", "/p/y.yaml"},
                                                        {"/p/y.yaml", "/p//x.yaml"},
                                                        {"p/x.yaml", "/p/y.yaml"},
                                                        {"/p/y.yaml", "relative.yaml"}}) {
    // An invalid location leaves both root fields empty, unlike the unreachable case below.
    EXPECT_EQ(rebase_declared_path(from, to, "in.csv").error(),
              (DeclaredPathRebaseFailure{FileResolveErrorKind::InvalidPath, {}, {}}))
        << from << " " << to;
  }
  // Both locations are valid here, but a share and `/` have no common root. The failure names the
  // two roots, source first.
  EXPECT_EQ(rebase_declared_path("//srv/data/x.yaml", "/p/y.yaml", "in.csv").error(),
            (DeclaredPathRebaseFailure{FileResolveErrorKind::OutsideRoots, "//srv/data", "/"}));
}

}  // namespace
}  // namespace quelt
