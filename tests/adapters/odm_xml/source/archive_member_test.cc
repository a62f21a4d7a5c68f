/*
 * Builds small TAR archives in memory, opens them through the archive member functions, reads the
 * chosen document to its end and compares its root element name, or the error text, with an
 * expected string. One test hands open_archive_member a factory whose second stream differs from
 * the first, because the archive is read in two passes. Another packs real files with the system
 * tar and reads them through file descriptors, plain and gzip-compressed. The name and path
 * predicates behind the selection are called directly at the end.
 */
#include "adapters/odm_xml/source/archive_member.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "adapters/odm_xml/archive/tar_reader.h"
#include "adapters/odm_xml/xml/archive_stream.h"
#include "adapters/odm_xml/xml/odm_xml_reader.h"
#include "adapters/odm_xml/xml/xml_element.h"
#include "core/odm_source/odm_read_diagnostic.h"
#include "support/tar_blocks.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::tar_end;
using testing::tar_file;

OdmReadOptions options(std::optional<std::string> member = std::nullopt, std::uint64_t members = 100,
                       std::uint64_t expanded = 1 << 20) {
  // The initializer is positional: member name, member count limit, expanded byte limit, XML depth
  // limit. Swapping the two middle values would still compile.
  return OdmReadOptions{std::move(member), members, expanded, 64};
}

// The member's document read to its end as "name:root", or the failure.
std::string open_and_read(std::expected<OdmXmlReader, OdmReadError> opened) {
  // A failure to open and a failure while reading get the same prefix, so an expected string does
  // not tell at which of the two stages the error arose.
  if (!opened) return "error: " + odm_read_error_text(opened.error());
  std::string root;
  // Reading goes on after the root is known, so a fault later in the member still turns the result
  // into an error.
  for (;;) {
    auto event = next_xml_event(*opened);
    if (!event) return "error: " + odm_read_error_text(event.error());
    // The first start tag wins: for <ODM><ClinicalData/></ODM> the result stays ODM when
    // ClinicalData starts.
    if (event->kind == XmlEventKind::Start && root.empty()) root = event->element->local_name();
    if (event->kind == XmlEventKind::Eof) return root;
  }
}

std::string select(std::string_view archive, const OdmReadOptions& read_options) {
  return open_and_read(open_archive_member_in_bytes(archive, false, read_options));
}

TEST(ArchiveMember, SelectsTheOneXmlMemberOrTheNamedOne) {
  // A directory entry has size 0 and no data blocks, so the header alone is the whole entry and
  // can be concatenated with others.
  const std::string dir = testing::tar_header(testing::TarHeaderFields{"d/", 0, '5', true, "", false});
  struct Case {
    const char* what;
    std::string archive;
    OdmReadOptions read_options;
    std::string expected;
  };
  // Limits are tested on both sides of the boundary: <m/> is 4 bytes, so a budget of 4 reads it
  // and 3 refuses it. The member limit counts entries of every kind: a.xml, d/ and b.txt make 3
  // and exceed 2, although a single one is XML. An entry that is a link or sparse file is refused
  // by its type even when its name ends in .xml.
  const Case cases[] = {
      {"macOS metadata is not a candidate",
       tar_file("__MACOSX/._data.xml", "junk") + tar_file("x/._data.xml", "junk") +
           tar_file("data.xml", "<data/>") + tar_end(),
       options(), "data"},
      {"two XML members", tar_file("a.xml", "<a/>") + tar_file("B.XML", "<b/>") + tar_end(), options(),
       "error: TAR input must contain exactly one XML member or receive archive_member"},
      {"named member", tar_file("a.xml", "<a/>") + tar_file("B.XML", "<b/>") + tar_end(),
       options("B.XML"), "b"},
      {"names compare exactly", tar_file("a.xml", "<a/>") + tar_file("B.XML", "<b/>") + tar_end(),
       options("b.xml"), "error: TAR input contains 0 entries named \"b.xml\""},
      {"named twice", tar_file("d.xml", "<a/>") + tar_file("d.xml", "<b/>") + tar_end(), options("d.xml"),
       "error: TAR input contains 2 entries named \"d.xml\""},
      {"every entry counts", tar_file("a.xml", "<a/>") + dir + tar_file("b.txt", "") + tar_end(),
       options(std::nullopt, 2), "error: TAR input contains more than 2 members"},
      {"parent component", tar_file("../x.xml", "<x/>") + tar_end(), options(),
       "error: unsafe TAR member path \"../x.xml\""},
      {"absolute path", tar_file("/x.xml", "<x/>") + tar_end(), options(),
       "error: unsafe TAR member path \"/x.xml\""},
      {"backslashes are bytes", tar_file("a\\..\\x.xml", "<x/>") + tar_end(), options(), "x"},
      {"dots inside a component", tar_file("a/..b/x.xml", "<x/>") + tar_end(), options(), "x"},
      {"directory", dir + tar_end(), options("d"), "error: TAR member \"d\" is not a regular file"},
      {"symbolic link", tar_file("l.xml", "", '2') + tar_end(), options(),
       "error: TAR member \"l.xml\" is not a regular file"},
      {"sparse member", tar_file("s.xml", "", 'S') + tar_end(), options(),
       "error: TAR member \"s.xml\" is a sparse file, which is not supported"},
      {"member of exactly the budget", tar_file("m.xml", "<m/>") + tar_end(), options(std::nullopt, 10, 4),
       "m"},
      {"member above the budget", tar_file("m.xml", "<m/>") + tar_end(), options(std::nullopt, 10, 3),
       "error: TAR member exceeds 3 bytes"},
      {"ustar prefix", [] {
         // The size field must equal the length of the data, 6 bytes for <odm/>. The reader joins
         // prefix and name with a slash, so the member is asked for as study/odm.xml.
         testing::TarHeaderFields fields{"odm.xml", 6, '0', true, "study", false};
         return testing::tar_header(fields) + testing::tar_padded("<odm/>") + tar_end();
       }(),
       options("study/odm.xml"), "odm"},
      {"no entries", std::string(512, '\0'), options(),
       "error: TAR input must contain exactly one XML member or receive archive_member"},
      {"invalid name bytes are shown replaced", tar_file("\xFF/../x.xml", "<x/>") + tar_end(), options(),
       "error: unsafe TAR member path \"\xEF\xBF\xBD/../x.xml\""},
      {"member data cut short", testing::tar_header(testing::TarHeaderFields{"t.xml", 100, '0', true, "", false}) +
                                    "<t>",
       options(), "error: cannot read ODM archive: truncated TAR member data"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select(c.archive, c.read_options), c.expected) << c.what;
  }
}

