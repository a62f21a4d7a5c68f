/*
 * Checks the three layers below the define document: escaping of one text, validation of an
 * element tree, and rendering of that tree to bytes. Small helpers flatten each result into one
 * string, with the diagnostic kind as a number, so a case can state its whole outcome as text. The
 * tree check looks at identifiers, names, languages and references without writing anything, while
 * rendering is where forbidden characters and the output limit come up.
 */
#include "adapters/submission_xml/define_tree.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "adapters/submission_output/byte_sink.h"
#include "adapters/submission_output/output_buffer.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

std::string element_context_json(const PathDiagnostic& diagnostic) {
  return to_compact_json(JsonValue::object(diagnostic.context));
}

// "ok:<escaped>" or "<condition code>:<context>".
std::string escaped(std::string_view text, bool attribute_mode) {
  // The path "p" is a placeholder: the flattened result leaves the path out, so these cases
  // compare only the kind and the context.
  const auto result = escape_xml_text(text, "p", attribute_mode);
  if (result) return "ok:" + *result;
  return std::to_string(static_cast<int>(result.error().kind)) + ":" + element_context_json(result.error());
}

// Runs each text in attribute mode and in content mode, since the two differ for quotes and line
// feeds.
TEST(XmlEscaping, ReplacementsAndRefusals) {
  // An empty attribute field marks a text that both modes must refuse with the same
  // forbidden-character diagnostic. Such a row takes its expected code point from refused_values.
  struct Case {
    std::string_view text;
    std::string_view attribute;
    std::string_view content;
  };
  // Only the start of the expected string; the loop adds the code point and the closing quote and
  // brace.
  const std::string forbidden =
      R"(360:{"detail":"schema_violation: forbidden XML character","value":")";
  // A double quote is replaced only in attributes, and an apostrophe in neither mode. A line feed
  // is refused in attributes but kept in content, while tab and carriage return are refused in
  // both. The NUL row gives its length explicitly so that the text does not stop at "a".
  const Case cases[] = {
      {"a&b<c>d\"e'f", "ok:a&amp;b&lt;c&gt;d&quot;e'f", "ok:a&amp;b&lt;c&gt;d\"e'f"},
      {"plain", "ok:plain", "ok:plain"},
      {"line\nfeed", R"(359:{"detail":"forbidden XML whitespace","whitespace":"line_feed"})",
       "ok:line\nfeed"},
      {"tab\t", R"(359:{"detail":"forbidden XML whitespace","whitespace":"tab"})",
       R"(359:{"detail":"forbidden XML whitespace","whitespace":"tab"})"},
      {"cr\r", R"(359:{"detail":"forbidden XML whitespace","whitespace":"carriage_return"})",
       R"(359:{"detail":"forbidden XML whitespace","whitespace":"carriage_return"})"},
      // U+0001 first, the TAB after it: the TAB is refused.
      {"\x01\t", R"(359:{"detail":"forbidden XML whitespace","whitespace":"tab"})",
       R"(359:{"detail":"forbidden XML whitespace","whitespace":"tab"})"},
      {std::string_view("a\0b", 3), "", ""},
      {"\xEF\xBF\xBF", "", ""},
      {"\xEF\xBF\xBE", "", ""},
      {"\x1F", "", ""},
      // Not UTF-8: a lone byte, an overlong form, an encoded surrogate.
      {"caf\xE9", "", ""},
      {"\xC0\xAF", "", ""},
      {"\xED\xA0\x80", "", ""},
      // U+0085, U+007F, U+2028 and U+10000 pass.
      {"\xC2\x85\x7F\xE2\x80\xA8\xF0\x90\x80\x80", "ok:\xC2\x85\x7F\xE2\x80\xA8\xF0\x90\x80\x80",
       "ok:\xC2\x85\x7F\xE2\x80\xA8\xF0\x90\x80\x80"},
  };
  // One value for each row with empty fields, in the same order. Text that is not UTF-8 is
  // reported as U+FFFD, whatever the offending bytes were.
  const std::vector<std::string> refused_values = {"U+0000", "U+FFFF", "U+FFFE", "U+001F",
                                                   "U+FFFD", "U+FFFD", "U+FFFD"};
  std::size_t refused = 0;
  for (const Case& c : cases) {
    if (c.attribute.empty()) {
      // The counter moves once per refused row, not once per mode, so a new refused row needs its
      // value at the matching place in the list.
      const std::string expected = forbidden + refused_values[refused++] + "\"}";
      EXPECT_EQ(escaped(c.text, true), expected) << c.text;
      EXPECT_EQ(escaped(c.text, false), expected) << c.text;
      continue;
    }
    EXPECT_EQ(escaped(c.text, true), c.attribute) << c.text;
    EXPECT_EQ(escaped(c.text, false), c.content) << c.text;
  }
}

