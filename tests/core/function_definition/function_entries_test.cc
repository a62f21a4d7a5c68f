/*
 * Checks the step from decoded function definitions to what a call works with: signature
 * parameters, entries paired with a host language, and the entries picked by position. Each
 * definition is built by decoded from a small YAML text that is normalised first, so parameters
 * may leave fields such as accepts_missing out.
 */
#include "core/function_definition/function_entries.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/normalised_document.h"

namespace quelt {
namespace {

FunctionDefinition decoded(std::string_view name, std::string_view params) {
  const std::optional<Document> document = testing::normalised_document(
      "quelt: '1.0'\ntype: function\nname: " + std::string(name) +
          "\ndescription: d\nimplementations: {r: 'p::f'}\nreturns: int\nparams: " +
          std::string(params) + "\ntests: []\n",
      DocumentClass::FunctionDefinition);
  auto definition = decode_function_definition_document(*document);
  EXPECT_TRUE(definition.has_value());
  return std::move(*definition);
}

TEST(FunctionEntries, SignatureParametersKeepOptionalDefaultsOnly) {
  const FunctionDefinition definition =
      decoded("f", "[{name: w, type: float, required: true},"
                   " {name: n, type: str, required: false, accepts_missing: true, default: null},"
                   " {name: k, type: int, required: false, default: 3}]");
  const std::vector<SignatureParameter> signature =
      prepare_signature_parameters(definition.parameters);
  // The required w has no default and gets nullopt, while the null default of n becomes a Missing
  // value. The two must stay distinct, or n could not be left out of a call.
  EXPECT_EQ(signature, (std::vector<SignatureParameter>{
                           {"w", "w", std::nullopt, false, ValueKind::Float},
                           {"n", "n", OwnedCell(Missing{}), true, ValueKind::Str},
                           {"k", "k", OwnedCell(std::int64_t{3}), false, ValueKind::Int},
                       }));
}

TEST(FunctionEntries, PairedWithOneLanguageAndSelectedByPosition) {
  std::vector<FunctionDefinition> definitions;
  for (const char* name : {"a", "b", "c"}) definitions.push_back(decoded(name, "[]"));
  const std::vector<ProjectFunctionEntry> entries =
      pair_function_entries(std::move(definitions), HostLanguage::R);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].definition.name.text, "b");
  EXPECT_EQ(entries[2].language, HostLanguage::R);
  // The positions are out of order on purpose of the comparison below: the result follows them,
  // not the order of the entries.
  const std::vector<std::size_t> positions = {2, 0};
  const std::vector<const ProjectFunctionEntry*> selected =
      select_called_functions(entries, positions);
  ASSERT_EQ(selected.size(), 2u);
  // The addresses are compared, not the values. The result points into entries, so that vector
  // must outlive it and must not reallocate.
  EXPECT_EQ(selected[0], &entries[2]);
  EXPECT_EQ(selected[1], &entries[0]);
}

}  // namespace
}  // namespace quelt