// No member name is requested, so b.xml alone would be a valid choice. The error therefore has to
// come from comparing the second pass with what the first one selected.
TEST(ArchiveMember, SecondPassFindsAChangedMember) {
  const std::string before = tar_file("a.xml", "<a/>") + tar_end();
  const std::string renamed = tar_file("b.xml", "<a/>") + tar_end();
  // The name is kept and the size goes from 4 to 5 bytes, so a check of the name alone would not
  // notice the change.
  const std::string resized = tar_file("a.xml", "<ab/>") + tar_end();
  // Two zero blocks of 512 bytes are a TAR end marker, so this second archive has no entries at
  // all.
  const std::string shorter = std::string(1024, '\0');
  for (const std::string* second : {&renamed, &resized, &shorter}) {
    int calls = 0;
    const ArchiveStreamFactory open_stream = [&]() -> std::expected<ArchiveStream, OdmReadError> {
      // The counter restarts for each variant; the first open gets the original bytes and any
      // later one the changed bytes.
      const std::string& bytes = calls++ == 0 ? before : *second;
      return ArchiveStream::plain(StoredBytes::in_memory(bytes), bytes.size());
    };
    EXPECT_EQ(open_and_read(open_archive_member(open_stream, options())),
              "error: cannot read ODM archive: TAR member changed between reads");
  }
}

TEST(ArchiveMember, ReadsGzipArchivesFromFiles) {
  testing::TempTree tree;
  tree.write("in/study/odm.xml", "<ODM><ClinicalData/></ODM>");
  tree.write("in/readme.txt", "not xml");
  // The two archives store readme.txt and study in opposite orders, so the choice cannot depend on
  // the XML member's position. Archiving study also adds an entry for the directory itself, which
  // must not count as a candidate.
  ASSERT_EQ(std::system(("cd '" + tree.root() + "' && tar -czf a.tgz -C in readme.txt study && "
                         "tar -cf a.tar -C in study readme.txt")
                            .c_str()),
            0);
  for (const auto& [name, gzip] : {std::pair{"a.tgz", true}, std::pair{"a.tar", false}}) {
    const int file = ::open(tree.path(name).c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    // Seeking to the end yields the size and leaves the offset there, so the reader cannot depend
    // on the descriptor's current position.
    const auto size = static_cast<std::uint64_t>(::lseek(file, 0, SEEK_END));
    EXPECT_EQ(open_and_read(open_archive_member_in_file(file, gzip, size, options())), "ODM") << name;
    // The expansion budget bounds each pass of a gzip archive.
    if (gzip) {
      // The document is just 26 bytes, but the limit applies to the whole expanded archive, where
      // a single header block already takes 512. The descriptor is used a second time here, so the
      // first read must have left it open.
      EXPECT_EQ(open_and_read(open_archive_member_in_file(file, gzip, size, options(std::nullopt, 10, 600))),
                "error: compressed TAR input expands beyond 600 bytes");
    }
    ::close(file);
  }
}

TEST(ArchiveMember, NamePredicates) {
  EXPECT_TRUE(is_xml_member_name("a.XmL"));
  EXPECT_FALSE(is_xml_member_name("xml"));
  // A trailing slash does not hide the ._ prefix of the last component, and __MACOSX counts at any
  // level of the path. A lone underscore is an ordinary name.
  EXPECT_TRUE(is_macos_metadata_member("dir/._x.xml/"));
  EXPECT_TRUE(is_macos_metadata_member("a/__MACOSX/b.xml"));
  EXPECT_FALSE(is_macos_metadata_member("a/_x.xml"));
  EXPECT_TRUE(is_safe_member_path(""));
  // A component is refused when it is exactly two dots; three dots are a normal name, and the
  // empty path is accepted.
  EXPECT_FALSE(is_safe_member_path("a/../b"));
  EXPECT_TRUE(is_safe_member_path("a/.../b"));
  // The cut-off three-byte sequence E2 82 becomes one U+FFFD, while the complete four-byte
  // character is kept. The literals are split before b because b is a hex digit and would
  // otherwise be taken into the preceding escape.
  EXPECT_EQ(lossy_utf8("a\xE2\x82" "b\xF0\x9F\x98\x80"), "a\xEF\xBF\xBD" "b\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace quelt
