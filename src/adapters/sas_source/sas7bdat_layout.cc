/*
 * Walks a SAS7BDAT file's header and pages and replays the order in which the parser delivers
 * rows, marking which of them are deleted. Nothing is counted until a row-size subheader has
 * created `layout`; from then on compressed subheaders, unrecognised uncompressed subheaders and
 * the row areas of data and mix pages add rows through `deliver`, in page order. That lambda keeps
 * `delivered`, `deleted_met` and `deleted` in step. The scan ends by comparing the deletions met
 * with the declared count, so a marking that disagrees with the file is not returned.
 */
#include "adapters/sas_source/sas7bdat_layout.h"

#include <algorithm>
#include <array>

namespace quelt {
namespace {

// The mask picks the kind of page out of the type word; the other bits are tested on their own. A
// type of 0x0180 masks to 0x0100, a data page, and its 0x0080 bit says that a deletion bitmap
// follows the rows.
constexpr std::uint16_t kSasPageTypeMask = 0x0F00;
constexpr std::uint16_t kSasPageData = 0x0100;
constexpr std::uint16_t kSasPageMix = 0x0200;
// Two separate bits: a page that is not a data page and has either one set is passed over and
// yields no rows.
constexpr std::uint16_t kSasPageCompressed = 0x9000;
constexpr std::uint16_t kSasPageDeletionBitmap = 0x0080;
constexpr std::uint32_t kSasRowSizeSignature = 0xF7F7F7F7;
constexpr std::uint32_t kSasColumnSizeSignature = 0xF6F6F6F6;
// The signatures of the metadata subheaders; any other uncompressed
// subheader holds one row.
constexpr std::array<std::uint32_t, 9> kSasMetadataSignatures = {
    0xF7F7F7F7, 0xF6F6F6F6, 0xFFFFFC00, 0xFFFFFBFE, 0xFFFFFFFA,
    0xFFFFFFFC, 0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFF};

// Reads fixed-width integers of the file's byte order, within bounds.
class SasBytes {
 public:
  // Keeps a view only, so the source must outlive the object.
  SasBytes(std::string_view bytes, bool little) : bytes_(bytes), little_(little) {}

  // The width is compared with what is left after `offset`, because `offset + width` could wrap.
  // Bytes are taken from the most significant down: 01 02 gives 0x0201 in a little-endian file and
  // 0x0102 in a big-endian one.
  std::optional<std::uint64_t> read(std::uint64_t offset, std::uint64_t width) const {
    if (offset > bytes_.size() || width > bytes_.size() - offset) return std::nullopt;
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < width; ++i) {
      const auto byte = static_cast<unsigned char>(bytes_[offset + (little_ ? width - 1 - i : i)]);
      value = (value << 8) | byte;
    }
    return value;
  }
  std::optional<std::uint8_t> byte(std::uint64_t offset) const {
    if (offset >= bytes_.size()) return std::nullopt;
    return static_cast<std::uint8_t>(bytes_[offset]);
  }

 private:
  std::string_view bytes_;
  bool little_;
};

// One entry of a page's pointer table. The offset counts from the start of the page, not of the
// file.
struct SasPointer {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint8_t compression = 0;
};

bool sas_metadata_signature(std::uint32_t signature) {
  for (const std::uint32_t known : kSasMetadataSignatures) {
    if (known == signature) return true;
  }
  return false;
}

}  // namespace

