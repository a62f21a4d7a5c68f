// Every specification under fixtures/intermediates is planned and its plans
// (or the error that refused them) compared with the JSON file of the same
// name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/front_end/lowering/specification_decoder.h"
#include "core/specification/intermediates/intermediate_order.h"
#include "support/intermediate_fakes.h"
#include "support/intermediate_plans_json.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

// A file that cannot be opened reads as empty text, so a specification without its JSON surfaces
// as a mismatch with an empty expected text.
std::string read_fixture_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Strips newlines and spaces at the end so that a final newline in the JSON does not count; a tab
// or carriage return there stays and would differ.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST(IntermediatePlanFixtures, PlansMatchTheirJson) {
  const std::filesystem::path directory = std::filesystem::path(QUELT_FIXTURES) / "intermediates";
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().extension() != ".yaml") continue;
    const testing::YamlDocument yaml(read_fixture_text(entry.path()));
    const Specification spec = decode_specification(yaml.document(), nullptr);
    std::vector<std::string> inputs;
    for (const InputDeclaration& input : spec.inputs) inputs.push_back(input.name.text);
    testing::PassingSubtreeServices services;
    const SubtreeCheckContext subtree = testing::passing_subtree_context(services, spec);
    std::vector<LabelledEntry> details;
    // The result goes to the JSON writer without a check for success, because a refusal is an
    // outcome a fixture may record.
    const auto result = check_intermediate_order(
        spec, inputs, IntermediateOrderContext{subtree, nullptr}, details);
    std::string actual = testing::intermediate_order_json(result);
    // Details follow the JSON as lines of label and path, so a fixture with details expects those
    // lines after its JSON, in the same order.
    for (const LabelledEntry& detail : details) actual += "\n" + detail.label + " " + detail.path;
    std::filesystem::path expected_path = entry.path();
    expected_path.replace_extension(".json");
    EXPECT_EQ(actual, trimmed(read_fixture_text(expected_path))) << entry.path();
    ++compared;
  }
  // Without this floor, a directory with no YAML files would pass having compared nothing.
  EXPECT_GE(compared, 2);
}

}  // namespace
}  // namespace quelt
