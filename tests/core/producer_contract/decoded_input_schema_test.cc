/*
 * Compares the columns decoded from an input file with those its linked producer schema declares,
 * once by name alone and once by name and type. The outcome() helper turns each of the three
 * possible results, a pass, an exceeded limit or a mismatch diagnostic, into one string, so that
 * the tests can compare whole results.
 */
#include "core/producer_contract/decoded_input_schema.h"

#include <gtest/gtest.h>

#include "core/copy_expansion/producer_schema.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "support/call_fixture.h"

namespace quelt {
namespace {

using T = ColumnType;

ProducerSchema producer(std::vector<std::pair<std::string, ColumnType>> columns) {
  ProducerSchema schema;
  for (auto& [name, type] : columns) {
    ProducerColumn column;
    column.name = name;
    column.label = name + " label";
    column.type = type;
    schema.columns.push_back(std::move(column));
  }
  return schema;
}

// "pass", "limit <actual>", or the two paths and the context.
std::string outcome(const DecodedSchemaCheck& check) {
  if (std::holds_alternative<DecodedSchemaPass>(check)) return "pass";
  if (const auto* limit = std::get_if<LimitExceeded>(&check)) {
    return "limit " + limit->resource + " " + std::to_string(limit->limit) + " " +
           std::to_string(limit->actual.value_or(0));
  }
  // Each mismatch also has its code and both paths checked here, which ties the helper to checks
  // made for the dataset "DM".
  const Diagnostic& d = std::get<Diagnostic>(check);
  EXPECT_EQ(d.code, DiagnosticKind::ProducerContractMismatch);
  EXPECT_EQ(d.spec_paths, (std::vector<std::string>{"input.DM.schema", "input.DM.path"}));
  return testing::context_json(d);
}

TEST(DecodedInputSchema, NamesOnly) {
  const ProducerSchema schema = producer({{"A", T::Str}, {"B", T::Int}});
  // Extra names come in file order and keep repeats, as in ["C","C"]. The reordered flag is true
  // only when the lists differ while nothing is extra or missing, so A, B, B counts as reordered:
  // the second B is a known name and A and B are both present. Names compare case-sensitively,
  // which makes "a" extra and "A" missing.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"A", "B"}, "pass"},
      {{"B", "A"},
       R"({"actual":["B","A"],"dataset":"DM","expected":["A","B"],"extra":[],"missing":[],)"
       R"("reordered":true})"},
      {{"A", "C"},
       R"({"actual":["A","C"],"dataset":"DM","expected":["A","B"],"extra":["C"],)"
       R"("missing":["B"],"reordered":false})"},
      {{"a", "B"},
       R"({"actual":["a","B"],"dataset":"DM","expected":["A","B"],"extra":["a"],)"
       R"("missing":["A"],"reordered":false})"},
      {{"A", "B", "B"},
       R"({"actual":["A","B","B"],"dataset":"DM","expected":["A","B"],"extra":[],"missing":[],)"
       R"("reordered":true})"},
      {{"A", "B", "C", "C"},
       R"({"actual":["A","B","C","C"],"dataset":"DM","expected":["A","B"],"extra":["C","C"],)"
       R"("missing":[],"reordered":false})"},
  };
  for (const auto& [names, expected] : cases) {
    EXPECT_EQ(outcome(check_decoded_input_schema(schema, "DM", std::span(names))), expected);
  }
  // A schema without columns matches a file without columns.
  const std::vector<std::string> none;
  EXPECT_EQ(outcome(check_decoded_input_schema(producer({}), "DM", std::span(none))), "pass");
  // One column over the limit of 1024. X is not in the schema either, yet the limit is reported
  // and not a mismatch.
  const std::vector<std::string> wide(1025, "X");
  EXPECT_EQ(outcome(check_decoded_input_schema(schema, "DM", std::span(wide))),
            "limit columns 1024 1025");
}

TEST(DecodedInputSchema, Typed) {
  const ProducerSchema schema = producer({{"A", T::Str}, {"B", T::Int}});
  const std::vector<DecodedColumn> same = {{"A", T::Str}, {"B", T::Int}};
  EXPECT_EQ(outcome(check_decoded_input_schema(schema, "DM", std::span(same))), "pass");
  // The names agree and B is float instead of int, so extra and missing stay empty and reordered
  // is false; the difference shows only in the two type lists, which the names-only form does not
  // have.
  const std::vector<DecodedColumn> retyped = {{"A", T::Str}, {"B", T::Float}};
  EXPECT_EQ(outcome(check_decoded_input_schema(schema, "DM", std::span(retyped))),
            R"({"actual":["A","B"],"actual_types":["str","float"],"dataset":"DM",)"
            R"("expected":["A","B"],"expected_types":["str","int"],"extra":[],"missing":[],)"
            R"("reordered":false})");
  // The names-only form passes whatever the types.
  const std::vector<std::string> names = {"A", "B"};
  EXPECT_EQ(outcome(check_decoded_input_schema(schema, "DM", std::span(names))), "pass");
  // The typed form keeps the same limit, and again reports it ahead of the unknown names.
  const std::vector<DecodedColumn> wide(1025, DecodedColumn{"X", T::Str});
  EXPECT_EQ(outcome(check_decoded_input_schema(schema, "DM", std::span(wide))),
            "limit columns 1024 1025");
}

}  // namespace
}  // namespace quelt