// Builds a childless element. It is always named "E", which shows that the checks go by attribute
// name: an ID counts as a leaf ID here although the element is no leaf.
DefineXmlElement element_with(std::vector<std::pair<std::string_view, std::string>> attributes,
                              std::string spec_path = "e") {
  DefineXmlElement element = new_xml_element("E", spec_path);
  for (auto& [name, value] : attributes) element.attribute(name, std::move(value));
  return element;
}

// "ok" or "<condition code> <spec path> <context>".
std::string tree_outcome(const DefineXmlElement& root) {
  const auto checked = check_define_tree(root);
  if (checked) return "ok";
  return std::to_string(static_cast<int>(checked.error().kind)) + " " + checked.error().spec_path +
         " " + element_context_json(checked.error());
}

// Covers the rules for single attributes first, then those that need the whole tree: unique
// identifiers and resolved references.
TEST(DefineTreeCheck, IdentifiersNamesLanguagesAndReferences) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string_view, std::string>> attributes;
    std::string outcome;
  };
  // In a language tag the first part takes letters only and at most eight of them, so "e1" and
  // "abcdefghi" fail, while later parts may hold digits, as in "x-1abc". In the last row the OID
  // and the leafID have the same text, yet the reference stays unresolved because only an ID can
  // satisfy a leafID.
  const Case cases[] = {
      {"a leaf ID with digits and dots", {{"ID", "LF.1A"}}, "ok"},
      {"a leaf ID with a space",
       {{"ID", "LF 1"}},
       R"(360 e {"detail":"schema_violation: leaf ID NCName","value":"LF 1"})"},
      {"an empty leaf ID",
       {{"ID", ""}},
       R"(360 e {"detail":"schema_violation: leaf ID NCName","value":""})"},
      {"a leaf ID with a colon",
       {{"ID", "LF:1"}},
       R"(360 e {"detail":"schema_violation: leaf ID NCName","value":"LF:1"})"},
      {"a leaf ID of non-ASCII letters", {{"ID", "\xC3\xA9t\xC3\xA9"}}, "ok"},
      {"an empty Name",
       {{"Name", ""}},
       R"(360 e {"detail":"schema_violation: nonempty name","value":""})"},
      {"an empty Role",
       {{"Role", ""}},
       R"(360 e {"detail":"schema_violation: nonempty name","value":""})"},
      {"en", {{"xml:lang", "en"}}, "ok"},
      {"en-GB", {{"xml:lang", "en-GB"}}, "ok"},
      {"x-1abc", {{"xml:lang", "x-1abc"}}, "ok"},
      {"an empty tag",
       {{"xml:lang", ""}},
       R"(360 e {"detail":"schema_violation: xml:lang language","value":""})"},
      {"an empty subtag",
       {{"xml:lang", "en-"}},
       R"(360 e {"detail":"schema_violation: xml:lang language","value":"en-"})"},
      {"a digit first",
       {{"xml:lang", "e1"}},
       R"(360 e {"detail":"schema_violation: xml:lang language","value":"e1"})"},
      {"nine letters",
       {{"xml:lang", "abcdefghi"}},
       R"(360 e {"detail":"schema_violation: xml:lang language","value":"abcdefghi"})"},
      {"an underscore",
       {{"xml:lang", "en_GB"}},
       R"(360 e {"detail":"schema_violation: xml:lang language","value":"en_GB"})"},
      {"an unresolved CodeListOID",
       {{"CodeListOID", "CL.NONE"}},
       R"(360 metadata_version {"detail":"schema_violation: unresolved generated metadata reference","value":"CL.NONE"})"},
      {"an unresolved leafID",
       {{"leafID", "LF.NONE"}},
       R"(303 documents {"detail":"unresolved generated leaf reference","document":"LF.NONE"})"},
      {"a leaf reference to an OID",
       {{"OID", "LF.X"}, {"leafID", "LF.X"}},
       R"(303 documents {"detail":"unresolved generated leaf reference","document":"LF.X"})"},
  };
  for (const Case& c : cases) {
    // A new root for each case keeps identifiers from one case out of the next.
    DefineXmlElement root = new_xml_element("ODM", "study");
    root.child(element_with(c.attributes));
    EXPECT_EQ(tree_outcome(root), c.outcome) << c.what;
  }

  // Two equal OIDs, or a leaf ID equal to an OID: refused at the second.
  DefineXmlElement root = new_xml_element("ODM", "study");
  root.child(element_with({{"OID", "IT.A"}}, "first"));
  root.child(element_with({{"ID", "IT.A"}}, "second"));
  EXPECT_EQ(tree_outcome(root), R"(343 second {"detail":"IT.A","identifier":"IT.A"})");
  // References resolve after the walk, OID references first.
  DefineXmlElement resolved = new_xml_element("ODM", "study");
  // Three references have no target here: LF.A, IT.A and LF.B. The leafID comes first on the
  // element, but the OID reference is the one reported.
  resolved.child(element_with({{"leafID", "LF.A"}, {"ItemOID", "IT.A"}}));
  resolved.child(element_with({{"leafID", "LF.B"}}));
  EXPECT_EQ(
      tree_outcome(resolved),
      R"(360 metadata_version {"detail":"schema_violation: unresolved generated metadata reference","value":"IT.A"})");
  // Defines IT.A and LF.A after the elements that refer to them. Both now resolve, so a reference
  // may point forward, and LF.B is the one left to report.
  resolved.child(element_with({{"OID", "IT.A"}, {"ID", "LF.A"}}));
  EXPECT_EQ(tree_outcome(resolved),
            R"(303 documents {"detail":"unresolved generated leaf reference","document":"LF.B"})");
}

