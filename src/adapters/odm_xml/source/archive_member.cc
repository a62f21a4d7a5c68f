/*
 * Picks one member of a TAR archive and opens an XML reader over its data. Each pass gets its own
 * stream from a factory, which is how in-memory bytes and an open descriptor share the same
 * two-pass code. Selection runs to the end of the archive before the second stream is requested;
 * that order matters for files, where both streams use one descriptor and its single offset. The
 * index, name and size found first are the only link between the passes, and a mismatch on the
 * second ends in an error. The name helpers decide what counts as a candidate and how names appear
 * in messages.
 */
#include "adapters/odm_xml/source/archive_member.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "adapters/odm_xml/archive/tar_reader.h"
#include "adapters/odm_xml/xml/archive_stream.h"
#include "adapters/odm_xml/xml/odm_xml_reader.h"
#include "core/expression/ascii.h"
#include "core/file/path_components.h"

namespace quelt {
namespace {

// The length of the valid UTF-8 character at `position`, or 0; `maximal`
// receives the length of the maximal subpart of an invalid sequence.
std::size_t utf8_character_length(std::string_view text, std::size_t position, std::size_t& maximal) {
  // Plain char may be signed, so without the cast bytes from 0x80 up could compare as negative
  // numbers and miss the ranges below.
  const auto lead = static_cast<unsigned char>(text[position]);
  maximal = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Only the second byte has a narrowed range: after E0 and F0 it bars overlong forms, after ED
    // the surrogates, after F4 values above U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t index = 1; index < length; ++index) {
    if (position + index >= text.size()) return 0;
    const auto byte = static_cast<unsigned char>(text[position + index]);
    const unsigned char from = index == 1 ? low : 0x80;
    const unsigned char to = index == 1 ? high : 0xBF;
    if (byte < from || byte > to) return 0;
    // Grows only after a byte has passed, so on failure it covers the accepted prefix. For E2 82
    // 41 it is 2 when 41 fails; for ED A0 80 it stays 1, as A0 is above the 9F allowed after ED.
    maximal = index + 1;
  }
  return length;
}

OdmReadError member_problem(OdmArchiveMemberProblem problem) {
  return odm_read_error::ArchiveMemberUnavailable{std::move(problem)};
}

OdmReadError read_limit(OdmLimitResource resource, std::uint64_t limit) {
  return odm_read_error::ReadLimitExceeded{OdmReadLimit{resource, limit, {}}};
}

OdmReadError member_changed() {
  return odm_read_error::ArchiveInvalid{"TAR member changed between reads"};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  // A starting size only: one invalid byte becomes three bytes of output, so the text can outgrow
  // its input.
  text.reserve(bytes.size());
  std::size_t position = 0;
  while (position < bytes.size()) {
    std::size_t maximal = 1;
    const std::size_t length = utf8_character_length(bytes, position, maximal);
    if (length > 0) {
      text.append(bytes.substr(position, length));
      position += length;
    } else {
      // `maximal` is at least 1, so the loop advances on any input. E2 82 41 gives one U+FFFD
      // followed by "A", since 41 is looked at again as a new lead byte.
      text.append("\xEF\xBF\xBD");
      position += maximal;
    }
  }
  return text;
}

bool is_xml_member_name(std::string_view name) {
  if (name.size() < 4) return false;
  return ascii_equal_ignoring_case(name.substr(name.size() - 4), ".xml");
}

// A "__MACOSX" component counts at any depth, while "._" is tested only on the last component that
// is neither empty nor ".". So "a/._b.xml/" matches in spite of its trailing slash, and
// "._a/b.xml" does not.
bool is_macos_metadata_member(std::string_view name) {
  std::string_view last;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    const std::string_view component =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (component == "__MACOSX") return true;
    if (!component.empty() && component != ".") last = component;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return last.size() >= 2 && last.substr(0, 2) == "._";
}

bool is_safe_member_path(std::string_view name) {
  if (name.empty()) return true;
  if (name[0] == '/') return false;
  return !has_parent_component(name);
}

std::expected<SelectedMember, OdmReadError> select_archive_member(TarReader& reader,
                                                                  const OdmReadOptions& options) {
  std::uint64_t count = 0;
  std::uint64_t matches = 0;
  std::optional<TarEntry> candidate;
  std::uint64_t candidate_index = 0;
  for (;;) {
    auto next = read_tar_header(reader);
    if (!next) return std::unexpected(odm_error_from_io(std::move(next).error()));
    if (!*next) break;
    TarEntry& entry = **next;
    const std::uint64_t index = count++;
    // Entries of every kind count, matching or not. With a limit of 3, the fourth header read ends
    // the pass.
    if (count > options.max_archive_members) {
      return std::unexpected(read_limit(OdmLimitResource::ArchiveMembers, options.max_archive_members));
    }
    // A requested name is compared byte for byte, and neither the .xml suffix nor the macOS rule
    // applies to it. Those two serve only the automatic choice.
    const bool match = options.archive_member
                           ? entry.name == *options.archive_member
                           : is_xml_member_name(entry.name) && !is_macos_metadata_member(entry.name);
    if (!match) continue;
    // The walk goes on after a match, because a later second match must make the choice fail. Only
    // the first match is kept.
    if (matches++ == 0) {
      candidate = std::move(entry);
      candidate_index = index;
    }
  }
  if (matches != 1) {
    if (!options.archive_member) {
      return std::unexpected(member_problem(odm_archive_member::NoSingleXmlMember{}));
    }
    return std::unexpected(
        member_problem(odm_archive_member::RepeatedMember{matches, *options.archive_member}));
  }
  // Past the check above there was exactly one match, so `candidate` holds a value. The checks
  // below look at the chosen entry alone; other entries may be links or oversized without failing
  // the read.
  const std::string shown = lossy_utf8(candidate->name);
  if (!is_safe_member_path(candidate->name)) {
    return std::unexpected(member_problem(odm_archive_member::UnsafeMemberPath{shown}));
  }
  if (!candidate->regular) {
    return std::unexpected(member_problem(odm_archive_member::NotRegularFile{shown}));
  }
  if (candidate->sparse) return std::unexpected(member_problem(odm_archive_member::SparseMember{shown}));
  if (candidate->size > options.max_expanded_bytes) {
    return std::unexpected(read_limit(OdmLimitResource::MemberBytes, options.max_expanded_bytes));
  }
  // The original bytes of the name are kept, not the text made for messages, since the second pass
  // compares them exactly.
  return SelectedMember{candidate_index, std::move(candidate->name), candidate->size};
}

std::expected<OdmXmlReader, OdmReadError> open_selected_member(ArchiveStream stream,
                                                               const SelectedMember& member,
                                                               const OdmReadOptions& options) {
  TarReader reader(std::move(stream));
  for (std::uint64_t index = 0;; ++index) {
    auto next = read_tar_header(reader);
    if (!next) return std::unexpected(odm_error_from_io(std::move(next).error()));
    if (!*next) return std::unexpected(member_changed());
    // Earlier entries are skipped by position, not by name. For index 2, two headers pass
    // unchecked and the third must agree in name and size.
    if (index < member.index) continue;
    if ((*next)->name != member.name || (*next)->size != member.size) {
      return std::unexpected(member_changed());
    }
    break;
  }
  // The loop stops at the member's own header without reading another, so the stream is released
  // where the member's data is due.
  ArchiveMemberReader data(std::move(reader).release_stream(), member.size);
  return new_odm_xml_stream_reader(std::move(data), std::nullopt, options.max_xml_depth);
}

std::expected<OdmXmlReader, OdmReadError> open_archive_member(const ArchiveStreamFactory& open_stream,
                                                              const OdmReadOptions& options) {
  auto first = open_stream();
  if (!first) return std::unexpected(std::move(first).error());
  TarReader reader(std::move(*first));
  auto selected = select_archive_member(reader, options);
  if (!selected) return std::unexpected(std::move(selected).error());
  // In the file case this rewinds the descriptor the first reader also uses, so that reader must
  // not be read from again.
  auto second = open_stream();
  if (!second) return std::unexpected(std::move(second).error());
  return open_selected_member(std::move(*second), *selected, options);
}

std::expected<OdmXmlReader, OdmReadError> open_archive_member_in_bytes(std::string_view bytes,
                                                                       bool gzip,
                                                                       const OdmReadOptions& options) {
  const auto open_stream = [bytes, gzip, &options]() -> std::expected<ArchiveStream, OdmReadError> {
    // For gzip the budget covers the decompressed archive stream, headers and other members
    // included, and each pass starts with a new one.
    if (gzip) return ArchiveStream::gzip(StoredBytes::in_memory(bytes), options.max_expanded_bytes);
    return ArchiveStream::plain(StoredBytes::in_memory(bytes), bytes.size());
  };
  return open_archive_member(open_stream, options);
}

std::expected<OdmXmlReader, OdmReadError> open_archive_member_in_file(int file_descriptor, bool gzip,
                                                                      std::uint64_t file_size,
                                                                      const OdmReadOptions& options) {
  const auto open_stream = [=, &options]() -> std::expected<ArchiveStream, OdmReadError> {
    if (::lseek(file_descriptor, 0, SEEK_SET) < 0) {
      return std::unexpected(odm_error_from_io(system_read_failure(errno, "seek")));
    }
    if (gzip) {
      return ArchiveStream::gzip(StoredBytes::open_file(file_descriptor), options.max_expanded_bytes);
    }
    return ArchiveStream::plain(StoredBytes::open_file(file_descriptor), file_size);
  };
  return open_archive_member(open_stream, options);
}

}  // namespace quelt
