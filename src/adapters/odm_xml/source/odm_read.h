// Reading one ODM XML snapshot named by a path into the clinical-item table.
// The source is plain XML, a TAR archive holding the snapshot as a member, a
// gzip-compressed TAR archive, or a gzip-compressed XML document. It is
// taken whole from the host's resources, or resolved and opened on the file
// system and streamed; either way it is classified from its name and its
// first 512 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "adapters/odm_xml/items/clinical_item_builder.h"
#include "adapters/odm_xml/source/odm_read_options.h"
#include "adapters/public_table/public_table.h"
#include "core/odm_source/odm_read_error.h"
#include "core/resource/resource_port.h"

namespace quelt {

enum class OdmSourceFormat : std::uint8_t { Xml, GzipXml, Tar, GzipTar };

inline constexpr std::size_t kOdmHeaderBytes = 512;

// The first bytes of a source, at most 512, zero-filled, and their count.
struct OdmSourceHeader {
  std::array<char, kOdmHeaderBytes> bytes{};
  std::size_t count = 0;
};

// The first decoded bytes of the source's gzip stream, at most 512, or the
// failure of decoding them.
using GzipProbe = std::function<std::expected<OdmSourceHeader, OdmReadError>()>;

// The first failing option, in the order max_expanded_bytes (at least 1),
// max_archive_members (1), max_xml_depth (8).
std::optional<OdmReadError> check_odm_read_options(const OdmReadOptions& options);

// Whether the file name, ASCII letters lowered, ends in ".tar", ".tgz" or
// ".tar.gz".
bool has_tar_suffix(std::string_view file_name);

// The format of a source from its header: gzip first (through the probe),
// then a TAR header block, then the refused compressions (bzip2, xz, zstd),
// else XML; content that is no TAR under a TAR suffix is refused.
std::expected<OdmSourceFormat, OdmReadError> classify_odm_source(const OdmSourceHeader& header,
                                                                 bool tar_suffix,
                                                                 const GzipProbe& probe);

// XML bytes in memory under the XML byte limit max_expanded_bytes.
std::expected<PublicTable, OdmReadError> read_odm_xml_bytes(std::string_view bytes,
                                                            std::uint64_t max_expanded_bytes,
                                                            std::uint64_t max_xml_depth);

// The source as the host's resources hand it over (at most 10 GiB).
std::expected<PublicTable, OdmReadError> read_odm_via_host(
    std::shared_ptr<ResourceProvider> resources, std::string_view path,
    const OdmReadOptions& options);

// The file at `path`, resolved under its parent directory: no link is
// followed and only a regular file is read. The options are checked after
// the file is opened.
std::expected<PublicTable, OdmReadError> read_odm_from_file(std::string_view path,
                                                            const OdmReadOptions& options);

// The same two reads with the context columns as runs.
std::expected<ClinicalItems, OdmReadError> read_odm_items_via_host(
    std::shared_ptr<ResourceProvider> resources, std::string_view path,
    const OdmReadOptions& options);
std::expected<ClinicalItems, OdmReadError> read_odm_items_from_file(std::string_view path,
                                                                    const OdmReadOptions& options);

}  // namespace quelt
