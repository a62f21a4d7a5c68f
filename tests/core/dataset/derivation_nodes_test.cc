/*
 * Checks how a flag node is built from a bound condition and a list of named bindings. The
 * bindings must cover exactly the identifiers the condition reads, and a mismatch returns a
 * refusal that says which rule failed. Further cases cover the pairing of result values and the
 * path the node reports.
 */
#include "core/dataset/derivation_nodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/expression/binder.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

BoundExpression condition_reading_a_and_b(std::string_view path) {
  return bind_expression("a = 1 AND b = 2", BindingMode::Predicate, path).value();
}

std::vector<FlagBinding> flag_bindings(std::initializer_list<const char*> names) {
  std::vector<FlagBinding> bindings;
  std::uint64_t target = 0;
  // Targets count up in list order, so a repeated name gets a different target: in {"b", "a", "b"}
  // the two "b" point to 0 and 2 and are still refused.
  for (const char* name : names) bindings.push_back({name, BoundReference{BoundReadKind::Column, name, target++}});
  return bindings;
}

TEST(DerivationNodes, FlagBindingsMatchTheIdentifiersRead) {
  const std::string path = "columns.AFL.derivation.flag.condition";
  struct Case {
    const char* shows;
    std::initializer_list<const char*> names;
    std::optional<NodeRefusal> refusal;
  };
  const Case cases[] = {
      {"exact bindings", {"b", "a"}, std::nullopt},
      {"a repeat after sorting", {"b", "a", "b"}, NodeRefusal::BoundTwice},
      {"a name not read before a missing one", {"a", "c"}, NodeRefusal::NotRead},
      {"an identifier without binding", {"a"}, NodeRefusal::Unbound},
      {"no bindings at all", {}, NodeRefusal::Unbound},
  };
  for (const Case& c : cases) {
    const auto node = new_flag_node(condition_reading_a_and_b(path), flag_bindings(c.names),
                                    std::string("Y"), std::nullopt, std::nullopt);
    if (c.refusal) {
      EXPECT_EQ(node.error(), *c.refusal) << c.shows;
    } else {
      ASSERT_TRUE(node.has_value()) << c.shows;
      // The trailing ".condition" is cut off, so the node reports the path of the flag itself.
      EXPECT_EQ(node->spec_path, "columns.AFL.derivation.flag");
      // The bindings went in as b, a and come out sorted by name.
      EXPECT_EQ(node->bindings[0].name, "a");
    }
  }
  // A false value given without a missing value is refused, even though the bindings are complete.
  EXPECT_EQ(new_flag_node(condition_reading_a_and_b(path), flag_bindings({"a", "b"}), std::string("Y"),
                          std::string("N"), std::nullopt)
                .error(),
            NodeRefusal::FalseValueWithoutMissing);
  EXPECT_EQ(new_flag_node(condition_reading_a_and_b(""), flag_bindings({"a", "b"}), std::string("Y"),
                          std::nullopt, std::nullopt)
                .error(),
            NodeRefusal::MissingExpressionOrName);
  // "1 = 1" reads no identifier, so an empty binding list is complete. Its path doesn't end in
  // ".condition" and is kept whole.
  const auto constant = bind_expression("1 = 1", BindingMode::Predicate, "x.when").value();
  const auto node = new_flag_node(constant, {}, std::string("Y"), std::nullopt, std::nullopt);
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->spec_path, "x.when");
}

}  // namespace
}  // namespace quelt