std::expected<std::optional<Sas7bdatLayout>, Sas7bdatLayoutError> scan_sas7bdat_layout(
    std::string_view source) {
  using LayoutScan = std::expected<std::optional<Sas7bdatLayout>, Sas7bdatLayoutError>;
  // Past this check the direct indexing of bytes 32, 35 and 37 is in range, and so are the header
  // reads below, which end at byte 216 at the latest.
  if (source.size() < 288) return LayoutScan{std::nullopt};
  const bool u64 = source[32] == '\x33';
  // Moves the three size fields that follow: the header size is read at 196 or at 200.
  const std::uint64_t align = source[35] == '\x33' ? 4 : 0;
  const SasBytes bytes(source, source[37] == '\x01');
  const std::uint64_t word = u64 ? 8 : 4;
  const auto header_size = bytes.read(196 + align, 4);
  const auto page_size = bytes.read(200 + align, 4);
  const auto declared_pages = bytes.read(204 + align, word);
  if (!header_size || !page_size || !declared_pages || *page_size == 0)
    return LayoutScan{std::nullopt};
  // Keeps the subtraction below from wrapping.
  if (*header_size > source.size()) return LayoutScan{std::nullopt};
  // Only whole pages present in the source are visited. With a header of 1,024 bytes, pages of
  // 4,096 and a source of 10,000, two pages are scanned however many are declared.
  const std::uint64_t pages =
      std::min(*declared_pages, (source.size() - *header_size) / *page_size);
  const std::uint64_t page_header = u64 ? 40 : 24;
  const std::uint64_t pointer_size = u64 ? 24 : 12;

  std::optional<Sas7bdatLayout> layout;
  std::uint64_t mix_rows = 0;
  std::uint64_t delivered = 0;
  std::uint64_t deleted_met = 0;
  bool any_deleted = false;
  std::vector<bool> deleted;
  // Marks the next delivered row; false once the total is reached.
  const auto deliver = [&](bool is_deleted) -> bool {
    // Rows met before the row-size subheader are not counted, and a row past the total leaves the
    // counters as they are. Hence `delivered` never passes `total_rows`, which the subtraction for
    // `left` relies on.
    if (!layout || delivered >= layout->total_rows) return false;
    deleted.push_back(is_deleted);
    ++delivered;
    if (is_deleted) {
      any_deleted = true;
      ++deleted_met;
    }
    return true;
  };

  for (std::uint64_t page_index = 0; page_index < pages; ++page_index) {
    const std::uint64_t page = *header_size + page_index * *page_size;
    const auto type = bytes.read(page + page_header - 8, 2);
    const auto blocks = bytes.read(page + page_header - 6, 2);
    const auto subheaders = bytes.read(page + page_header - 4, 2);
    // The page count does not ensure these reads: with a page size below the page header's length
    // they can pass the end of the source.
    if (!type || !blocks || !subheaders) return LayoutScan{std::nullopt};
    const auto page_type = static_cast<std::uint16_t>(*type);
    std::uint64_t rows_start = 0;
    bool has_rows = false;
    if ((page_type & kSasPageTypeMask) == kSasPageData) {
      rows_start = page + page_header;
      has_rows = true;
    } else if ((page_type & kSasPageCompressed) == 0) {
      // The count comes from 16 bits, so the product cannot overflow, and the check bounds the
      // loop by the page size.
      if (*subheaders * pointer_size > *page_size) return LayoutScan{std::nullopt};
      for (std::uint64_t k = 0; k < *subheaders; ++k) {
        const std::uint64_t at = page + page_header + k * pointer_size;
        // A length lying past the end of the source reads as 0, and the next test then skips the
        // entry.
        const SasPointer pointer{bytes.read(at, word).value_or(0),
                                 bytes.read(at + word, word).value_or(0),
                                 bytes.byte(at + 2 * word).value_or(0)};
        if (pointer.length == 0 || pointer.compression == 1) continue;
        if (pointer.offset > *page_size || pointer.length > *page_size - pointer.offset) {
          return LayoutScan{std::nullopt};
        }
        switch (pointer.compression) {
          case 0: {
            const std::uint64_t subheader = page + pointer.offset;
            std::uint32_t signature =
                static_cast<std::uint32_t>(bytes.read(subheader, 4).value_or(0));
            // In a big-endian file with 8-byte words the distinguishing half of the signature
            // comes second: FFFFFFFF FFFFFC00 reads as 0xFFFFFFFF first and is settled by the next
            // four bytes. In little-endian files the low half already comes first.
            if (u64 && source[37] != '\x01' && signature == 0xFFFFFFFF) {
              signature = static_cast<std::uint32_t>(bytes.read(subheader + 4, 4).value_or(0));
            }
            // Only the first row-size subheader counts; a later one is a known metadata signature
            // and changes nothing. Fields are addressed in words, so word 5 is byte 20 or byte 40.
            if (signature == kSasRowSizeSignature && !layout) {
              const auto row_length = bytes.read(subheader + 5 * word, word);
              const auto total = bytes.read(subheader + 6 * word, word);
              const auto deleted_count = bytes.read(subheader + 7 * word, word);
              const auto mix = bytes.read(subheader + 15 * word, word);
              if (!row_length || !total || !deleted_count || !mix) return LayoutScan{std::nullopt};
              // Must come before the subtraction below, and it also keeps `live_rows()` from
              // wrapping.
              if (*deleted_count > *total)
                return std::unexpected(Sas7bdatLayoutFault::DeletedRecords);
              // The table's budget binds before a single row is looked at.
              if (const std::uint64_t live = *total - *deleted_count; live > kTableRowsLimit) {
                return std::unexpected(LimitExceeded{kTableRowsResource, kTableRowsLimit, live});
              }
              layout = Sas7bdatLayout{*total, *deleted_count, *row_length, std::nullopt, false, {}};
              mix_rows = *mix;
            } else if (signature == kSasColumnSizeSignature) {
              // The column count is kept only when the row-size subheader came earlier.
              if (layout) layout->columns = bytes.read(subheader + word, word);
            } else if (!sas_metadata_signature(signature)) {
              deliver(false);
            }
            break;
          }
          case 4:
            if (layout) layout->compressed = true;
            deliver(false);
            break;
          case 5:
          case 9:
          case 13:
            // Deleted records the parser cannot pass over.
            return std::unexpected(Sas7bdatLayoutFault::DeletedRecords);
          default:
            return std::unexpected(Sas7bdatLayoutFault::Compression);
        }
      }
      if ((page_type & kSasPageTypeMask) == kSasPageMix) {
        rows_start = page + page_header + *subheaders * pointer_size;
        // Rows start on a multiple of 8 bytes. With 12-byte pointers, a 24-byte header and three
        // entries end at 60 and the rows start at 64; two entries end at 48 and need no padding.
        if ((rows_start - page) % 8 == 4) rows_start += 4;
        has_rows = true;
      }
    }
    if (!has_rows || !layout) continue;
    const std::uint64_t left = layout->total_rows - delivered;
    const std::uint64_t page_end = page + *page_size;
    // No page holds more rows than its bytes after the rows' start.
    const std::uint64_t fits = layout->row_length == 0 || rows_start >= page_end
                                   ? 0
                                   : (page_end - rows_start) / layout->row_length;
    // A data page gives its own row count, a mix page uses the one from the row-size subheader,
    // and neither may pass the rows still due.
    const std::uint64_t page_rows = std::min<std::uint64_t>(
        (page_type & kSasPageTypeMask) == kSasPageData ? *blocks : mix_rows, left);
    if ((page_type & kSasPageDeletionBitmap) == 0) {
      const std::uint64_t held = std::min(page_rows, fits);
      for (std::uint64_t r = 0; r < held; ++r) deliver(false);
      continue;
    }
    // The bitmap follows the page's rows after a gap the page header gives.
    if (rows_start > page_end || page_rows > fits) {
      return std::unexpected(Sas7bdatLayoutFault::DeletedRecords);
    }
    const std::uint64_t gap = bytes.read(page + (u64 ? 24 : 12), word).value_or(0);
    // One bit per row, rounded up to whole bytes: 10 rows take 2.
    const std::uint64_t bitmap_bytes = (page_rows + 7) / 8;
    const std::uint64_t rows_end = rows_start + page_rows * layout->row_length;
    // `page_rows` is at most `fits`, so `rows_end` does not pass `page_end`; testing the gap first
    // keeps the second subtraction from wrapping.
    if (gap > page_end - rows_end || bitmap_bytes > page_end - rows_end - gap) {
      return std::unexpected(Sas7bdatLayoutFault::DeletedRecords);
    }
    const std::uint64_t bitmap = rows_end + gap;
    for (std::uint64_t r = 0; r < page_rows; ++r) {
      const std::uint8_t bits = bytes.byte(bitmap + r / 8).value_or(0);
      // The highest bit belongs to the first row: row 9 is bit 0x40 of the second byte.
      const bool is_deleted = (bits >> (7 - r % 8)) & 1;
      // One deletion more than declared ends the scan here; too few are found by the comparison
      // after the last page.
      if (is_deleted && deleted_met == layout->deleted_declared) {
        return std::unexpected(Sas7bdatLayoutFault::DeletedRecords);
      }
      deliver(is_deleted);
    }
  }
  if (!layout) return LayoutScan{std::nullopt};
  if (deleted_met != layout->deleted_declared) {
    return std::unexpected(Sas7bdatLayoutFault::DeletedRecords);
  }
  if (any_deleted) layout->deleted = std::move(deleted);
  return LayoutScan{std::move(layout)};
}

}  // namespace quelt
