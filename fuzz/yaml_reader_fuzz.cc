// The restricted YAML reader over arbitrary bytes: the events it keeps, the
// events it streams to a sink and a second reading into the memory of the
// first all agree, and so do their failures.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/yaml_decode/yaml_event.h"
#include "adapters/yaml_decode/yaml_reader.h"

namespace {

struct Copied {
  quelt::YamlEventKind kind;
  quelt::YamlScalarStyle style;
  std::uint64_t anchor;
  std::string value;
  quelt::ScalarCodePoints code_points;
  quelt::YamlPosition start;
  quelt::YamlPosition end;
  bool operator==(const Copied&) const = default;
};

Copied copy_of(const quelt::YamlEvent& event) {
  return {event.kind,  event.style, event.anchor, std::string(event.value), event.code_points,
          event.start, event.end};
}

class Collect final : public quelt::YamlEventSink {
 public:
  void take(const quelt::YamlEvent& event) override { events.push_back(copy_of(event)); }
  std::vector<Copied> events;
};

std::vector<Copied> copies_of(const quelt::YamlEvents& events) {
  std::vector<Copied> out;
  for (const auto& event : events) out.push_back(copy_of(event));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto kept = quelt::parse_yaml_text(text);
  Collect streamed;
  const std::optional<quelt::YamlDecodeFailure> failure =
      quelt::read_yaml_text(text, quelt::kSpecBytesLimit, streamed);
  if (kept.has_value() == failure.has_value()) std::abort();
  if (!kept) {
    if (kept.error() != *failure) std::abort();
    return 0;
  }
  const std::vector<Copied> first = copies_of(*kept);
  if (first != streamed.events) std::abort();
  auto again = quelt::parse_yaml_text(text, quelt::kSpecBytesLimit, std::move(*kept));
  if (!again || copies_of(*again) != first) std::abort();
  return 0;
}
