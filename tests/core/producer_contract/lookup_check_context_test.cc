/*
 * Checks what lookup_check_context derives from a specification and a list of decoded schemas: the
 * datasets a lookup may name and the columns with their types. Schemas are matched to inputs by
 * position, so the slots must follow the order in which the inputs are declared. The cases share
 * one specification from three_inputs, and datasets_text turns the context into one line per
 * dataset for comparison. The same slot rule is checked for input_schema_pairs.
 */
#include "core/producer_contract/lookup_check_context.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/ast/specification.h"
#include "core/producer_contract/input_field_schemas.h"
#include "support/front_end_report.h"

namespace quelt {
namespace {

std::string datasets_text(const LookupCheckContext& context) {
  std::string text;
  for (const ContractDataset& dataset : context.datasets) {
    text += std::string(dataset.name) + ": ";
    std::visit(
        [&](const auto& schema) {
          using Schema = std::decay_t<decltype(schema)>;
          // The alternatives are told apart at compile time. Whatever is not named in a branch
          // ends in the final else, so a new alternative would still compile and would print as
          // "nothing".
          if constexpr (std::is_same_v<Schema, dataset_schema::Decoded>) {
            text += "decoded";
            for (const std::string& name : schema.schema->names) text += " " + name;
          } else if constexpr (std::is_same_v<Schema, dataset_schema::DeclaredTypes>) {
            text += "declared";
            for (const DeclaredFieldType& type : schema.types) text += " " + type.name.text;
          } else if constexpr (std::is_same_v<Schema, dataset_schema::Derivations>) {
            text += "derived";
            for (const IntermediateDerivation& derivation : schema.derivations) {
              text += " " + derivation.name;
            }
          } else {
            text += "nothing";
          }
        },
        dataset.schema);
    text += "\n";
  }
  return text;
}

// Only the names are filled in; the types, flags and index stay empty. That is enough here,
// because datasets_text reads nothing but the names.
TableSchema schema_of(std::vector<std::string> names) {
  TableSchema schema;
  schema.names = std::move(names);
  return schema;
}

const Specification& three_inputs() {
  // Decoded on the first call and kept until the program ends, so whatever refers into it stays
  // valid across the cases.
  static const Specification specification = testing::decode_specification_text(
      "quelt: \"1.0\"\ntype: spec\ndomain: AD\nkeys: [USUBJID]\nbase: DM\n"
      "input:\n  DM: {path: dm.csv}\n  VS: {path: vs.csv, types: {VSSEQ: int}}\n"
      "  LB: {path: lb.csv}\n"
      "intermediates:\n  - {id: P, dataset: VS}\n"
      "  - {id: D, dataset: LB, derivations: {X: \"1\"}}\n"
      "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: N, type: int, derivation: \"1\"}\n");
  return specification;
}

// An input takes its decoded schema, else its declared types, else
// nothing; inputs past the last slot have no pair; an intermediate appears
// only with derivations.
TEST(LookupCheckContext, DatasetsFromSchemasAndDeclarations) {
  // The slots hold plain pointers to these two schemas, so both must outlive every context and
  // pair made from them.
  const TableSchema dm = schema_of({"USUBJID", "AGE"});
  const TableSchema vs = schema_of({"USUBJID", "VSSEQ"});
  struct Case {
    const char* shows;
    std::vector<const TableSchema*> slots;
    std::string expected;
  };
  // In the first case the third slot is &dm again, so LB shows USUBJID AGE: the slot's position
  // decides, not the schema's content. In the last case the only slot is null, and VS, which has
  // no slot, still falls back to its declared VSSEQ. P never appears, while D does through its
  // derivation X.
  const Case cases[] = {
      {"every source decoded", {&dm, &vs, &dm},
       "DM: decoded USUBJID AGE\nVS: decoded USUBJID VSSEQ\n"
       "LB: decoded USUBJID AGE\nD: derived X\n"},
      {"a source not decoded", {&dm, nullptr, nullptr},
       "DM: decoded USUBJID AGE\nVS: declared VSSEQ\nLB: nothing\nD: derived X\n"},
      {"fewer slots than inputs", {nullptr},
       "DM: nothing\nVS: declared VSSEQ\nLB: nothing\nD: derived X\n"},
  };
  for (const Case& c : cases) {
    const LookupCheckContext context = lookup_check_context(three_inputs(), c.slots);
    EXPECT_EQ(datasets_text(context), c.expected) << c.shows;
    ASSERT_EQ(context.columns.size(), 2U) << c.shows;
    // The columns do not depend on the slots, so N is second and an int in every case.
    EXPECT_EQ(context.columns[1].name, "N");
    EXPECT_EQ(context.columns[1].type, FieldTypeCode::Int);
  }
  // Four slots meet three inputs. The null slot leaves VS without a pair, LB takes the third slot,
  // and the fourth belongs to no input, so two pairs remain.
  const std::vector<const TableSchema*> slots = {&dm, nullptr, &vs, &dm};
  const std::vector<SchemaPair> pairs = input_schema_pairs(three_inputs().inputs, slots);
  ASSERT_EQ(pairs.size(), 2U);
  EXPECT_EQ(pairs[0].input, "DM");
  EXPECT_EQ(pairs[1].input, "LB");
  // Comparing addresses shows that the pair points at the slot's own schema and not at a copy.
  EXPECT_EQ(pairs[1].schema, &vs);
}

TEST(LookupCheckContext, NoCataloguedColumnsStillListsTheDatasets) {
  const Specification specification = testing::decode_specification_text(
      "quelt: \"1.0\"\ntype: spec\ndomain: AD\nkeys: []\ninput: {DM: {path: dm.csv}}\n");
  // The empty slot list leaves DM without a decoded schema, and it declares no types to fall back
  // on.
  const LookupCheckContext context = lookup_check_context(specification, {});
  EXPECT_TRUE(context.columns.empty());
  EXPECT_EQ(datasets_text(context), "DM: nothing\n");
}

}  // namespace
}  // namespace quelt
