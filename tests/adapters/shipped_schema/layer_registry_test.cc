/*
 * Compares the layer registry built into the program with the YAML files in the source folder, by
 * name, order and exact bytes, and checks that lookup matches full names. A layer file added,
 * removed or edited without updating the registry fails here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "adapters/shipped_schema/layer_registry.h"

namespace quelt {
namespace {

// Climbs two levels from the fixtures folder to reach the source tree.
const std::filesystem::path kLayerDir = std::filesystem::path(QUELT_FIXTURES) / ".." / ".." /
                                        "src" / "adapters" / "shipped_schema" / "layers";

// Reads bytes unchanged, without line-end translation. A file that cannot be opened yields an
// empty string, which then fails the comparison.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ShippedLayerRegistry, HoldsEveryLayerFileWithItsExactTextInNameOrder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(kLayerDir)) {
    if (entry.path().extension() == ".yaml") files.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order.
  std::ranges::sort(files);

  std::vector<std::string> names;
  for (const ShippedLayerText& layer : shipped_layer_registry()) {
    names.emplace_back(layer.name);
    EXPECT_EQ(layer.text, read_file(kLayerDir / layer.name)) << layer.name;
  }
  EXPECT_EQ(names, files);
  EXPECT_TRUE(std::ranges::is_sorted(names));
}

TEST(ShippedLayerRegistry, FindsLayersByExactName) {
  const auto shared = find_shipped_layer_text("schema_shared.yaml");
  ASSERT_TRUE(shared.has_value());
  EXPECT_TRUE(shared->starts_with("# See VALUE-1\nversion: \"1.0\"\n"));
  // The extension is part of the name.
  EXPECT_FALSE(find_shipped_layer_text("schema_shared").has_value());
  EXPECT_FALSE(find_shipped_layer_text("schema_absent.yaml").has_value());
  EXPECT_FALSE(find_shipped_layer_text("").has_value());
}

}  // namespace
}  // namespace quelt
