#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/ast/specification.h"
#include "core/front_end/lowering/lowering_context.h"
#include "core/front_end/lowering/specification_decoder.h"
#include "support/specification_dump.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

const std::filesystem::path kDirectory =
    std::filesystem::path(QUELT_FIXTURES) / "front_end" / "specifications";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Specification decode_fixture(const std::string& name) {
  const testing::YamlDocument yaml(read_text(kDirectory / (name + ".yaml")));
  SpecificationSourceMap map;
  map.layer_names = {name + ".yaml"};
  map.positions = yaml.source_map();
  return decode_specification(yaml.document(), &map);
}

class SpecificationGolden : public ::testing::TestWithParam<std::string> {};

// Each fixture decodes to its stored dump: every node with its form,
// payload, path and position, and the declarations with their places.
TEST_P(SpecificationGolden, DecodesToItsDump) {
  const std::string dump = testing::dump_specification(decode_fixture(GetParam()));
  const std::filesystem::path golden = kDirectory / (GetParam() + ".dump");
  ASSERT_TRUE(std::filesystem::exists(golden)) << "no golden dump; the decoder gives:\n" << dump;
  EXPECT_EQ(dump, read_text(golden));
}

// Parents come before their children and every id names something.
TEST_P(SpecificationGolden, TreeInvariants) {
  EXPECT_EQ(testing::specification_fault(decode_fixture(GetParam())), "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SpecificationGolden,
                         ::testing::Values("sdtm_dm", "adam_adsl", "adlb"));

}  // namespace
}  // namespace quelt
