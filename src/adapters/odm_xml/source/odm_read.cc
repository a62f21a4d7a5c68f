/*
 * Turns one ODM source into clinical items, either from bytes supplied by the host or from a file
 * opened here. Both routes read up to 512 leading bytes, classify them together with the name's
 * suffix, and then choose a plain, gzip or archive reader for the same walk. The file route works
 * on a single descriptor, so whatever has been read moves the offset and a rewind must come before
 * each new stream. The functions returning a table wrap those returning runs, and failures pass
 * through both layers unchanged.
 */
#include "adapters/odm_xml/source/odm_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "adapters/odm_xml/archive/tar_header.h"
#include "adapters/odm_xml/items/odm_walk.h"
#include "adapters/odm_xml/source/archive_member.h"
#include "adapters/odm_xml/xml/archive_stream.h"
#include "adapters/odm_xml/xml/odm_xml_reader.h"
#include "adapters/odm_xml/xml/source_read_error.h"
#include "adapters/project_source/resource_reader.h"
#include "core/limit_exceeded.h"
#include "core/value/utf8_code_point.h"

namespace quelt {
namespace {

namespace r = odm_read_error;

OdmReadError odm_source_limit(OdmLimitResource resource, std::uint64_t limit) {
  return r::ReadLimitExceeded{OdmReadLimit{resource, limit, {}}};
}

OdmReadError resource_failure(FileResolveError failure) {
  return r::SourceResourceFailed{std::move(failure)};
}

// Answers a request for an archive member when the source turned out to be a plain or
// gzip-compressed document.
OdmReadError not_tar_input() {
  return r::ArchiveMemberUnavailable{odm_archive_member::MemberWithoutTar{}};
}

OdmReadError not_a_tar_archive() { return r::ArchiveInvalid{"not a TAR archive"}; }

bool header_starts_with(const OdmSourceHeader& header, std::initializer_list<unsigned char> magic) {
  // The header is zero-filled past `count`, so this check is needed for a magic that ends in 00: a
  // five-byte source FD 37 7A 58 5A would otherwise match the xz one.
  if (header.count < magic.size()) return false;
  std::size_t index = 0;
  for (const unsigned char byte : magic) {
    if (static_cast<unsigned char>(header.bytes[index++]) != byte) return false;
  }
  return true;
}

// The view ends at `count`, leaving out the zero fill, and points into `header`, so it must not
// outlive it.
std::string_view header_view(const OdmSourceHeader& header) {
  return std::string_view(header.bytes.data(), header.count);
}

// The header read through `read`, which fills a span as the byte layer's
// fill functions do.
template <typename Fill>
std::expected<OdmSourceHeader, OdmReadError> read_header_with(Fill&& fill) {
  // A source shorter than the array is no failure here; the count tells the classifier how much is
  // real.
  OdmSourceHeader header;
  auto count = fill(std::span<char>(header.bytes));
  if (!count) return std::unexpected(odm_error_from_io(std::move(count).error()));
  header.count = *count;
  return header;
}

// The XML byte limit of a gzip-compressed document is max_expanded_bytes; the
// stream's own budget sits one byte above it, so that the XML limit speaks.
std::uint64_t gzip_document_budget(std::uint64_t max_expanded_bytes) {
  // Saturation matters at the top of the range: with the largest 64-bit limit a plain + 1 would
  // wrap to a budget of 0.
  return saturating_add(max_expanded_bytes, 1);
}

std::expected<ClinicalItems, OdmReadError> read_gzip_document(StoredBytes stored,
                                                              const OdmReadOptions& options) {
  // With a limit of 1000 the stream may yield 1001 bytes, enough for the XML reader to notice the
  // excess and report its own limit.
  ArchiveStream stream =
      ArchiveStream::gzip(std::move(stored), gzip_document_budget(options.max_expanded_bytes));
  return read_odm_clinical_item_runs(
      new_odm_xml_stream_reader(ArchiveMemberReader::whole_stream(std::move(stream)),
                                options.max_expanded_bytes, options.max_xml_depth));
}

// Takes the result of opening, so that a failure to select or open the member comes back as it is
// and the walk starts only on a real reader.
std::expected<ClinicalItems, OdmReadError> read_member(
    std::expected<OdmXmlReader, OdmReadError> reader) {
  // No byte limit is passed on here: the member's size was held against max_expanded_bytes when it
  // was selected.
  if (!reader) return std::unexpected(std::move(reader).error());
  return read_odm_clinical_item_runs(std::move(*reader));
}

std::expected<ClinicalItems, OdmReadError> read_xml_items(std::string_view bytes,
                                                          std::uint64_t max_expanded_bytes,
                                                          std::uint64_t max_xml_depth) {
  return read_odm_clinical_item_runs(new_odm_xml_reader(bytes, max_expanded_bytes, max_xml_depth));
}

std::expected<PublicTable, OdmReadError> written_out(
    std::expected<ClinicalItems, OdmReadError> items) {
  if (!items) return std::unexpected(std::move(items).error());
  return clinical_items_table(std::move(*items));
}

// Both separators are honoured, since a host path need not follow the rules of the local platform:
// "C:\data\a.tar" gives "a.tar". A path ending in a separator gives an empty name, which has no
// TAR suffix.
std::string_view host_file_name(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<OdmReadError> check_odm_read_options(const OdmReadOptions& options) {
  if (options.max_expanded_bytes < 1) {
    return r::OptionInvalid{"max_expanded_bytes", 1, options.max_expanded_bytes};
  }
  if (options.max_archive_members < 1) {
    return r::OptionInvalid{"max_archive_members", 1, options.max_archive_members};
  }
  if (options.max_xml_depth < 8) return r::OptionInvalid{"max_xml_depth", 8, options.max_xml_depth};
  return std::nullopt;
}

bool has_tar_suffix(std::string_view file_name) {
  // Seven bytes are enough for ".tar.gz", the longest suffix tested; a shorter name is taken
  // whole.
  std::string lowered(file_name.size() >= 7 ? file_name.substr(file_name.size() - 7) : file_name);
  // Lowers A to Z by hand, so the result does not depend on the locale and bytes outside ASCII
  // stay as they are. "Visit.TAR.GZ" is cut to ".TAR.GZ" and becomes ".tar.gz".
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  const std::string_view tail(lowered);
  return tail.ends_with(".tar") || tail.ends_with(".tgz") || tail.ends_with(".tar.gz");
}

std::expected<OdmSourceFormat, OdmReadError> classify_odm_source(const OdmSourceHeader& header,
                                                                 bool tar_suffix,
                                                                 const GzipProbe& probe) {
  if (header_starts_with(header, {0x1F, 0x8B})) {
    // The probe runs only once the gzip magic is seen, so other sources never pay for decoding.
    // Its failure ends the classification, whatever the suffix.
    auto decoded = probe();
    if (!decoded) return std::unexpected(std::move(decoded).error());
    // A TAR header fills a whole 512-byte block, so shorter decoded content cannot be an archive
    // and falls through to the suffix check.
    if (decoded->count == kOdmHeaderBytes && is_tar_header_block(header_view(*decoded))) {
      return OdmSourceFormat::GzipTar;
    }
    if (tar_suffix) return std::unexpected(not_a_tar_archive());
    return OdmSourceFormat::GzipXml;
  }
  // Tested before the refused compressions because a TAR block begins with its first member's
  // name, and a name may happen to start with the same bytes as one of their magics.
  if (header.count == kOdmHeaderBytes && is_tar_header_block(header_view(header))) {
    return OdmSourceFormat::Tar;
  }
  // The three refusals come before the suffix check, so a bzip2 file named "a.tar" is reported as
  // an unsupported compression and not as a broken archive.
  if (header_starts_with(header, {0x42, 0x5A, 0x68})) {
    return std::unexpected(OdmReadError{r::CompressionUnsupported{"bzip2"}});
  }
  if (header_starts_with(header, {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00})) {
    return std::unexpected(OdmReadError{r::CompressionUnsupported{"xz"}});
  }
  if (header_starts_with(header, {0x28, 0xB5, 0x2F, 0xFD})) {
    return std::unexpected(OdmReadError{r::CompressionUnsupported{"zstd"}});
  }
  if (tar_suffix) return std::unexpected(not_a_tar_archive());
  // Everything unrecognised counts as XML, an empty source included; whether it really is XML is
  // left to the XML reader.
  return OdmSourceFormat::Xml;
}

std::expected<PublicTable, OdmReadError> read_odm_xml_bytes(std::string_view bytes,
                                                            std::uint64_t max_expanded_bytes,
                                                            std::uint64_t max_xml_depth) {
  // The two limits are used as given: check_odm_read_options is not called on this route.
  return written_out(read_xml_items(bytes, max_expanded_bytes, max_xml_depth));
}

std::expected<PublicTable, OdmReadError> read_odm_via_host(
    std::shared_ptr<ResourceProvider> resources, std::string_view path,
    const OdmReadOptions& options) {
  return written_out(read_odm_items_via_host(std::move(resources), path, options));
}

std::expected<PublicTable, OdmReadError> read_odm_from_file(std::string_view path,
                                                            const OdmReadOptions& options) {
  return written_out(read_odm_items_from_file(path, options));
}

std::expected<ClinicalItems, OdmReadError> read_odm_items_via_host(
    std::shared_ptr<ResourceProvider> resources, std::string_view path,
    const OdmReadOptions& options) {
  // Options are checked before the host is asked for anything, so a bad option hides a bad path
  // here. The file route reports them the other way round.
  if (auto invalid = check_odm_read_options(options)) return std::unexpected(std::move(*invalid));
  SharedBytes content;
  {
    // The block ends the life of the reader and the read result before parsing starts; only
    // `content` is carried out of it.
    ResourceReader reader = new_host_resource_reader(std::move(resources));
    auto read = read_resource_bytes(reader, std::nullopt, path, ResourceKind::Source);
    if (!read) {
      // The resource layer's own size limit is reported as a read limit on the source, with its
      // fixed value, so callers see one kind of error for limits. Other failures keep their
      // details.
      if (read.error().kind == FileResolveErrorKind::Limit) {
        return std::unexpected(odm_source_limit(OdmLimitResource::SourceBytes, kSourceBytesLimit));
      }
      return std::unexpected(resource_failure(std::move(read).error()));
    }
    content = std::move(read->content);
  }
  // Absent content is read as an empty source. `content` stays alive to the end of the function,
  // as `bytes`, the probe and the readers below refer to what it holds.
  const std::string_view bytes = content ? std::string_view(*content) : std::string_view();
  const bool tar_suffix = has_tar_suffix(host_file_name(path));
  OdmSourceHeader header;
  header.count = std::min(bytes.size(), kOdmHeaderBytes);
  std::copy_n(bytes.data(), header.count, header.bytes.data());
  // Decodes from the start of `bytes` with a decoder of its own, so the real read later is not
  // affected by how far the probe went.
  const GzipProbe probe = [bytes] {
    GzipDecoder decoder(StoredBytes::in_memory(bytes));
    return read_header_with(
        [&decoder](std::span<char> out) { return fill_from_gzip(decoder, out); });
  };
  auto format = classify_odm_source(header, tar_suffix, probe);
  if (!format) return std::unexpected(std::move(format).error());
  switch (*format) {
    case OdmSourceFormat::Xml:
      if (options.archive_member) return std::unexpected(not_tar_input());
      // A document of exactly max_expanded_bytes passes; one byte more is refused before any of it
      // is parsed.
      if (bytes.size() > options.max_expanded_bytes) {
        return std::unexpected(
            odm_source_limit(OdmLimitResource::XmlBytes, options.max_expanded_bytes));
      }
      return read_xml_items(bytes, options.max_expanded_bytes, options.max_xml_depth);
    case OdmSourceFormat::GzipXml:
      if (options.archive_member) return std::unexpected(not_tar_input());
      // The compressed size is not compared with max_expanded_bytes; that limit applies to the
      // decoded bytes as they arrive.
      return read_gzip_document(StoredBytes::in_memory(bytes), options);
    case OdmSourceFormat::Tar:
    case OdmSourceFormat::GzipTar:
      // Both archive formats share one route, and the flag only decides whether the stream is
      // decompressed. A requested member name is used inside, during selection.
      return read_member(
          open_archive_member_in_bytes(bytes, *format == OdmSourceFormat::GzipTar, options));
  }
  return std::unexpected(not_a_tar_archive());
}

std::expected<ClinicalItems, OdmReadError> read_odm_items_from_file(std::string_view path,
                                                                    const OdmReadOptions& options) {
  // A path that is not valid UTF-8 is turned away before the file system is touched.
  if (first_non_utf8_byte(path)) {
    return std::unexpected(
        resource_failure(FileResolveError::of(FileResolveErrorKind::InvalidPath)));
  }
  auto parent = open_parent_resolver(path);
  if (!parent) return std::unexpected(resource_failure(std::move(parent).error()));
  const ResourceReader reader =
      new_file_resource_reader(parent->opened.resolver, parent->opened.base);
  auto opened = open_resource_file(reader, parent->file_name);
  if (!opened) return std::unexpected(resource_failure(std::move(opened).error()));
  if (auto invalid = check_odm_read_options(options)) return std::unexpected(std::move(*invalid));

  // The descriptor belongs to `opened`, which lives until this function returns. The streams below
  // must therefore be used up before then, and they are, because the walk finishes inside the
  // return expressions.
  const int fd = opened->handle.get();
  // Every stream made from `fd` shares its one offset. Without a rewind a new stream would begin
  // where the previous one stopped reading.
  const auto rewind = [fd]() -> std::optional<OdmReadError> {
    if (::lseek(fd, 0, SEEK_SET) < 0) return odm_error_from_io(system_read_failure(errno, "seek"));
    return std::nullopt;
  };
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    return std::unexpected(odm_error_from_io(system_read_failure(errno, "metadata")));
  }
  // Taken once and used for all that follows: the limits on plain XML, the length of its stream
  // and the total of a plain TAR stream.
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (auto failed = rewind()) return std::unexpected(std::move(*failed));
  StoredBytes stored = StoredBytes::open_file(fd);
  auto header =
      read_header_with([&stored](std::span<char> out) { return fill_from_source(stored, out); });
  if (!header) return std::unexpected(std::move(header).error());
  // Reading the header has already moved the offset, so the probe rewinds first. It holds `rewind`
  // by reference, which is fine as it is called only from the classification below.
  const GzipProbe probe = [&rewind, fd]() -> std::expected<OdmSourceHeader, OdmReadError> {
    if (auto failed = rewind()) return std::unexpected(std::move(*failed));
    GzipDecoder decoder(StoredBytes::open_file(fd));
    return read_header_with(
        [&decoder](std::span<char> out) { return fill_from_gzip(decoder, out); });
  };
  auto format = classify_odm_source(*header, has_tar_suffix(parent->file_name), probe);
  if (!format) return std::unexpected(std::move(format).error());
  switch (*format) {
    case OdmSourceFormat::Xml: {
      if (options.archive_member) return std::unexpected(not_tar_input());
      if (size > options.max_expanded_bytes) {
        return std::unexpected(
            odm_source_limit(OdmLimitResource::XmlBytes, options.max_expanded_bytes));
      }
      // Matters only when max_expanded_bytes is set above the fixed source limit; otherwise the
      // check before it has already refused the file.
      if (size > kSourceBytesLimit) {
        return std::unexpected(odm_source_limit(OdmLimitResource::SourceBytes, kSourceBytesLimit));
      }
      // The document streams from the descriptor already open, as far as
      // the size checked above: it is never held whole.
      if (auto failed = rewind()) return std::unexpected(std::move(*failed));
      return read_odm_clinical_item_runs(new_odm_xml_stream_reader(
          ArchiveMemberReader::leading_bytes(ArchiveStream::plain(StoredBytes::open_file(fd), size), size),
          options.max_expanded_bytes, options.max_xml_depth));
    }
    case OdmSourceFormat::GzipXml:
      if (options.archive_member) return std::unexpected(not_tar_input());
      // The probe has read into the compressed data, and decoding must begin again at the gzip
      // header.
      if (auto failed = rewind()) return std::unexpected(std::move(*failed));
      return read_gzip_document(StoredBytes::open_file(fd), options);
    case OdmSourceFormat::Tar:
    case OdmSourceFormat::GzipTar:
      // No rewind is needed here, as the factory behind this call seeks to the start before each
      // of its two passes.
      return read_member(
          open_archive_member_in_file(fd, *format == OdmSourceFormat::GzipTar, size, options));
  }
  // The switch returns for all four formats, so this line answers only a value outside the
  // enumeration.
  return std::unexpected(not_a_tar_archive());
}

}  // namespace quelt