// Renders at depth 0 through a buffer and returns the bytes, or the first diagnostic from either
// step.
std::expected<std::string, PathDiagnostic> rendered(const DefineXmlElement& element,
                                                    std::uint64_t limit = kOutputBytesLimit) {
  MemorySink sink;
  OutputBuffer out(sink, "study", limit);
  auto done = render_xml_element(element, 0, out);
  if (!done) return std::unexpected(done.error());
  // The sink is read only after finish, because the buffer may still be holding the tail of the
  // output.
  if (auto finished = out.finish(); !finished) return std::unexpected(finished.error());
  return sink.bytes();
}

TEST(XmlRendering, IndentationTextsAndTheBudget) {
  DefineXmlElement root = new_xml_element("Root", "root");
  root.attribute("A", "1 & 2");
  root.child(new_xml_element("Empty", "root.empty"));
  DefineXmlElement blank = new_xml_element("Blank", "root.blank");
  // Setting empty text is not the same as setting none: this element gets an opening and a closing
  // tag, while Empty collapses to a single tag.
  blank.set_text("");
  root.child(std::move(blank));
  DefineXmlElement text = new_xml_element("Text", "root.text");
  // The line feed in the text must come out unchanged and without added indentation, since extra
  // spaces would become part of the content.
  text.attribute("B", "x").set_text("two\nlines <b>");
  DefineXmlElement holder = new_xml_element("Holder", "root.holder");
  holder.child(std::move(text));
  root.child(std::move(holder));
  const std::string expected =
      "<Root A=\"1 &amp; 2\">\n"
      "  <Empty/>\n"
      "  <Blank></Blank>\n"
      "  <Holder>\n"
      "    <Text B=\"x\">two\nlines &lt;b&gt;</Text>\n"
      "  </Holder>\n"
      "</Root>\n";
  EXPECT_EQ(rendered(root).value(), expected);

  // Exactly the limit passes; one byte less refuses the last write.
  EXPECT_EQ(rendered(root, expected.size()).value(), expected);
  // The limit is reached in the final write, the closing tag of the root. The diagnostic carries
  // that element's path, "root", and not the "study" path given to the buffer.
  const auto over = rendered(root, expected.size() - 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, DiagnosticKind::ApplicationRejected);
  EXPECT_EQ(over.error().spec_path, "root");
  EXPECT_EQ(element_context_json(over.error()),
            R"({"actual":)" + std::to_string(expected.size()) +
                R"(,"code":"output_limit","detail":"render_byte_limit","limit":)" +
                std::to_string(expected.size() - 1) +
                R"(,"resource":"output_bytes","step":"define"})");
  // A failure inside the subtree is anchored at its element or text path.
  DefineXmlElement bad = new_xml_element("Bad", "root.bad");
  // The text gets a path of its own, so the refused tab is reported at "root.bad.label" and not at
  // the element's "root.bad".
  bad.set_text("tab\there", "root.bad.label");
  DefineXmlElement parent = new_xml_element("P", "root");
  parent.child(std::move(bad));
  EXPECT_EQ(rendered(parent).error().spec_path, "root.bad.label");
}

}  // namespace
}  // namespace quelt
