// The streaming reader of ODM XML. It never builds a tree: the caller pulls
// one event at a time and keeps its own stack of open elements. The reader
// accepts a subset of XML: one root element; an XML declaration only first,
// version 1.x, UTF-8 only; no DOCTYPE; only the five predefined entities and
// character references; namespaces resolved by the reader itself; and fixed
// limits on depth, names, text, comments, attribute values, processing
// instructions and namespace declarations in scope.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>

#include "core/odm_source/odm_read_error.h"

namespace quelt {

class ArchiveMemberReader;
class XmlElement;

inline constexpr std::uint64_t kXmlMaxDepth = 256;

enum class XmlEventKind : std::uint8_t { Start, End, Text, Skip, Eof };

// Borrowed from the reader until the next call.
struct XmlEvent {
  XmlEventKind kind{};
  const XmlElement* element = nullptr;  // Start
  std::string_view text;                // Text
};

// The bytes the reader has parsed so far (ahead of the events handed out by
// at most one buffer), and the input's size when it is known before the
// input is read.
struct XmlReadProgress {
  std::uint64_t parsed = 0;
  std::optional<std::uint64_t> size;
};

// Takes the events of a reader that is run rather than pulled.
class XmlEventSink {
 public:
  virtual ~XmlEventSink() = default;
  // A failure ends the read with it.
  virtual std::expected<void, OdmReadError> take(const XmlEvent& event) = 0;
};

class OdmXmlReader {
 public:
  OdmXmlReader(OdmXmlReader&&) noexcept;
  OdmXmlReader& operator=(OdmXmlReader&&) noexcept;
  ~OdmXmlReader();

  struct ReaderState;

 private:
  friend OdmXmlReader new_odm_xml_reader(std::string_view, std::optional<std::uint64_t>,
                                         std::uint64_t);
  friend OdmXmlReader new_odm_xml_stream_reader(ArchiveMemberReader, std::optional<std::uint64_t>,
                                                std::uint64_t);
  friend std::expected<XmlEvent, OdmReadError> next_xml_event(OdmXmlReader&);
  friend XmlReadProgress xml_read_progress(const OdmXmlReader&);
  friend void keep_blank_text_only_inside(OdmXmlReader&, std::initializer_list<std::string_view>);
  friend std::expected<void, OdmReadError> read_xml_events(OdmXmlReader&, XmlEventSink&);
  explicit OdmXmlReader(std::unique_ptr<ReaderState> state);
  std::unique_ptr<ReaderState> state_;
};

// A reader over bytes in memory. The depth is clamped to 256.
OdmXmlReader new_odm_xml_reader(std::string_view bytes, std::optional<std::uint64_t> byte_limit,
                                std::uint64_t max_depth);
// A reader over the data of an archive member.
OdmXmlReader new_odm_xml_stream_reader(ArchiveMemberReader member,
                                       std::optional<std::uint64_t> byte_limit,
                                       std::uint64_t max_depth);

// The next event or the failure that ends the read; the reader is not used
// after a failure or after Eof.
std::expected<XmlEvent, OdmReadError> next_xml_event(OdmXmlReader& reader);

// Hands the events to `sink` while the input is parsed, each borrowed for
// its call only: the events next_xml_event would give, through Eof, in
// order. The first failure of the reader or of the sink ends the read. The
// reader is not pulled before, nor used after, except for its progress.
std::expected<void, OdmReadError> read_xml_events(OdmXmlReader& reader, XmlEventSink& sink);

// From here on, white space directly inside an element whose local name is
// not one of `local_names` is a Skip event rather than Text, though it still
// counts against the text limit: for a sink that passes over white space
// everywhere else. Before the reader is pulled or run.
void keep_blank_text_only_inside(OdmXmlReader& reader,
                                 std::initializer_list<std::string_view> local_names);

// How far the reader is through its input.
XmlReadProgress xml_read_progress(const OdmXmlReader& reader);

}  // namespace quelt
