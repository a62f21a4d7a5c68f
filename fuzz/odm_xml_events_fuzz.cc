// The ODM XML event reader over arbitrary bytes: every read ends in exactly
// one failure or one Eof, within a number of events the input bounds, and a
// document read to its Eof has as many End events as Start events.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapters/odm_xml/xml/odm_xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the depth limit and whether a byte limit applies.
  const std::uint64_t max_depth = 1 + data[0] % 64;
  const std::optional<std::uint64_t> byte_limit =
      data[0] & 0x80 ? std::optional<std::uint64_t>(size / 2) : std::nullopt;
  const std::string_view document(reinterpret_cast<const char*>(data + 1), size - 1);
  quelt::OdmXmlReader reader = quelt::new_odm_xml_reader(document, byte_limit, max_depth);
  std::uint64_t starts = 0;
  std::uint64_t ends = 0;
  // An event consumes at least one byte, except the End half of an empty
  // element, which follows its Start.
  const std::uint64_t most_events = 2 * size + 4;
  for (std::uint64_t events = 0;; ++events) {
    if (events > most_events) std::abort();
    auto event = quelt::next_xml_event(reader);
    if (!event) return 0;
    if (event->kind == quelt::XmlEventKind::Start) {
      if (event->element == nullptr) std::abort();
      ++starts;
    }
    if (event->kind == quelt::XmlEventKind::End) ++ends;
    if (event->kind == quelt::XmlEventKind::Eof) {
      if (starts == 0 || starts != ends) std::abort();
      return 0;
    }
  }
}
