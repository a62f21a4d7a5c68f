#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "application/planned_save.h"

namespace quelt {
namespace {

TEST(PlannedSave, PreparedArtifactsBecomeOnePieceEntries) {
  std::vector<PreparedArtifact> artifacts;
  artifacts.push_back(PreparedArtifact{"out/define.xml", {1, 2, 3}, HostTarget{}});
  artifacts.push_back(PreparedArtifact{"out/dm.xpt", {4}, HostTarget{}});
  std::vector<PlannedSaveEntry> entries(1);
  prepared_artifact_save_entries({}, entries);
  EXPECT_EQ(entries.size(), 1u);
  prepared_artifact_save_entries(artifacts, entries);
  ASSERT_EQ(entries.size(), 3u);
  for (std::size_t i = 0; i < artifacts.size(); ++i) {
    const PlannedSaveEntry& entry = entries[i + 1];
    EXPECT_EQ(entry.target, &artifacts[i].target);
    EXPECT_EQ(entry.path, artifacts[i].path);
    EXPECT_EQ(entry.content.data(), artifacts[i].content.data());
    EXPECT_EQ(entry.content.size(), artifacts[i].content.size());
    EXPECT_TRUE(entry.piece_ends.empty());
  }
}

}  // namespace
}  // namespace quelt
