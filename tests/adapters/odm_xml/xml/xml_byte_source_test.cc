/*
 * Drives the XML reader with in-memory documents and compares its exact error texts, byte
 * positions and events. Most tests go through `outcome`, which pulls events until an error or Eof
 * and turns that ending into one string. Others call fill and consume on the byte source directly,
 * or feed the reader archive member data. Some documents are sized from the buffer constants, so
 * that a character or a tag falls across the edge between two fills.
 */
#include "adapters/odm_xml/xml/xml_byte_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>

#include "adapters/odm_xml/xml/archive_stream.h"
#include "adapters/odm_xml/xml/odm_xml_reader.h"
#include "adapters/odm_xml/xml/xml_element.h"
#include "adapters/odm_xml/xml/xml_tokenizer.h"
#include "core/odm_source/odm_read_diagnostic.h"

namespace quelt {
namespace {

// The failure text of reading the document to its end, or "ok".
std::string outcome(OdmXmlReader reader) {
  // Events before Eof are dropped, so "ok" says only that the document was accepted, not that its
  // events were right.
  for (;;) {
    auto event = next_xml_event(reader);
    if (!event) return odm_read_error_text(event.error());
    if (event->kind == XmlEventKind::Eof) return "ok";
  }
}

// The nullopt means no byte limit, so an error text from here never comes from the size check.
std::string outcome(std::string_view document) {
  return outcome(new_odm_xml_reader(document, std::nullopt, 64));
}

TEST(XmlByteSource, RefusesWideEncodingsByTheirFirstBytes) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> encoding;
  };
  // Strings with NUL bytes pass their length, because construction from a plain literal would stop
  // at the first NUL. FF FE 00 00 also starts with the two-byte UTF-16 mark FF FE, so the
  // four-byte UTF-32 patterns must win over it.
  const Case cases[] = {
      {std::string("\xFF\xFE<\0a\0", 6), "UTF-16"},
      {std::string("\xFE\xFF\0<", 4), "UTF-16"},
      {std::string("<\0?\0", 4), "UTF-16"},
      {std::string("\0<\0?", 4), "UTF-16"},
      {std::string("\0\0\0<", 4), "UTF-32"},
      {std::string("<\0\0\0", 4), "UTF-32"},
      {std::string("\xFF\xFE\0\0", 4), "UTF-32"},
      {std::string("\0\0\xFE\xFF", 4), "UTF-32"},
      {"<a/>", std::nullopt},
      {"<", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_wide_encoding(c.bytes), c.encoding) << c.bytes.size();
    // The detected name must also reach the reader's own refusal, which quotes it in the message.
    if (c.encoding) {
      EXPECT_EQ(outcome(c.bytes), "ODM XML must be encoded as UTF-8, not " + std::string(*c.encoding));
    }
  }
  // One byte gets no wide-encoding check: it is an unclosed tag.
  EXPECT_EQ(outcome("<"),
            "malformed ODM XML: tag not closed: `>` not found before end of input at byte 0");
}

TEST(XmlByteSource, DeliversTheBytesBeforeABadCharacterFirst) {
  XmlByteSource source(std::string_view("<a>0123456\x01</a>"), std::nullopt);
  auto first = source.fill();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "<a>0123456");
  // The good bytes must be consumed first; the fault then comes from the next fill. Its position
  // counts from the start of the input: three bytes of `<a>` and seven digits put the control byte
  // at 10.
  source.consume(first->size());
  auto second = source.fill();
  ASSERT_FALSE(second.has_value());
  const auto& fault = std::get<SourceReadError>(second.error());
  EXPECT_EQ(std::get<source_read_error::Character>(fault).position, 10u);

  // With no good byte before the fault there is nothing to hand out, so the very first fill fails.
  XmlByteSource at_start(std::string_view("\x02<a/>"), std::nullopt);
  auto immediate = at_start.fill();
  ASSERT_FALSE(immediate.has_value());
  EXPECT_EQ(odm_read_error_text(odm_error_from_io(immediate.error())),
            "malformed ODM XML: invalid XML character U+0002 at byte 0");
}

TEST(XmlByteSource, FindsNonCharactersSplitAcrossFills) {
  // The buffer holds 65,536 bytes: EF BF end the first fill, BE or BD begins
  // the second.
  const std::string before = "<a>" + std::string(kXmlSourceBufferBytes - 5, 'x');
  // `before` is 3 + 65,531 = 65,534 bytes long, so EF sits at 65,534 and the deciding third byte
  // at 65,536, the first byte of the second fill. The error names the position of EF, not of the
  // byte that settled it.
  EXPECT_EQ(outcome(before + "\xEF\xBF\xBE</a>"),
            "malformed ODM XML: invalid XML character U+FFFE at byte 65534");
  // The extra `y` moves the split by one: only EF is left in the first fill, and both BF bytes
  // come with the second.
  EXPECT_EQ(outcome(before + "y\xEF\xBF\xBF</a>"),
            "malformed ODM XML: invalid XML character U+FFFF at byte 65535");
  // U+FFFD shares its first two bytes with the non-characters but is a valid character, so a
  // held-back EF BF must not be refused before the third byte is known.
  EXPECT_EQ(outcome(before + "\xEF\xBF\xBD</a>"), "ok");
  // An EF held back at the very end of the input is handed out.
  EXPECT_EQ(outcome(before + "</a>\xEF"), "malformed ODM XML: invalid UTF-8 byte sequence at byte 65538");
}

