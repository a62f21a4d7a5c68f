// The choice of the ODM member of a TAR archive. The archive is read twice:
// the first pass walks every entry, counts them and picks the member; the
// second starts again from the beginning, walks to the chosen entry, checks
// that it is still the same entry and hands its data to the XML reader.
// Nothing of the archive is held between the passes but the member's
// position, name and size.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "adapters/odm_xml/source/odm_read_options.h"
#include "adapters/odm_xml/xml/odm_xml_reader.h"
#include "core/odm_source/odm_read_error.h"

namespace quelt {

class ArchiveStream;
class TarReader;

struct SelectedMember {
  std::uint64_t index = 0;  // among the entries the TAR reader yields, from 0
  std::string name;
  std::uint64_t size = 0;
};

bool is_xml_member_name(std::string_view name);
bool is_macos_metadata_member(std::string_view name);
bool is_safe_member_path(std::string_view name);

// The first pass.
std::expected<SelectedMember, OdmReadError> select_archive_member(TarReader& reader,
                                                                  const OdmReadOptions& options);

// The second pass over a fresh stream of the same kind from the beginning:
// an XML reader over the selected member's data, with no XML byte limit.
std::expected<OdmXmlReader, OdmReadError> open_selected_member(ArchiveStream stream,
                                                               const SelectedMember& member,
                                                               const OdmReadOptions& options);

// A fresh stream over the archive from its beginning, or the failure to
// rewind it.
using ArchiveStreamFactory = std::function<std::expected<ArchiveStream, OdmReadError>()>;

// Both passes: selects the member over one stream and opens it over another.
std::expected<OdmXmlReader, OdmReadError> open_archive_member(const ArchiveStreamFactory& open_stream,
                                                              const OdmReadOptions& options);

// Both passes over an archive in memory (plain TAR or gzip-compressed TAR).
std::expected<OdmXmlReader, OdmReadError> open_archive_member_in_bytes(std::string_view bytes,
                                                                       bool gzip,
                                                                       const OdmReadOptions& options);
// Both passes over an open file, rewound to its start for each pass; a plain
// stream's total is the file's size.
std::expected<OdmXmlReader, OdmReadError> open_archive_member_in_file(int file_descriptor, bool gzip,
                                                                      std::uint64_t file_size,
                                                                      const OdmReadOptions& options);

// The name as text for messages: each maximal invalid UTF-8 sequence
// becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace quelt
