/*
 * Checks reading of stored bytes, plain or gzip, held in memory or behind a file descriptor,
 * through a stream and through a member reader that caps it at a size. gzip_member packs test data
 * with zlib itself, and drain turns a whole read into one string, so a success and a failure are
 * both compared as text. Streams are used up as they are read, so the order of fills and skips on
 * one stream decides what a later drain returns.
 */
#include "adapters/odm_xml/xml/archive_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <string>

#include "core/odm_source/odm_read_diagnostic.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

// One gzip member of `data`, written by zlib's deflate.
std::string gzip_member(std::string_view data) {
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  // The output buffer is sized from deflateBound plus slack because a single deflate call with
  // Z_FINISH must reach Z_STREAM_END; total_out then cuts the string to the bytes written.
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Everything the stream delivers, or the failure's text.
std::string drain(ArchiveStream stream) {
  std::string out;
  char buffer[1000];
  for (;;) {
    // A fill shorter than the buffer is taken as the end, so this relies on fill_from_archive
    // filling the buffer while data remains. 5000 bytes take five full fills and a sixth of 0. On
    // failure the bytes gathered so far are dropped and only the error text is returned.
    auto got = fill_from_archive(stream, buffer);
    if (!got) return "error: " + odm_read_error_text(odm_error_from_io(got.error()));
    out.append(buffer, *got);
    if (*got < sizeof buffer) return out;
  }
}

TEST(ArchiveStream, DecodesConcatenatedGzipMembersAsOneStream) {
  const std::string first(30000, 'a');
  const std::string second = "second member";
  const std::string both = gzip_member(first) + gzip_member(second);
  EXPECT_EQ(drain(ArchiveStream::gzip(StoredBytes::in_memory(both), 1 << 20)), first + second);
}

// The budget counts decompressed bytes: 5000 pass with a budget of 5000, while 4999 fails and is
// the number named in the message.
TEST(ArchiveStream, GzipBudgetAdmitsExactlyTheBudget) {
  const std::string data(5000, 'z');
  const std::string packed = gzip_member(data);
  EXPECT_EQ(drain(ArchiveStream::gzip(StoredBytes::in_memory(packed), data.size())), data);
  EXPECT_EQ(drain(ArchiveStream::gzip(StoredBytes::in_memory(packed), data.size() - 1)),
            "error: compressed TAR input expands beyond 4999 bytes");
}

TEST(ArchiveStream, BadOrTruncatedGzipIsInvalidGzipData) {
  const std::string packed = gzip_member(std::string(5000, 'q'));
  // The second case passes its length explicitly and holds just the two bytes that open a gzip
  // member. The third has a complete member first, so trailing bytes that start no new member fail
  // the whole read.
  const std::string cases[] = {
      packed.substr(0, packed.size() / 2),
      std::string("\x1F\x8B", 2),
      packed + "junk",
      "not gzip at all",
  };
  for (const std::string& bytes : cases) {
    EXPECT_EQ(drain(ArchiveStream::gzip(StoredBytes::in_memory(bytes), 1 << 20)),
              "error: cannot read ODM archive: invalid gzip data")
        << bytes.size();
  }
}

TEST(ArchiveStream, SkipBeyondTheStoredBytesIsTruncation) {
  const std::string bytes(1000, 'b');
  auto plain = ArchiveStream::plain(StoredBytes::in_memory(bytes), bytes.size());
  ASSERT_TRUE(plain.skip(600).has_value());
  // 400 bytes remain, so 401 is one too many. The drain below still gets all 400, which shows that
  // a refused skip consumes nothing.
  auto beyond = plain.skip(401);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(odm_read_error_text(odm_error_from_io(beyond.error())),
            "cannot read ODM archive: truncated TAR member data");
  EXPECT_EQ(drain(std::move(plain)), std::string(400, 'b'));

  const std::string gzipped = gzip_member(bytes);
  auto packed = ArchiveStream::gzip(StoredBytes::in_memory(gzipped), 1 << 20);
  ASSERT_TRUE(packed.skip(1000).has_value());
  EXPECT_FALSE(packed.skip(1).has_value());
}

TEST(ArchiveStream, ReadsAndSeeksAFile) {
  testing::TempTree tree;
  std::string content;
  // Numbers with their commas make 23890 bytes in which a wrong offset shows up as different text.
  // The 10 byte head and the skip of 9000 leave the drain to start at 9010.
  for (int index = 0; index < 5000; ++index) content += std::to_string(index) + ",";
  tree.write("data.bin", content);
  const int file = ::open(tree.path("data.bin").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  auto stream = ArchiveStream::plain(StoredBytes::open_file(file), content.size());
  char head[10];
  ASSERT_EQ(fill_from_archive(stream, head).value(), 10u);
  ASSERT_TRUE(stream.skip(9000).has_value());
  EXPECT_EQ(drain(std::move(stream)), content.substr(9010));
  ::lseek(file, 0, SEEK_SET);
  const std::string packed = gzip_member(content);
  tree.write("data.gz", packed);
  const int gz = ::open(tree.path("data.gz").c_str(), O_RDONLY);
  EXPECT_EQ(drain(ArchiveStream::gzip(StoredBytes::open_file(gz), 1 << 20)), content);
  ::close(gz);
  ::close(file);
}

TEST(ArchiveMemberReader, StopsAtTheMemberSize) {
  const std::string bytes = "0123456789";
  ArchiveMemberReader member(ArchiveStream::plain(StoredBytes::in_memory(bytes), bytes.size()), 4);
  char buffer[8];
  EXPECT_EQ(member.read(buffer).value(), 4u);
  EXPECT_EQ(member.read(buffer).value(), 0u);
}

// A document read from a file up to the size its metadata gave: a file that
// grew since is read no further, one that shrank ends where it ends, and in
// both the size is known up front.
TEST(ArchiveMemberReader, LeadingBytesStopAtTheSizeOrAtAnEarlierEnd) {
  struct Case {
    std::uint64_t size;
    std::string read;
  };
  const std::string bytes = "0123456789";
  // Size 4 ends inside the data, 10 exactly at its end, 25 would run past it and 0 reads nothing.
  // The buffer of 3 forces several reads for the longer ones.
  for (const Case& c : {Case{4, "0123"}, Case{10, bytes}, Case{25, bytes}, Case{0, ""}}) {
    ArchiveMemberReader member = ArchiveMemberReader::leading_bytes(
        ArchiveStream::plain(StoredBytes::in_memory(bytes), bytes.size()), c.size);
    EXPECT_TRUE(member.size_known()) << c.size;
    // Before any read this is the size given, even 25 over ten stored bytes.
    EXPECT_EQ(member.remaining(), c.size);
    std::string out;
    char buffer[3];
    for (;;) {
      auto got = member.read(buffer);
      ASSERT_TRUE(got.has_value()) << c.size;
      // Only a read of 0 ends this loop; a short one does not, unlike in drain.
      if (*got == 0) break;
      out.append(buffer, *got);
    }
    EXPECT_EQ(out, c.read) << c.size;
    EXPECT_EQ(member.read(buffer).value(), 0u) << c.size;
  }
  EXPECT_FALSE(ArchiveMemberReader::whole_stream(
                   ArchiveStream::plain(StoredBytes::in_memory(bytes), bytes.size()))
                   .size_known());
}

}  // namespace
}  // namespace quelt
