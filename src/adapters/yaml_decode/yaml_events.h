// One reading of a YAML text through the event parser, with the refusals of
// the restricted reader applied as the events arrive.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/yaml_decode/yaml_decode_failure.h"
#include "adapters/yaml_decode/yaml_event.h"
#include "adapters/yaml_decode/yaml_position.h"

namespace quelt {

// The parser's own failure: its message and where it stopped.
struct YamlParserFailure {
  std::string message;
  YamlPosition position;
  friend bool operator==(const YamlParserFailure&, const YamlParserFailure&) = default;
};

// The parser's message for a \u or \U escape of a surrogate code point (or of
// a value above U+10FFFF); its position is the scalar's opening quote.
inline constexpr std::string_view kInvalidEscapeMessage =
    "while parsing a quoted scalar, found invalid Unicode character escape code";

using YamlReadingFailure = std::variant<YamlDecodeFailure, YamlParserFailure>;

struct YamlEventReading {
  // The events accepted, in order; on failure, those accepted before it.
  YamlEvents events;
  // A refusal of the reader (Syntax, Limit or Malformed) or the parser's failure.
  std::optional<YamlReadingFailure> failure;
};

// Takes the events of a reading one by one, in order. A scalar's value
// views the parser's memory and lives only for the call: a sink that keeps
// it copies it.
class YamlEventSink {
 public:
  virtual void take(const YamlEvent& event) = 0;

 protected:
  ~YamlEventSink() = default;
};

// The reading of parse_yaml_events handed to `sink` event by event, with
// nothing kept: the failure, if any, after the events accepted before it.
std::optional<YamlReadingFailure> read_yaml_events(std::string_view text, YamlEventSink& sink);

// Reads the text once. Refuses a second document, aliases, anchors, explicit
// tags and a 65th nested collection; the anchor and tag refusals name the
// position of the "&" or "!" indicator. Scalar values are UTF-8 text. The
// reading writes into the memory of `recycled`, an earlier reading no longer
// needed, so that reading again touches no fresh memory.
YamlEventReading parse_yaml_events(std::string_view text, YamlEvents recycled = {});

// The position of a byte offset, lines and columns counted from the start
// of the text: a carriage return, or a line feed not preceded by one, starts
// a new line.
YamlPosition position_of_offset(std::string_view text, std::uint64_t offset);

}  // namespace quelt
