// Paths written in a chain layer, re-expressed relative to the entry file.

#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/source_declaration/layer_path.h"

namespace quelt {
namespace {

// The path is resolved against the declaring file's directory and then written from the entry's.
// For `./x/../y.csv` declared in `/r/a`, the file is `/r/a/y.csv`, which from `/r/b` is
// `../a/y.csv`.
TEST(LayerPaths, RebaseOntoTheEntrysDirectory) {
  const struct {
    const char* declaring;
    const char* entry;
    const char* path;
    const char* rebased;
  } cases[] = {
      {"/r/e.yaml", "/r/e.yaml", "data/dm.csv", "data/dm.csv"},            // the entry itself
      {"/r/base/p.yaml", "/r/e.yaml", "data/dm.csv", "base/data/dm.csv"},  // a subdirectory
      {"/r/p.yaml", "/r/sub/e.yaml", "data/dm.csv", "../data/dm.csv"},     // one level above
      {"/r/a/p.yaml", "/r/b/e.yaml", "./x/../y.csv", "../a/y.csv"},        // "." and ".."
      {"/r/p.yaml", "/r/e.yaml", "../up.csv", "../up.csv"},
      {"/r/a/p.yaml", "/r/e.yaml", "../up.csv", "up.csv"},
      {"/r/p.yaml", "/r/e.yaml", "/abs/dm.csv", "/abs/dm.csv"},  // absolute paths stay
      {"C:/r/p.yaml", "c:/r/s/e.yaml", "dm.csv", "../dm.csv"},   // drive letters ignore case
      {"//srv/share/p.yaml", "//srv/share/x/e.yaml", "dm.csv", "../dm.csv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rebase_layer_path(c.declaring, c.entry, c.path), std::string(c.rebased))
        << c.declaring << " " << c.entry << " " << c.path;
  }
}

TEST(LayerPaths, RefuseAnotherShareOrAnUnusableLocation) {
  // The server is the same and the share differs, which is enough to refuse: the root of such a
  // path is server and share together, as the two roots in the error show.
  const auto share = rebase_layer_path("//srv/lib/p.yaml", "//srv/work/e.yaml", "dm.csv");
  ASSERT_FALSE(share);
  EXPECT_EQ(share.error(),
            (LayerRebaseFault{LayerRebaseFault::Kind::OtherShare, "//srv/lib", "//srv/work"}));
  // The rebase error holds the two roots. The declaring file and the written path are passed in
  // separately to build the diagnostic.
  const auto diagnostic = layer_share_fault("//srv/lib/p.yaml", "dm.csv", share.error());
  // Fatal, because the result is dereferenced below.
  ASSERT_TRUE(diagnostic);
  EXPECT_EQ(diagnostic->code, DiagnosticKind::InheritanceParentOnAnotherShare);
  EXPECT_EQ(diagnostic->context.entries().size(), 4u);
  // Another drive is reached by an absolute path.
  EXPECT_EQ(rebase_layer_path("D:/lib/p.yaml", "C:/work/e.yaml", "dm.csv"),
            std::string("D:/lib/dm.csv"));
  // An absolute path needs no common root.
  EXPECT_EQ(rebase_layer_path("D:/lib/p.yaml", "C:/work/e.yaml", "D:/data/dm.csv"),
            std::string("D:/data/dm.csv"));
  // Covers a relative location, a `..` segment, an empty segment and a `.` segment. The entry is
  // valid in each case, so the declaring location alone causes the refusal.
  for (const char* location : {"relative/p.yaml", "/r/../p.yaml", "/r//p.yaml", "/r/./p.yaml"}) {
    const auto refused = rebase_layer_path(location, "/r/e.yaml", "dm.csv");
    ASSERT_FALSE(refused) << location;
    EXPECT_EQ(refused.error().kind, LayerRebaseFault::Kind::InvalidLocation);
    // A share fault is made for the other-share kind. For an invalid location the function returns
    // nothing, so a caller has to handle that kind separately.
    EXPECT_FALSE(layer_share_fault(location, "dm.csv", refused.error()));
  }
}

}  // namespace
}  // namespace quelt
