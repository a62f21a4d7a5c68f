// The one converter of document values to JSON: a key that is not text is
// named by its text where the rules ask for it and refused otherwise.

#include "core/document/document_json.h"

#include <gtest/gtest.h>

#include <utility>

#include "core/document/document.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

TEST(DocumentJson, NamesScalarKeysOnlyWhenAsked) {
  auto admitted = admit_document(
      {
          DocumentNode::null(),
          DocumentNode::boolean(true),
          DocumentNode::integer("12"),
          DocumentNode::floating(1.5),
          DocumentNode::text("t"),
          DocumentNode::integer("-3"),
          DocumentNode::floating(2.0),
          DocumentNode::sequence({5, 6}),
          DocumentNode::text("v"),
          DocumentNode::integer("7"),
          DocumentNode::boolean(false),
          DocumentNode::floating(0.25),
          DocumentNode::mapping({MappingEntry{0, 7}, MappingEntry{1, 8}, MappingEntry{2, 9},
                                 MappingEntry{3, 10}, MappingEntry{4, 11}}),
      },
      12);
  ASSERT_TRUE(admitted.has_value());
  const Document document = std::move(admitted).value();

  DocumentJsonRules named;
  named.scalar_keys_as_text = true;
  auto written = document_to_json(document, document.root(), named);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(to_compact_json(*written),
            R"({"1.5":false,"12":7,"null":[-3,2.0],"t":0.25,"true":"v"})");

  DocumentMappingKeys untouched;
  DocumentJsonRules text_keys_only;
  text_keys_only.mapping_keys = &untouched;
  EXPECT_FALSE(document_to_json(document, document.root(), text_keys_only).has_value());
  EXPECT_TRUE(untouched.empty());
  // The sequence below the refused mapping converts on its own.
  auto items = document_to_json(document, 7, text_keys_only);
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(to_compact_json(*items), "[-3,2.0]");
}

}  // namespace
}  // namespace quelt
