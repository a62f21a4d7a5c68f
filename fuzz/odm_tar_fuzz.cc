// The TAR entry walk over arbitrary bytes, stored plain and as a gzip
// stream of the same bytes: both walks yield the same entries and end the
// same way, and the member selection over them agrees.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "adapters/odm_xml/archive/tar_reader.h"
#include "adapters/odm_xml/source/archive_member.h"
#include "core/odm_source/odm_read_diagnostic.h"

namespace {

std::string gzip_of(std::string_view data) {
  z_stream stream{};
  // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of its own wrapper.
  if (deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  // The output is sized for the worst case up front, because the single deflate call below must
  // reach Z_STREAM_END without more room.
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Flattens a walk into text, one line per entry such as "a.xml|12|r-", so two walks can be
// compared as strings.
std::string walk(quelt::ArchiveStream stream) {
  quelt::TarReader reader(std::move(stream));
  std::string out;
  for (int entries = 0;; ++entries) {
    // Bounds the loop, so a reader that never reaches an end or an error aborts here.
    if (entries > 100000) std::abort();
    auto entry = quelt::read_tar_header(reader);
    // Entries read before the failure stay in the text, so both walks must fail after the same
    // entries and with the same message.
    if (!entry) return out + "error: " + quelt::odm_read_error_text(quelt::odm_error_from_io(entry.error()));
    if (!*entry) return out;
    out += (*entry)->name + "|" + std::to_string((*entry)->size) + "|" +
           ((*entry)->regular ? "r" : "-") + ((*entry)->sparse ? "s" : "-") + "\n";
  }
}

// Reduces the selection to its error text or "opened"; the opened member's name and content are
// not compared.
std::string select(std::string_view bytes, bool gzip) {
  const quelt::OdmReadOptions options{std::nullopt, 1000, std::uint64_t{1} << 32, 64};
  auto opened = quelt::open_archive_member_in_bytes(bytes, gzip, options);
  if (!opened) return quelt::odm_read_error_text(opened.error());
  return "opened";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string packed = gzip_of(bytes);
  const std::uint64_t budget = std::uint64_t{1} << 32;
  // The plain budget is the exact input length, while the gzip walk gets a fixed 4 GiB for its
  // decoded bytes.
  const std::string plain =
      walk(quelt::ArchiveStream::plain(quelt::StoredBytes::in_memory(bytes), bytes.size()));
  const std::string gzip = walk(quelt::ArchiveStream::gzip(quelt::StoredBytes::in_memory(packed), budget));
  if (plain != gzip) std::abort();
  if (select(bytes, false) != select(packed, true)) std::abort();
  return 0;
}