TEST(XmlByteSource, FindsEachBadCharacterWhereverItFallsAmongPlainBytes) {
  // Tab, line feed and carriage return pass among the plain bytes; a
  // control byte or a non-character is found at its own byte, at every
  // place within and across blocks of sixteen and eight bytes.
  const std::string plain = "x\ty\nz\r\nabcdefghijklmnopqrstuvwxyz0123456789";
  // The three bytes of `<a>` shift the bad byte to offsets 3 to 43, which crosses the block edges
  // at 8, 16, 24, 32 and 40.
  for (std::size_t at = 0; at <= 40; ++at) {
    const std::string text = plain.substr(0, at);
    EXPECT_EQ(outcome("<a>" + text + "\x01</a>"),
              "malformed ODM XML: invalid XML character U+0001 at byte " + std::to_string(3 + at))
        << at;
    EXPECT_EQ(outcome("<a>" + text + "\xEF\xBF\xBF</a>"),
              "malformed ODM XML: invalid XML character U+FFFF at byte " + std::to_string(3 + at))
        << at;
    EXPECT_EQ(outcome("<a>" + text + "\xEF\xBF\xBD" + plain + "</a>"), "ok") << at;
  }
}

TEST(XmlByteSource, EventsSpanFills) {
  // A start tag across the end of the first fill and of the first piece the
  // tokenizer parses at once, pulled event by event and run.
  for (const std::uint64_t boundary :
       std::initializer_list<std::uint64_t>{kXmlSourceBufferBytes, kXmlTokenizerPieceBytes}) {
    // The text ends 7 bytes before the boundary and `<b c='` takes 6 of them, so the boundary
    // falls just after the first `v`. The value of 100,000 bytes is longer than the source buffer,
    // so the tag cannot fit in one fill.
    const std::string document = "<a>" + std::string(boundary - 10, 'x') + "<b c='" +
                                 std::string(100000, 'v') + "'>&amp;</b>" + std::string(70000, 'y') +
                                 "</a>";
    const std::string expected_text = std::string(boundary - 10, 'x') + "&" + std::string(70000, 'y');
    OdmXmlReader reader = new_odm_xml_reader(document, std::nullopt, 8);
    std::string text;
    int starts = 0;
    for (;;) {
      auto event = next_xml_event(reader);
      ASSERT_TRUE(event.has_value()) << odm_read_error_text(event.error());
      if (event->kind == XmlEventKind::Eof) break;
      if (event->kind == XmlEventKind::Start) {
        ++starts;
        if (starts == 2) {
          // EXPECT_TRUE over == keeps a failure from printing strings of 100,000 bytes.
          EXPECT_TRUE(event->element->attribute_value("c") == std::string(100000, 'v'));
        }
      }
      // Text is joined before it is compared, so the test does not depend on how many Text events
      // carry it.
      if (event->kind == XmlEventKind::Text) text += event->text;
    }
    EXPECT_EQ(starts, 2) << boundary;
    EXPECT_TRUE(text == expected_text) << boundary;

    // The same document goes through the push interface. The sink keeps its own copies of the
    // value and the text, which are checked after the run, and it is created anew for each
    // boundary.
    struct Collect final : XmlEventSink {
      std::expected<void, OdmReadError> take(const XmlEvent& event) override {
        if (event.kind == XmlEventKind::Start) {
          ++starts;
          if (starts == 2) value = event.element->attribute_value("c").value_or("");
        }
        if (event.kind == XmlEventKind::Text) text += event.text;
        return {};
      }
      int starts = 0;
      std::string value;
      std::string text;
    } collect;
    OdmXmlReader run = new_odm_xml_reader(document, std::nullopt, 8);
    ASSERT_TRUE(read_xml_events(run, collect).has_value()) << boundary;
    EXPECT_EQ(collect.starts, 2) << boundary;
    EXPECT_TRUE(collect.value == std::string(100000, 'v')) << boundary;
    EXPECT_TRUE(collect.text == expected_text) << boundary;
  }
}

TEST(XmlByteSource, ByteLimitAdmitsExactlyTheLimit) {
  const std::string document = "<a>" + std::string(200000, 'x') + "</a>";
  // The document is 200,007 bytes, more than three full buffers, so the count has to carry over
  // from fill to fill. A limit of 200,007 passes and 200,006 is refused.
  EXPECT_EQ(outcome(new_odm_xml_reader(document, document.size(), 8)), "ok");
  EXPECT_EQ(outcome(new_odm_xml_reader(document, document.size() - 1, 8)),
            "ODM XML exceeds " + std::to_string(document.size() - 1) + " bytes");
}

TEST(XmlByteSource, MemberDataEndingEarlyIsTruncated) {
  const std::string document = "<a>text</a>";
  ArchiveMemberReader whole(ArchiveStream::plain(StoredBytes::in_memory(document), document.size()),
                            document.size());
  EXPECT_EQ(outcome(new_odm_xml_stream_reader(std::move(whole), std::nullopt, 8)), "ok");
  // The member claims 12 bytes where 11 are stored. The XML itself is complete, yet reading on to
  // the end must report the missing byte instead of Eof.
  ArchiveMemberReader longer(ArchiveStream::plain(StoredBytes::in_memory(document), document.size()),
                             document.size() + 1);
  EXPECT_EQ(outcome(new_odm_xml_stream_reader(std::move(longer), std::nullopt, 8)),
            "cannot read ODM archive: truncated TAR member data");
}

}  // namespace
}  // namespace quelt
