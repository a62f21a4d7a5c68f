/*
 * Feeds XML text to the reader and compares what comes out as one line of text: the events in
 * order, then either Eof or the error that ended the read. The same documents go through two
 * routes, pulling events one at a time and running the reader into a sink, and both must give the
 * same line. A shared table covers accepted input and fault messages with their byte positions,
 * while the later tests build large inputs that sit at or just past a limit.
 */
#include "adapters/odm_xml/xml/odm_xml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/odm_xml/xml/xml_element.h"
#include "adapters/odm_xml/xml/xml_tokenizer.h"
#include "core/odm_source/odm_read_diagnostic.h"

namespace quelt {
namespace {

// Adds one event to the line, with a space before it unless the line is still empty. An end event
// carries no name here, so nesting is read from the order of S and E.
void describe(const XmlEvent& event, std::string& out) {
  if (!out.empty()) out += ' ';
  switch (event.kind) {
    case XmlEventKind::Start: {
      out += "S:";
      if (auto ns = event.element->name_space()) out += "{" + std::string(*ns) + "}";
      out += event.element->local_name();
      // Attributes print in the order the element holds them, each after " @", with the namespace
      // in braces if it has one. Namespace declarations are not among them: in the "namespaces"
      // case xmlns:x and xmlns leave no trace except in the resolved names.
      for (const XmlAttribute& attribute : event.element->attributes()) {
        out += attribute.name_space ? " @{" + *attribute.name_space + "}" : std::string(" @");
        out += std::string(attribute.local_name) + "=" + std::string(attribute.value);
      }
      break;
    }
    case XmlEventKind::End:
      out += "E";
      break;
    case XmlEventKind::Text:
      out += "T(" + std::string(event.text) + ")";
      break;
    case XmlEventKind::Skip:
      out += "K";
      break;
    case XmlEventKind::Eof:
      out += "Eof";
      break;
  }
}

// The events of a whole read: S:{namespace}name or S:name, E, T(text), K for
// a skip, Eof; or the failure's text after the events before it.
std::string read_all(std::string_view document, std::uint64_t max_depth = 64,
                     std::optional<std::uint64_t> byte_limit = std::nullopt) {
  OdmXmlReader reader = new_odm_xml_reader(document, byte_limit, max_depth);
  std::string out;
  for (;;) {
    auto event = next_xml_event(reader);
    // The events before the fault stay in the result, so a case also pins down how far the reader
    // got. The separating space is left out when the very first event fails, as in "error: ..."
    // for an empty document.
    if (!event) return out + (out.empty() ? "" : " ") + "error: " + odm_read_error_text(event.error());
    describe(*event, out);
    // Eof is described before the return, so a line that ends in Eof stands for a read that
    // reached the end without a fault.
    if (event->kind == XmlEventKind::Eof) return out;
  }
}

// The same through a run of the reader into a sink, which fails at the
// event numbered `stop_at`, if any.
std::string run_all(std::string_view document, std::optional<std::size_t> stop_at = std::nullopt) {
  // A local struct cannot use the parameters of the function around it, so the stop number is
  // copied into a field of its own after construction.
  struct Describing final : XmlEventSink {
    std::expected<void, OdmReadError> take(const XmlEvent& event) override {
      // Events are numbered from 0, and taken has already moved on when the error is built. With
      // stop_at 2, events 0 and 1 are described, the third call fails and the error carries
      // position 3: a count of events, not a byte offset. Without a stop_at nothing is counted.
      if (stop_at && taken++ == *stop_at) {
        return std::unexpected(OdmReadError{odm_read_error::XmlMalformed{"stopped", taken}});
      }
      describe(event, out);
      return {};
    }
    std::optional<std::size_t> stop_at;
    std::size_t taken = 0;
    std::string out;
  } sink;
  sink.stop_at = stop_at;
  OdmXmlReader reader = new_odm_xml_reader(document, std::nullopt, 64);
  auto ran = read_xml_events(reader, sink);
  // The sink outlives the failed run, so the events it took before the fault are still there to
  // put in front of the error text.
  if (!ran) return sink.out + (sink.out.empty() ? "" : " ") + "error: " + odm_read_error_text(ran.error());
  return sink.out;
}

// Hands back the error itself instead of its text, so that a caller can look at its reason and
// position separately. An empty result means the read got to Eof. It also spares the large inputs
// below from having their events described.
std::optional<OdmReadError> failure_of(std::string_view document) {
  OdmXmlReader reader = new_odm_xml_reader(document, std::nullopt, 64);
  for (;;) {
    auto event = next_xml_event(reader);
    if (!event) return event.error();
    if (event->kind == XmlEventKind::Eof) return std::nullopt;
  }
}

// One document with the line that read_all and run_all must both return for it; the label is only
// printed when a check fails.
struct ReaderCase {
  const char* what;
  std::string document;
  std::string expected;
};

// Every message of the reader and its tokenizer, with its position. Each
// case is read a second time behind a byte-order mark, where every position
// is 3 higher and everything else the same.
const std::vector<ReaderCase>& reader_cases() {
  // Positions are byte offsets from 0. Most faults inside a tag are placed at its '<', so a
  // repeated attribute in the root is at byte 0, but a bad byte is placed where it stands: 6 in
  // "<a b='\xC3('/>". Faults at the end of input carry the length, 4 for "<a>x". Line ends become
  // one newline in text and one space in an attribute value, while a newline written as "&#10;" is
  // kept. A reference and a CDATA section each give a text event of their own, so the pieces of
  // one text are not joined.
  static const std::vector<ReaderCase> cases = {
      {"empty element", "<a/>", "S:a E Eof"},
      {"text pieces", "<a>x<![CDATA[y]]>&amp;z&#65;&#x42;</a>", "S:a T(x) T(y) T(&) T(z) T(A) T(B) E Eof"},
      {"line ends", "<a>a\r\nb\rc<![CDATA[d\re]]></a>", "S:a T(a\nb\nc) T(d\ne) E Eof"},
      {"brackets and line ends in a short text", "<a>]] \r\n]\r</a>", "S:a T(]] \n]\n) E Eof"},
      {"line ends in a long text", "<a>" + std::string(70, 'x') + "\r\ny</a>",
       "S:a T(" + std::string(70, 'x') + "\ny) E Eof"},
      {"cdata end in a long text", "<a>" + std::string(70, 'x') + "]]>y</a>",
       "S:a error: malformed ODM XML: sequence ']]>' is not allowed in content at byte 73"},
      {"prolog and epilog", "<?xml version='1.0' encoding='UTF-8'?>\n<!--c--><?pi x?><a/> <!--d-->\n",
       "K K K K S:a E K K K Eof"},
      {"declaration after a mark", "<?xml version = \"1.1\" encoding='utf8' standalone='yes'?><a/>",
       "K S:a E Eof"},
      {"attribute values", "<a b='x\r\ny\tz' c=\"&lt;&#10;\"/>", "S:a @b=x y z @c=<\n E Eof"},
      {"attribute values without references", "<a b='x\r\ny\tz' c=\"p\nq\rr\"/>",
       "S:a @b=x y z @c=p q r E Eof"},
      {"spaced attributes and quotes inside values", "<a b = 'x\"y>' c=\"'\"\n d\t=\t''/>",
       "S:a @b=x\"y> @c=' @d= E Eof"},
      {"a name like one checked before", "<r><axyb/><a::b/></r>",
       "S:r S:axyb E error: malformed ODM XML: invalid element name \"a::b\" at byte 10"},
      {"namespaces", "<x:a xmlns:x='urn:a' xmlns='urn:d' b='1' x:c='2'><b xmlns=''/><xml:c/></x:a>",
       "S:{urn:a}a @b=1 @{urn:a}c=2 S:b E S:{http://www.w3.org/XML/1998/namespace}c E E Eof"},
      {"namespaces of a tag read from its bytes", "<x:a xmlns:x='urn:a' b='&lt;' x:c='2'/>",
       "S:{urn:a}a @b=< @{urn:a}c=2 E Eof"},
      {"declared xml prefix", "<a xmlns:xml='http://www.w3.org/XML/1998/namespace'/>", "S:a E Eof"},
      {"cdata end in text", "<a>x]]>y</a>",
       "S:a error: malformed ODM XML: sequence ']]>' is not allowed in content at byte 4"},
      {"second root", "<a/><b/>",
       "S:a E error: malformed ODM XML: extra content after the root element at byte 4"},
      {"text after root", "<a/>x",
       "S:a E error: malformed ODM XML: content is not allowed outside the root element at byte 4"},
      {"text before root", "x<a/>",
       "error: malformed ODM XML: content is not allowed outside the root element at byte 0"},
      {"reference before root", "&amp;<a/>",
       "error: malformed ODM XML: references are not allowed outside the root element at byte 0"},
      {"cdata before root", "<![CDATA[x]]><a/>",
       "error: malformed ODM XML: CDATA is not allowed outside the root element at byte 0"},
      {"declaration not first", " <?xml version='1.0'?><a/>",
       "K error: malformed ODM XML: XML declaration allowed only at the start of the document at "
       "byte 1"},
      {"declaration after root", "<a/><?xml version='1.0'?>",
       "S:a E error: malformed ODM XML: XML declaration allowed only at the start of the document "
       "at byte 4"},
      {"version", "<?xml version='2.0'?><a/>", "error: malformed ODM XML: XML version must be 1.x at byte 0"},
      {"version missing", "<?xml encoding='UTF-8'?><a/>",
       "error: malformed ODM XML: XML declaration must start with version at byte 0"},
      {"standalone", "<?xml version='1.0' standalone='YES'?><a/>",
       "error: malformed ODM XML: XML declaration standalone must be yes or no at byte 0"},
      {"declaration order", "<?xml version='1.0' standalone='yes' encoding='UTF-8'?><a/>",
       "error: malformed ODM XML: XML declaration contains unexpected content at byte 0"},
      {"declaration whitespace", "<?xml version='1.0'encoding='UTF-8'?><a/>",
       "error: malformed ODM XML: XML declaration needs whitespace between pseudo-attributes at byte 0"},
      {"declared encoding", "<?xml version='1.0' encoding='ISO-8859-1'?><a/>",
       "error: ODM XML must be encoded as UTF-8, not ISO-8859-1"},
      {"encoding name", "<?xml version='1.0' encoding='8bit'?><a/>",
       "error: malformed ODM XML: XML declaration encoding name is invalid at byte 0"},
      {"declaration needs '='", "<?xml version?><a/>",
       "error: malformed ODM XML: XML declaration pseudo-attribute needs '=' at byte 0"},
      {"declaration value unquoted", "<?xml version=1.0?><a/>",
       "error: malformed ODM XML: XML declaration value must be quoted at byte 0"},
      {"declaration value open", "<?xml version='1.0?><a/>",
       "error: malformed ODM XML: XML declaration value is not closed at byte 0"},
      {"instruction target", "<a><?1x y?></a>",
       "S:a error: malformed ODM XML: invalid processing instruction target \"1x\" at byte 3"},
      {"attribute name missing", "<a ='1'/>", "error: malformed ODM XML: attribute name expected at byte 0"},
      {"reserved target", "<a><?XmL x?></a>",
       "S:a error: malformed ODM XML: processing instruction target xml is reserved at byte 3"},
      {"doctype", "<!DOCTYPE a><a/>", "error: DOCTYPE declarations are not supported"},
      {"doctype without name", "<!DOCTYPE><a/>",
       "error: malformed ODM XML: `<!DOCTYPE>` declaration does not contain a name of a document "
       "type at byte 0"},
      {"empty input", "", "error: malformed ODM XML: document has no root element at byte 0"},
      {"no root", " <!--c--> ", "K K K error: malformed ODM XML: document has no root element at byte 10"},
      {"open root", "<a>x",
       "S:a T(x) error: malformed ODM XML: premature end of data: an element is not closed at byte 4"},
      {"end tag mismatch", "<a></b>",
       "S:a error: malformed ODM XML: expected `</a>`, but `</b>` was found at byte 3"},
      {"end tag without element", "<a/></a>",
       "S:a E error: malformed ODM XML: close tag `</a>` does not match any open tag at byte 4"},
      {"dashes in comment", "<a><!-- x -- y --></a>",
       "S:a error: malformed ODM XML: forbidden string `--` was found in a comment at byte 3"},
      {"open comment", "<a><!-- x",
       "S:a error: malformed ODM XML: comment not closed: `-->` not found before end of input at byte 3"},
      {"open instruction", "<a><?pi x",
       "S:a error: malformed ODM XML: processing instruction not closed: `?>` not found before end of "
       "input at byte 3"},
      {"open declaration", "<?xml version='1.0'",
       "error: malformed ODM XML: XML declaration not closed: `?>` not found before end of input at "
       "byte 0"},
      {"open cdata", "<a><![CDATA[x",
       "S:a T(x) error: malformed ODM XML: CDATA not closed: `]]>` not found before end of input at byte 3"},
      {"open doctype", "<!DOCTYPE",
       "error: malformed ODM XML: DOCTYPE not closed: `>` not found before end of input at byte 0"},
      {"open tag", "<a><b",
       "S:a error: malformed ODM XML: tag not closed: `>` not found before end of input at byte 3"},
      {"open single-quoted value", "<a b='1",
       "error: malformed ODM XML: attribute value not closed: `'` not found before end of input at "
       "byte 0"},
      {"open double-quoted value", "<a b=\"1",
       "error: malformed ODM XML: attribute value not closed: `\"` not found before end of input at "
       "byte 0"},
      {"open reference", "<a>&amp",
       "S:a error: malformed ODM XML: entity or character reference not closed: `;` not found before "
       "end of input at byte 3"},
      {"unknown markup", "<a><!x></a>",
       "S:a error: malformed ODM XML: unknown or missed symbol in markup at byte 3"},
      {"undefined entity", "<a>&nbsp;</a>",
       "S:a error: malformed ODM XML: entity &nbsp; is not defined; only the five predefined entities "
       "are supported at byte 3"},
      {"character zero", "<a>x&#0;</a>",
       "S:a T(x) error: malformed ODM XML: character reference &#0; is not a valid XML character at "
       "byte 4"},
      {"surrogate reference", "<a>&#xD800;</a>",
       "S:a error: malformed ODM XML: character reference &#xD800; is not a valid XML character at "
       "byte 3"},
      {"upper-case hex prefix", "<a>&#X41;</a>",
       "S:a error: malformed ODM XML: malformed character reference &#X41; at byte 3"},
      {"malformed reference", "<a>&1a;</a>", "S:a error: malformed ODM XML: malformed reference &1a; at byte 3"},
      {"attribute whitespace", "<a b='1'c='2'/>",
       "error: malformed ODM XML: attributes construct error: whitespace is required between "
       "attributes at byte 0"},
      {"attribute without value", "<a><b c/></a>",
       "S:a error: malformed ODM XML: attribute c has no value at byte 3"},
      {"unquoted value", "<a b=1/>", "error: malformed ODM XML: attribute b value must be quoted at byte 0"},
      {"repeated attribute", "<a b='1' b='2'/>", "error: malformed ODM XML: attribute b is repeated at byte 0"},
      {"element name", "<1a/>", "error: malformed ODM XML: invalid element name \"1a\" at byte 0"},
      {"second colon", "<a:b:c/>", "error: malformed ODM XML: invalid element name \"a:b:c\" at byte 0"},
      {"less-than in value", "<a b='<'/>",
       "error: malformed ODM XML: unescaped '<' is not allowed in attribute values at byte 0"},
      {"open reference in value", "<a b='&x'/>",
       "error: malformed ODM XML: a reference in an attribute value is not closed at byte 0"},
      {"entity in value", "<a b='&nbsp;'/>",
       "error: malformed ODM XML: entity &nbsp; is not defined; only the five predefined entities are "
       "supported at byte 0"},
      {"undeclared prefix", "<x:a/>", "error: malformed ODM XML: namespace prefix x is not defined at byte 0"},
      {"undeclared attribute prefix", "<a x:b='1'/>",
       "error: malformed ODM XML: namespace prefix x is not defined at byte 0"},
      {"xmlns element", "<xmlns:a xmlns:p='urn:p'/>",
       "error: malformed ODM XML: element names cannot use the reserved prefix xmlns at byte 0"},
      {"undeclared binding", "<a xmlns:p=''/>",
       "error: malformed ODM XML: namespace prefix p cannot be undeclared at byte 0"},
      {"xmlns declared", "<a xmlns:xmlns='urn:x'/>",
       "error: malformed ODM XML: the xmlns prefix cannot be declared at byte 0"},
      {"xml rebound", "<a xmlns:xml='urn:x'/>",
       "error: malformed ODM XML: the xml prefix cannot be bound to another namespace at byte 0"},
      {"reserved default", "<a xmlns='http://www.w3.org/2000/xmlns/'/>",
       "error: malformed ODM XML: the default namespace cannot be http://www.w3.org/2000/xmlns/ at "
       "byte 0"},
      {"reserved binding", "<a xmlns:p='http://www.w3.org/XML/1998/namespace'/>",
       "error: malformed ODM XML: namespace prefix p cannot be bound to "
       "http://www.w3.org/XML/1998/namespace at byte 0"},
      {"uri", "<a xmlns:p='a b'/>", "error: malformed ODM XML: namespace \"a b\" is not a valid URI at byte 0"},
      {"expanded repeat", "<a xmlns:p='urn:a' xmlns:q='urn:a' p:x='1' q:x='2'/>",
       "error: malformed ODM XML: attribute x in namespace urn:a is repeated at byte 0"},
      {"control byte", "<a>xy\x01</a>", "S:a T(xy) error: malformed ODM XML: invalid XML character U+0001 at byte 5"},
      {"non-character", "<a>\xEF\xBF\xBE</a>",
       "S:a error: malformed ODM XML: invalid XML character U+FFFE at byte 3"},
      {"replacement character", "<a>\xEF\xBF\xBD</a>", "S:a T(\xEF\xBF\xBD) E Eof"},
      {"invalid utf-8", "<a>x\xFF</a>", "S:a T(x) error: malformed ODM XML: invalid UTF-8 byte sequence at byte 4"},
      {"invalid utf-8 in a tag", "<a b='\xC3('/>",
       "error: malformed ODM XML: invalid UTF-8 byte sequence at byte 6"},
  };
  return cases;
}

// Pulled, the reader reads each start tag from its bytes; run over a small
// input, it takes the tokenizer's reading of a tag without references: the
// two give the same events and faults.
TEST(OdmXmlReader, ReadsTheAcceptedSubsetAndWordsEveryFault) {
  for (const ReaderCase& c : reader_cases()) {
    // Comparing the whole line checks the events before a fault as well as its wording, so a fault
    // reported one event too early or too late fails the case.
    EXPECT_EQ(read_all(c.document), c.expected) << c.what;
    EXPECT_EQ(run_all(c.document), c.expected) << c.what;
  }
}

TEST(OdmXmlReader, ByteOrderMarkMovesEveryPositionByThree) {
  for (const ReaderCase& c : reader_cases()) {
    // Read through failure_of, not read_all, because the position must be compared as a number:
    // the invalid byte at 6 in a tag has to move to 9 behind the three bytes of the mark.
    const auto plain = failure_of(c.document);
    const auto marked = failure_of("\xEF\xBB\xBF" + c.document);
    // Stops the test on a mismatch, since the lines below dereference both results once the plain
    // one has failed.
    ASSERT_EQ(plain.has_value(), marked.has_value()) << c.what;
    if (!plain) continue;
    // Only malformed XML is compared by position. Other errors, such as an unsupported encoding or
    // a DOCTYPE, must read exactly the same with and without the mark.
    if (const auto* at = std::get_if<odm_read_error::XmlMalformed>(&*plain)) {
      const auto* marked_at = std::get_if<odm_read_error::XmlMalformed>(&*marked);
      ASSERT_NE(marked_at, nullptr) << c.what;
      EXPECT_EQ(marked_at->reason, at->reason) << c.what;
      EXPECT_EQ(marked_at->position, at->position + 3) << c.what;
    } else {
      EXPECT_EQ(odm_read_error_text(*marked), odm_read_error_text(*plain)) << c.what;
    }
  }
}

// The root counts as depth 1, so a limit of 1 admits it and refuses its first child.
TEST(OdmXmlReader, DepthIsLimitedAndClampedTo256) {
  EXPECT_EQ(read_all("<a/>", 1), "S:a E Eof");
  EXPECT_EQ(read_all("<a><b/></a>", 1), "S:a error: XML depth exceeds 1");
  std::string deep;
  // 257 start tags are one more than the cap, and the 1000 asked for below does not raise it: the
  // message names 256. The elements are left open, so a reader that let them all through would end
  // in a different error, about an element that is not closed.
  for (int level = 0; level < 257; ++level) deep += "<a>";
  const std::string events = read_all(deep, 1000);
  EXPECT_TRUE(events.ends_with("error: XML depth exceeds 256")) << events.substr(events.size() - 60);
}

TEST(OdmXmlReader, TextNodeLimitCountsTextCdataAndReferencesUntilAComment) {
  const std::string nine(kXmlTokenLimit - 5, 'x');
  // 9,999,994 bytes of text, 5 for "&amp;": exactly the limit.
  EXPECT_EQ(failure_of("<a>" + nine + "&amp;</a>"), std::nullopt);
  // The single byte in the CDATA section brings the count to 10,000,000, one over. Text, a
  // reference and CDATA therefore share one count although they arrive as separate events, and the
  // reference counts with its five source bytes, not the one character it stands for.
  const auto over = failure_of("<a>" + nine + "&amp;<![CDATA[y]]></a>");
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(odm_read_error_text(*over), "XML text node exceeds 9999999 bytes");
  // The comment starts the count afresh, so the "y" after it is 1 byte of a new text node and not
  // the byte that goes over.
  EXPECT_EQ(failure_of("<a>" + nine + "&amp;<!---->y</a>"), std::nullopt);
  // A child element does the same: two runs of 9,999,994 bytes pass in one parent, though together
  // they are about twice the limit.
  EXPECT_EQ(failure_of("<a>" + nine + "<b/>" + nine + "</a>"), std::nullopt);
}

TEST(OdmXmlReader, CommentsAndInstructionsAreLimited) {
  // One byte over the limit, used in turn for a comment, an instruction and an attribute value.
  // The messages differ only in what they name, so each kind is checked on its own.
  const std::string big(kXmlTokenLimit + 1, 'c');
  const auto comment = failure_of("<a><!--" + big + "--></a>");
  ASSERT_TRUE(comment.has_value());
  EXPECT_EQ(odm_read_error_text(*comment), "XML comment exceeds 9999999 bytes");
  const auto instruction = failure_of("<a><?pi " + big + "?></a>");
  ASSERT_TRUE(instruction.has_value());
  EXPECT_EQ(odm_read_error_text(*instruction), "XML processing instruction exceeds 9999999 bytes");
  const auto value = failure_of("<a b='" + big + "'/>");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(odm_read_error_text(*value), "XML attribute value exceeds 9999999 bytes");
  // Names have a much smaller limit of their own: 50,001 bytes are refused.
  const auto name = failure_of("<" + std::string(kXmlNameLimit + 1, 'n') + "/>");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(odm_read_error_text(*name), "XML name exceeds 50000 bytes");
  // The prefix is not added to the local part: "p:" and 50,000 bytes make 50,002 in all and are
  // accepted.
  EXPECT_EQ(failure_of("<p:" + std::string(kXmlNameLimit, 'n') + " xmlns:p='urn:p'/>"), std::nullopt);
}

TEST(OdmXmlReader, UnfinishedMarkupIsBoundedByTheTokenizerMemoryLimit) {
  // The tokenizer buffers a whole start tag or comment before it reports it;
  // past its memory limit the markup is refused by what it begins with.
  const std::string huge(kXmlTokenizerMemoryLimit, 'x');
  // The value is also over the attribute value limit, but the tag never gets complete enough for
  // that to be reported, so the error names the start tag and 67108864. With the value of
  // 10,000,000 bytes in the test above, the tag fits and the value is blamed.
  const auto tag = failure_of("<a b='" + huge + "'/>");
  ASSERT_TRUE(tag.has_value());
  EXPECT_EQ(odm_read_error_text(*tag), "XML start tag exceeds 67108864 bytes");
  // A comment too large to buffer gives the same message as one that is merely over its own limit,
  // so the number here is 9999999 and not the memory limit.
  const auto comment = failure_of("<a><!--" + huge + "--></a>");
  ASSERT_TRUE(comment.has_value());
  EXPECT_EQ(odm_read_error_text(*comment), "XML comment exceeds 9999999 bytes");
}

// Writes count declarations with consecutive numbers starting at from, as in " xmlns:p0='urn:0'".
// Two lists on nested elements need ranges that do not overlap if every prefix is to be new: 97
// from 4000 gives p4000 to p4096.
std::string bindings(int count, int from = 0) {
  std::string out;
  for (int index = from; index < from + count; ++index) {
    out += " xmlns:p" + std::to_string(index) + "='urn:" + std::to_string(index) + "'";
  }
  return out;
}

// The limit applies to what is in scope at one point, not to the document's total. The last check
// declares 8000 bindings on two siblings and passes, because no more than 4000 hold at a time.
TEST(OdmXmlReader, NamespaceBindingsInScopeAreLimitedTo4096) {
  EXPECT_EQ(failure_of("<a" + bindings(4096) + "/>"), std::nullopt);
  const auto same_element = failure_of("<a" + bindings(4097) + "/>");
  ASSERT_TRUE(same_element.has_value());
  EXPECT_EQ(odm_read_error_text(*same_element), "XML namespace declarations in scope exceed 4096");
  // The 4000 of the parent still hold inside the child, so its 97 make 4097, one over, though
  // neither element is near the limit alone.
  const auto descendant = failure_of("<a" + bindings(4000) + "><b" + bindings(97, 4000) + "/></a>");
  ASSERT_TRUE(descendant.has_value());
  EXPECT_EQ(odm_read_error_text(*descendant), "XML namespace declarations in scope exceed 4096");
  // Bindings end with their element.
  EXPECT_EQ(failure_of("<a><b" + bindings(4000) + "/><c" + bindings(4000) + "/></a>"), std::nullopt);
}

TEST(OdmXmlReader, NamespacedAttributeLookups) {
  // Three local names cover the lookups: b once with a namespace and once without, c in two
  // namespaces, and d not at all.
  OdmXmlReader reader =
      new_odm_xml_reader("<a xmlns:x='urn:x' xmlns:y='urn:y' x:b='1' b='2' y:c='3' x:c='4'/>",
                         std::nullopt, 8);
  auto start = next_xml_event(reader);
  ASSERT_TRUE(start.has_value());
  // The element is reached through the start event, and all lookups are done before another event
  // is pulled.
  const XmlElement& element = *start->element;
  // The plain lookup passes over x:b, which comes first in the tag, and the namespaced one passes
  // over the plain b.
  EXPECT_EQ(element.attribute_value("b"), "2");
  EXPECT_EQ(element.namespaced_attribute_value("b").value(), "1");
  // A missing attribute is a successful lookup with no value; only an ambiguous name is an error.
  EXPECT_EQ(element.namespaced_attribute_value("d").value(), std::nullopt);
  // The lookup takes a local name and no namespace, so it cannot choose between y:c and x:c and
  // fails instead of returning the first.
  auto ambiguous = element.namespaced_attribute_value("c");
  ASSERT_FALSE(ambiguous.has_value());
  EXPECT_EQ(odm_read_error_text(ambiguous.error()), "multiple namespaced attributes have local name \"c\"");
}

// The document is 107 bytes, tags included, and a limit of 107 admits it. At 106 the result holds
// the error alone, with no S:a before it, so the input is refused before the first event is handed
// out.
TEST(OdmXmlReader, XmlByteLimitCountsTheWholeInput) {
  const std::string document = "<a>" + std::string(100, 'x') + "</a>";
  EXPECT_EQ(read_all(document, 8, document.size()), "S:a T(" + std::string(100, 'x') + ") E Eof");
  EXPECT_EQ(read_all(document, 8, document.size() - 1),
            "error: ODM XML exceeds " + std::to_string(document.size() - 1) + " bytes");
}

// A large input is parsed on a thread of its own, a chunk ahead of the
// events: a run gives what pulling gives, through a fault at the end, and a
// sink that fails midway stops it.
TEST(OdmXmlReader, RunOfALargeInputMatchesThePulledEvents) {
  std::string body = "<?xml version='1.0'?><a xmlns:p='urn:p'>";
  // Each round adds over 1000 bytes, and the loop runs until the body is longer than four
  // tokenizer pieces. Every item mixes a reference in an attribute, both kinds of line end, CDATA,
  // a character reference, a comment and an instruction, so that many kinds of event occur
  // throughout the input.
  while (body.size() < 4 * kXmlTokenizerPieceBytes + 4096) {
    body += "<p:i v='a&amp;b'>" + std::string(500, 'x') + "\r\n" + std::string(500, 'y') +
            "<![CDATA[c\rd]]>&#65;<!--c--><?pi z?></p:i>\n";
  }
  // Both faults are placed where the text added after the body begins, which is the body's size.
  const std::string at_end = " at byte " + std::to_string(body.size());
  // The endings cover a clean finish and two faults that show up only after everything else has
  // been read. In the first, the newline after the last item is the T(\n) between the end of that
  // item and the end of the root.
  const struct {
    std::string document;
    std::string ending;
  } cases[] = {
      {body + "</a>", "E T(\n) E Eof"},
      {body + "</b>", "error: malformed ODM XML: expected `</a>`, but `</b>` was found" + at_end},
      {body + "<![CDATA[open", "error: malformed ODM XML: CDATA not closed: `]]>` not found before end of input" + at_end},
  };
  const auto ends_with = [](const std::string& events, const std::string& ending) {
    return events.size() >= ending.size() && events.ends_with(ending);
  };
  for (const auto& c : cases) {
    const std::string pulled = read_all(c.document);
    EXPECT_TRUE(ends_with(pulled, c.ending)) << pulled.substr(pulled.size() - 120);
    // Compared inside EXPECT_TRUE, so a mismatch prints the short ending and not two texts of this
    // size.
    EXPECT_TRUE(run_all(c.document) == pulled) << c.ending;
  }
  // Events 0 to 19,999 are described and the next one fails, so the error carries 20001, the
  // number of events the sink was given.
  const std::string stopped = run_all(cases[0].document, 20'000);
  const std::string error = " error: malformed ODM XML: stopped at byte 20001";
  ASSERT_TRUE(ends_with(stopped, error)) << stopped.substr(stopped.size() - 120);
  // With the error cut off, what remains must be the beginning of the pulled events, which shows
  // that nothing was lost, repeated or reordered before the stop.
  EXPECT_TRUE(read_all(cases[0].document).starts_with(stopped.substr(0, stopped.size() - error.size())));
}

}  // namespace
}  // namespace quelt
