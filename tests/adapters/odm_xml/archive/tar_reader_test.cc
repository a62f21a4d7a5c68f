/*
 * Walks TAR archives held in memory and compares the entries, one row each, with what Python's
 * tarfile lists or with rows written by hand. Most of it runs through one helper that pulls
 * headers from a single reader until the end or a failure and returns everything as one string, so
 * a test comes down to comparing strings. Two tests build archives with shell tools in a temporary
 * directory; the others put blocks together byte by byte. A block changed by hand needs its
 * checksum written again before it is parsed, unless the wrong sum is the point.
 */
#include "adapters/odm_xml/archive/tar_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "adapters/odm_xml/archive/tar_header.h"
#include "core/odm_source/odm_read_diagnostic.h"
#include "support/python_oracle.h"
#include "support/tar_blocks.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::tar_end;
using testing::tar_file;
using testing::tar_header;
using testing::TarHeaderFields;

// One line per entry, "name|size|regular|sparse" (the size left out for a
// sparse entry, whose stored size the listings count differently), then the
// failure's text if the walk fails.
std::string walk(std::string_view archive, bool with_sizes_of_sparse = false) {
  TarReader reader(ArchiveStream::plain(StoredBytes::in_memory(archive), archive.size()));
  std::string out;
  for (;;) {
    // There are three outcomes: a failure, an empty result at the end of the archive, or an entry.
    // Member data is never read here, so asking for the next header has to pass over it. That is
    // why cut-off data shows up as an error after the row of its own entry.
    auto entry = read_tar_header(reader);
    if (!entry) return out + "error: " + odm_read_error_text(odm_error_from_io(entry.error()));
    if (!*entry) return out;
    const TarEntry& e = **entry;
    out += e.name + "|" + (e.sparse && !with_sizes_of_sparse ? "-" : std::to_string(e.size)) + "|" +
           (e.regular ? "1" : "0") + "|" + (e.sparse ? "1" : "0") + "\n";
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

int run_in(const testing::TempTree& tree, const std::string& command) {
  // The parentheses make the redirection cover the whole chain of commands. Output is dropped, so
  // a failing tool shows only as a nonzero status. The root stands in single quotes and must not
  // contain one.
  return std::system(("cd '" + tree.root() + "' && (" + command + ") >/dev/null 2>&1").c_str());
}

// Lists every archive named on the input's lines, each listing ended by "==".
constexpr const char* kTarfileListing = R"(
import sys, tarfile
for path in open(sys.argv[1]).read().split():
    with tarfile.open(path) as archive:
        for m in archive.getmembers():
            size = '-' if m.issparse() else str(m.size)
            print('%s|%s|%d|%d' % (m.name, size, 1 if m.isreg() else 0, 1 if m.issparse() else 0))
    print('==')
)";

TEST(TarReader, WalksWhatGnuTarAndPythonWriteAsTarfileListsIt) {
  testing::TempTree tree;
  tree.write("in/data.xml", "<ODM/>");
  // The path below `in` has 196 characters (40 + 90 + 64 and two slashes), more than the 100 bytes
  // of the name field, so a writer has to use the prefix field or an extension header.
  tree.write("in/" + std::string(40, 'd') + "/" + std::string(90, 'e') + "/" + std::string(60, 'f') + ".xml",
             "<ODM>long</ODM>");
  tree.mkdir("in/empty");
  tree.symlink("data.xml", "in/link.xml");
  // Gives `data.xml` a second name, so a writer that follows hard links stores one of the two as a
  // link entry, which the listing does not count as regular.
  ASSERT_EQ(run_in(tree, "ln in/data.xml in/hard.xml"), 0);
  // A sparse file: a hole, some data, a hole.
  ASSERT_EQ(run_in(tree, "truncate -s 300000 in/holes.bin && printf data | dd of=in/holes.bin bs=1 "
                         "seek=150000 conv=notrunc"),
            0);
  // Archives 0 to 3 come from GNU tar in its ustar, gnu, pax and oldgnu formats, and 4 and 5 from
  // Python. Only 1 and 2 are written with `-S`, which stores holes as sparse entries.
  ASSERT_EQ(run_in(tree,
                   "tar --format=ustar -cf 0.tar -C in data.xml empty link.xml hard.xml && "
                   "tar --format=gnu -S -cf 1.tar -C in . && "
                   "tar --format=pax -S -cf 2.tar -C in . && "
                   "tar --format=oldgnu -cf 3.tar -C in data.xml empty && "
                   "python3 -c \"import tarfile\n"
                   "for name, form in (('4.tar', tarfile.PAX_FORMAT), ('5.tar', tarfile.GNU_FORMAT)):\n"
                   "  t = tarfile.open(name, 'w', format=form); t.add('in', 'in'); t.close()\""),
            0);
  std::string paths;
  std::string walks;
  // Paths and walks are gathered in the same order, and each walk ends with the `==` the script
  // prints after an archive. The script splits its input at whitespace, so the temporary root must
  // not contain any.
  for (int index = 0; index < 6; ++index) {
    const std::string path = tree.path(std::to_string(index) + ".tar");
    paths += path + "\n";
    walks += walk(read_file(path)) + "==\n";
  }
  const auto listings = testing::run_python(kTarfileListing + std::string("\n"), paths);
  ASSERT_TRUE(listings.has_value());
  EXPECT_EQ(walks, *listings);
}

TEST(TarReader, ReadsGzipCompressedArchivesOfTwoMembers) {
  testing::TempTree tree;
  tree.write("in/a.xml", "<a/>");
  tree.write("in/b.xml", "<b/>");
  // `a.xml` takes one header block and one padded data block, 1,024 bytes together, and `tail -c
  // +1025` goes on with the very next byte. The two gzip members therefore meet exactly between
  // the entries, and a decoder that stopped after the first member would never reach `b.xml`.
  ASSERT_EQ(run_in(tree, "tar --format=ustar -cf out.tar -C in a.xml b.xml && "
                         "head -c 1024 out.tar | gzip -c > one.gz && tail -c +1025 out.tar | gzip -c "
                         "> two.gz && cat one.gz two.gz > out.tar.gz"),
            0);
  const std::string packed = read_file(tree.path("out.tar.gz"));
  TarReader reader(ArchiveStream::gzip(StoredBytes::in_memory(packed), 1 << 20));
  std::string names;
  for (;;) {
    auto entry = read_tar_header(reader);
    ASSERT_TRUE(entry.has_value()) << odm_read_error_text(odm_error_from_io(entry.error()));
    if (!*entry) break;
    names += (*entry)->name + ";";
  }
  EXPECT_EQ(names, "a.xml;b.xml;");
}

TEST(TarReader, ExtensionHeadersNameTheNextEntry) {
  using testing::pax_header;
  using testing::pax_record;
  // Three times the length of the 100-byte name field.
  const std::string long_name(300, 'n');
  // The expected text holds the rows read before a failure as well as the failure itself, so a
  // case also fixes how far the walk gets.
  struct Case {
    const char* what;
    std::string archive;
    std::string expected;
  };
  // A PAX record starts with its own length, which counts the digits and the final line break. `99
  // path=x` claims 99 bytes but has 10, and `10 path=xy` has the right length but ends in `y`. For
  // the oversized metadata the header declares 1,048,577 bytes, one above 1 MiB, and no data
  // follows, so the refusal has to come from the declared size.
  const Case cases[] = {
      {"empty stream", "", ""},
      {"one zero block ends the archive", std::string(512, '\0') + tar_file("x.xml", "x"), ""},
      {"later PAX path wins, earlier size survives",
       pax_header(pax_record("path", "first.xml") + pax_record("size", "3")) +
           pax_header(pax_record("path", "second.xml")) + tar_file("h.xml", "abc") + tar_end(),
       "second.xml|3|1|0\n"},
      {"global header applies to nothing",
       pax_header(pax_record("path", "global.xml"), 'g') + tar_file("h.xml", "abc") + tar_end(),
       "h.xml|3|1|0\n"},
      {"global header before the end", pax_header(pax_record("path", "g"), 'g') + tar_end(), ""},
      {"GNU long name", tar_file("././@LongLink", long_name + '\0', 'L') + tar_file("short", "") + tar_end(),
       long_name + "|0|1|0\n"},
      {"PAX path over a long name",
       tar_file("././@LongLink", long_name, 'L') + pax_header(pax_record("path", "pax.xml")) +
           tar_file("short", "") + tar_end(),
       "pax.xml|0|1|0\n"},
      {"PAX path loses trailing slashes",
       pax_header(pax_record("path", "dir/sub//")) + tar_file("d", "") + tar_end(), "dir/sub|0|1|0\n"},
      {"directory loses its slash", tar_file("docs/", "", '5') + tar_end(), "docs|0|0|0\n"},
      {"old-style directory", [] {
         // The type byte is NUL, as for an old plain file, so only the trailing slash marks a
         // directory. The slash is then dropped from the name.
         TarHeaderFields fields{"old/", 0, '\0', false, "", false};
         return tar_header(fields) + tar_end();
       }(),
       "old|0|0|0\n"},
      {"ustar prefix", [] {
         TarHeaderFields fields{"c.xml", 1, '0', true, "a/b", false};
         return tar_header(fields) + testing::tar_padded("c") + tar_end();
       }(),
       "a/b/c.xml|1|1|0\n"},
      {"hard link data is not skipped", [] {
         // The link declares 512 bytes but none follow. Skipping them would swallow the header of
         // `after.xml`.
         TarHeaderFields link{"l.xml", 512, '1', true, "", false};
         return tar_header(link) + tar_file("after.xml", "x") + tar_end();
       }(),
       "l.xml|512|0|0\nafter.xml|1|1|0\n"},
      {"unknown type data is skipped by its size", [] {
         // 1,000 bytes of data take up two blocks, so 1,024 must be skipped to reach the next
         // header.
         TarHeaderFields dump{"dump", 1000, 'D', true, "", false};
         return tar_header(dump) + std::string(1024, 'z') + tar_file("after.xml", "x") + tar_end();
       }(),
       "dump|1000|0|0\nafter.xml|1|1|0\n"},
      {"PAX sparse keyword", pax_header(pax_record("GNU.sparse.major", "1")) + tar_file("s", "") + tar_end(),
       "s|-|1|1\n"},
      {"unknown PAX keyword", pax_header(pax_record("comment", "anything=at all")) + tar_file("c", "") + tar_end(),
       "c|0|1|0\n"},
      {"extension header without member", pax_header(pax_record("path", "p")) + tar_end(),
       "error: cannot read ODM archive: TAR extension header has no member"},
      {"truncated header", std::string(100, 'x'), "error: cannot read ODM archive: truncated TAR header"},
      {"bad checksum", [] {
         std::string block = tar_file("x", "");
         // Changes a name byte after the checksum was written, so the stored sum is one too low.
         block[0] = 'y';
         return block + tar_end();
       }(),
       "error: cannot read ODM archive: invalid TAR header"},
      {"truncated sparse header", [] {
         // The stream ends with this header although the sparse entry needs a further block, so
         // the walk fails before it gives a row.
         TarHeaderFields sparse{"s", 0, 'S', false, "", true};
         return tar_header(sparse);
       }(),
       "error: cannot read ODM archive: truncated TAR sparse header"},
      {"size rounding overflow", [] {
         std::string block = tar_header(TarHeaderFields{"x", 0, '0', true, "", false});
         // 2^64 - 1 in base-256.
         block.replace(124, 12, std::string("\x80\0\0\0", 4) + std::string(8, '\xFF'));
         testing::seal_tar_checksum(block);
         return block;
       }(),
       "error: cannot read ODM archive: invalid TAR member size"},
      {"metadata too large", tar_header(TarHeaderFields{"p", 1048577, 'x', true, "", false}),
       "error: cannot read ODM archive: TAR metadata header is too large"},
      {"truncated metadata", tar_header(TarHeaderFields{"p", 100, 'x', true, "", false}) + std::string(50, '1'),
       "error: cannot read ODM archive: truncated TAR metadata header"},
      {"PAX length beyond the record", pax_header("99 path=x\n") + tar_file("x", "") + tar_end(),
       "error: cannot read ODM archive: invalid PAX extended header"},
      {"PAX record without newline", pax_header("10 path=xy") + tar_file("x", "") + tar_end(),
       "error: cannot read ODM archive: invalid PAX extended header"},
      {"PAX size not a number", pax_header(pax_record("size", "12a")) + tar_file("x", "") + tar_end(),
       "error: cannot read ODM archive: invalid PAX extended header"},
      {"truncated member data", tar_header(TarHeaderFields{"x", 1000, '0', true, "", false}) +
                                    std::string(512, 'd'),
       "x|1000|1|0\nerror: cannot read ODM archive: truncated TAR member data"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walk(c.archive), c.expected) << c.what;
  }
}

TEST(TarHeader, NumbersChecksumsAndLayouts) {
  // Octal digits end at a NUL or a space, so whatever follows the NUL is ignored.
  EXPECT_EQ(parse_tar_number(std::string_view("0000644\0 ", 9)), std::optional<TarNumber>(0644));
  EXPECT_EQ(parse_tar_number("00000001750 "), std::optional<TarNumber>(1000));
  // The digits may fill the whole field with no terminator.
  EXPECT_EQ(parse_tar_number("777777777777"), std::optional<TarNumber>(0777777777777ull));
  EXPECT_EQ(parse_tar_number("            "), std::optional<TarNumber>(0));
  // A NUL at the start means zero whatever comes after it. The literal is split because `\0123`
  // would be read as an octal escape followed by a digit.
  EXPECT_EQ(parse_tar_number(std::string_view("\0" "123", 4)), std::optional<TarNumber>(0));
  // More digits after a space make the number invalid instead of ending it.
  EXPECT_EQ(parse_tar_number("12 34"), std::nullopt);
  // A first byte of 0x80 marks a big-endian binary number. The 2 has four bytes below it, so it
  // counts 2 times 2^32, which is 2^33.
  EXPECT_EQ(parse_tar_number(std::string_view("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12)),
            std::optional<TarNumber>(TarNumber{1} << 33));
  // A first byte of 0xFF marks a negative number in two's complement, and the wide signed cast
  // below reads the sign back.
  const auto negative = parse_tar_number(std::string_view("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 8));
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ(static_cast<__int128>(*negative), -2);

  // A size above 8 GiB in base-256; a negative size is invalid.
  std::string big = tar_header(TarHeaderFields{"big", 0, '0', true, "", false});
  // 3 times 2^32 is 12 GiB, while eleven octal digits end just below 8 GiB.
  big.replace(124, 12, std::string("\x80\0\0\0\0\0\0\x03\0\0\0\0", 12));
  testing::seal_tar_checksum(big);
  ASSERT_TRUE(parse_tar_header_block(big).has_value());
  EXPECT_EQ(parse_tar_header_block(big)->size, 3ull << 32);
  big.replace(124, 12, std::string(12, '\xFF'));
  // The sum is made right again so that the refusal can only come from the size, which now reads
  // as -1.
  testing::seal_tar_checksum(big);
  EXPECT_FALSE(parse_tar_header_block(big).has_value());

  // Bytes above 127 in the name: only the signed sum matches.
  std::string high = tar_header(TarHeaderFields{"\xE9t\xE9.xml", 0, '0', true, "", false});
  std::int64_t signed_sum = 0;
  for (std::size_t index = 0; index < high.size(); ++index) {
    // The checksum field itself, bytes 148 to 155, counts as spaces. The byte 0xE9 adds 233 when
    // unsigned and -23 when signed, so the two in this name put the signed sum 512 below the
    // unsigned one. The explicit cast keeps this true where plain char is unsigned.
    signed_sum += static_cast<signed char>(index >= 148 && index < 156 ? ' ' : high[index]);
  }
  testing::put_octal(high, 148, 7, static_cast<std::uint64_t>(signed_sum));
  EXPECT_TRUE(parse_tar_header_block(high).has_value());

  // The GNU magic has no prefix field, whatever bytes 345 on hold.
  std::string gnu = tar_header(TarHeaderFields{"g.xml", 0, '0', false, "", false});
  // The magic and version fields together take 8 bytes, two spaces and a NUL after `ustar`; the
  // length is given so that the NUL is kept.
  gnu.replace(257, 8, std::string("ustar  \0", 8));
  // In the POSIX layout these bytes would be the prefix and end up in front of the name.
  gnu.replace(345, 5, "junk/");
  testing::seal_tar_checksum(gnu);
  ASSERT_TRUE(parse_tar_header_block(gnu).has_value());
  EXPECT_EQ(parse_tar_header_block(gnu)->prefix, "");

  // The zero block that ends an archive passes this check too. One byte too few fails, and so does
  // a full block whose checksum does not fit.
  EXPECT_TRUE(is_tar_header_block(std::string(512, '\0')));
  EXPECT_FALSE(is_tar_header_block(std::string(511, '\0')));
  EXPECT_FALSE(is_tar_header_block(std::string(512, 'x')));
}

}  // namespace
}  // namespace quelt
