/*
 * Checks the small grammar helpers of the XML layer on single strings, without a reader: URI
 * references for namespace names, entity and character references, and names with their UTF-8
 * check. Each test pairs accepted input with close variants that must be refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "adapters/odm_xml/xml/xml_declaration.h"
#include "adapters/odm_xml/xml/xml_namespaces.h"
#include "adapters/odm_xml/xml/xml_names.h"
#include "core/value/utf8_code_point.h"

namespace quelt {
namespace {

TEST(XmlNamespaces, NamespaceNamesAreUriReferences) {
  for (const char* valid : {"", "urn:a", "s://h/p?q#f", "//h:80/p", "a/b:c", "s://u:p@[::1]:8/x",
                            "http://www.cdisc.org/ns/odm/v1.3", "a%2Fb"}) {
    EXPECT_TRUE(check_uri_reference(valid)) << valid;
  }
  // A scheme cannot be empty or start with a digit, a colon after the host needs a port that fits
  // its number type, and `%` needs two hex digits. Spaces and raw non-ASCII bytes are refused.
  for (const char* invalid : {"1a:b", ":b", "s://h:/p", "s://[]/", "s://[a%1]/", "s://h:99999999999/",
                              "a b", "urn:\xC3\xA9", "a%2", "s://[::1]x/"}) {
    EXPECT_FALSE(check_uri_reference(invalid)) << invalid;
  }
}

TEST(XmlReferences, PredefinedEntitiesAndCharacterReferences) {
  // Takes the text between `&` and `;`. The result is a variant of message or resolved text, and
  // both come back as an owned string because `resolved` ends with the call.
  const auto text = [](std::string_view name) {
    auto resolved = resolve_xml_reference(name);
    if (auto* message = std::get_if<std::string>(&resolved)) return *message;
    return std::string(std::get<ResolvedReference>(resolved).text());
  };
  EXPECT_EQ(text("#65"), "A");
  EXPECT_EQ(text("#x41"), "A");
  EXPECT_EQ(text("#x0000041"), "A");
  EXPECT_EQ(text("#x1F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(text("quot"), "\"");
  EXPECT_EQ(text("#xFFFE"), "character reference &#xFFFE; is not a valid XML character");
  EXPECT_EQ(text("#99999999999"), "character reference &#99999999999; is not a valid XML character");
  EXPECT_EQ(text("#"), "malformed character reference &#;");
  EXPECT_EQ(text("#x"), "malformed character reference &#x;");
  EXPECT_EQ(text(""), "malformed reference &;");
  EXPECT_EQ(text("a:b"), "entity &a:b; is not defined; only the five predefined entities are supported");
}

TEST(XmlNames, FifthEditionNameCharacters) {
  EXPECT_TRUE(is_ncname("\xC3\xA9t\xC3\xA9"));  // été
  // The literal is split because `b` is a hex digit and would otherwise be read as part of the
  // `\xB7` escape.
  EXPECT_TRUE(is_ncname("a\xC2\xB7" "b"));      // a middle dot b
  EXPECT_FALSE(is_ncname("\xC2\xB7" "a"));      // a middle dot cannot start
  EXPECT_FALSE(is_ncname("a:b"));
  EXPECT_TRUE(is_xml_name("a:b"));
  EXPECT_FALSE(is_ncname("-a"));
  EXPECT_EQ(first_non_utf8_byte("abcdefghij\xC3\xA9xyz"), std::nullopt);
  // ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids; the index is that of the
  // sequence's first byte, after ten ASCII bytes.
  EXPECT_EQ(first_non_utf8_byte("abcdefghij\xED\xA0\x80"), std::optional<std::size_t>(10));
}

}  // namespace
}  // namespace quelt
