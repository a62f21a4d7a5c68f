/*
 * Checks that null, booleans, integers, finite floats and texts have a literal text, while an
 * infinite float and collections have none.
 */
#include "core/document/scalar_literal_text.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/document/document_node.h"

namespace quelt {
namespace {

// Text comes back bare, without quotes, and an integer keeps its digits even beyond 64 bits. The
// sign of a negative zero survives.
TEST(ScalarLiteralText, NamesScalarsAndNothingElse) {
  const struct {
    DocumentNode node;
    std::optional<std::string> text;
  } cases[] = {
      {DocumentNode::null(), "None"},
      {DocumentNode::boolean(true), "True"},
      {DocumentNode::boolean(false), "False"},
      {DocumentNode::integer("-12345678901234567890"), "-12345678901234567890"},
      {DocumentNode::floating(0.0), "0.0"},
      {DocumentNode::floating(-0.0), "-0.0"},
      {DocumentNode::floating(1e300), "1e+300"},
      {DocumentNode::floating(std::numeric_limits<double>::infinity()), std::nullopt},
      {DocumentNode::text("AGE"), "AGE"},
      {DocumentNode::sequence({}), std::nullopt},
      {DocumentNode::mapping({}), std::nullopt},
  };
  for (const auto& c : cases) {
    // The node kind and expected text are added to the message to identify the failing row, with a
    // placeholder where no text is expected.
    EXPECT_EQ(scalar_literal_text(c.node), c.text)
        << document_node_kind_name(c.node.kind()) << " " << c.text.value_or("<none>");
  }
}

}  // namespace
}  // namespace quelt
