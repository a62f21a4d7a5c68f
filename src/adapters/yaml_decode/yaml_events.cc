#include "adapters/yaml_decode/yaml_events.h"

#include <yaml.h>

#include <algorithm>
#include <map>
#include <memory>

#include "core/internal_error.h"
#include "core/limit_exceeded.h"

namespace quelt {

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) {
    if (yaml_parser_initialize(&parser_) == 0) internal_error("yaml parser initialises");
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~Parser() { yaml_parser_delete(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_;
};

class Event {
 public:
  Event() = default;
  ~Event() {
    if (filled_) yaml_event_delete(&event_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Asks the parser for the next event; false when it failed.
  bool parse(yaml_parser_t* parser) {
    if (yaml_parser_parse(parser, &event_) == 0) return false;
    filled_ = true;
    return true;
  }
  const yaml_event_t& get() const { return event_; }

 private:
  yaml_event_t event_{};
  bool filled_ = false;
};

// The positions of the parser's marks. When the stream ends, the parser moves
// its mark to a new line without reading anything, so a mark at the end of
// the text is placed by its offset, as every other position is.
class MarkPositions {
 public:
  explicit MarkPositions(std::string_view text) : text_(text) {}

  YamlPosition operator()(const yaml_mark_t& mark) {
    if (mark.index < text_.size()) return YamlPosition{mark.index, mark.line + 1, mark.column + 1};
    if (!text_end_) text_end_ = position_of_offset(text_, text_.size());
    return *text_end_;
  }

 private:
  std::string_view text_;
  std::optional<YamlPosition> text_end_;
};

YamlParserFailure parser_failure(std::string_view text, const yaml_parser_t& parser,
                                 MarkPositions& position_of_mark) {
  std::string message;
  if (parser.context != nullptr) {
    message = parser.context;
    message += ", ";
  }
  message += parser.problem != nullptr ? parser.problem : "the parser ran out of memory";
  if (parser.error == YAML_READER_ERROR) {
    return YamlParserFailure{std::move(message), position_of_offset(text, parser.problem_offset)};
  }
  // The escape failure names the opening quote of its scalar, so that the
  // reader can find the scalar again and rewrite its escapes.
  if (message == kInvalidEscapeMessage) {
    return YamlParserFailure{std::move(message), position_of_mark(parser.context_mark)};
  }
  return YamlParserFailure{std::move(message), position_of_mark(parser.problem_mark)};
}

YamlDecodeFailure syntax_failure(std::string message, YamlPosition position) {
  return YamlDecodeFailure{YamlDecodeFailure::Syntax{std::move(message), position}};
}

// The position of the first "&" or "!" between the end of the last accepted
// event and the refused node's start (inclusive), skipping comments; the
// node's start when there is none.
YamlPosition indicator_position(std::string_view text, std::uint64_t from,
                                const YamlPosition& node_start) {
  const std::uint64_t last = std::min<std::uint64_t>(node_start.offset, text.size() - 1);
  for (std::uint64_t offset = from; !text.empty() && offset <= last; ++offset) {
    const char c = text[offset];
    if (c == '#') {
      while (offset <= last && text[offset] != '\n' && text[offset] != '\r') ++offset;
      continue;
    }
    if (c == '&' || c == '!') return position_of_offset(text, offset);
  }
  return node_start;
}

// Numbers anchors in order of appearance, so that an alias names the same
// number as its anchor.
class AnchorNumbers {
 public:
  std::uint64_t number(const yaml_char_t* name) {
    if (name == nullptr) return 0;
    auto [slot, inserted] =
        numbers_.try_emplace(reinterpret_cast<const char*>(name), numbers_.size() + 1);
    return slot->second;
  }

 private:
  std::map<std::string, std::uint64_t, std::less<>> numbers_;
};


YamlScalarStyle scalar_style(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return YamlScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return YamlScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return YamlScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return YamlScalarStyle::Folded;
    default:
      return YamlScalarStyle::Plain;
  }
}

// Converts the parser's event; nothing for the parser's empty event. A
// scalar's value stays the parser's, for the caller to copy.
std::optional<YamlEvent> convert_event(const yaml_event_t& raw, AnchorNumbers& anchors,
                                       MarkPositions& position_of_mark) {
  YamlEvent event;
  event.start = position_of_mark(raw.start_mark);
  event.end = position_of_mark(raw.end_mark);
  switch (raw.type) {
    case YAML_STREAM_START_EVENT:
      event.kind = YamlEventKind::StreamStart;
      break;
    case YAML_STREAM_END_EVENT:
      event.kind = YamlEventKind::StreamEnd;
      break;
    case YAML_DOCUMENT_START_EVENT:
      event.kind = YamlEventKind::DocumentStart;
      event.explicit_document = raw.data.document_start.implicit == 0;
      break;
    case YAML_DOCUMENT_END_EVENT:
      event.kind = YamlEventKind::DocumentEnd;
      break;
    case YAML_ALIAS_EVENT:
      event.kind = YamlEventKind::Alias;
      event.anchor = anchors.number(raw.data.alias.anchor);
      break;
    case YAML_SCALAR_EVENT:
      event.kind = YamlEventKind::Scalar;
      event.anchor = anchors.number(raw.data.scalar.anchor);
      event.tagged = raw.data.scalar.tag != nullptr;
      event.style = scalar_style(raw.data.scalar.style);
      event.value = std::string_view(reinterpret_cast<const char*>(raw.data.scalar.value),
                                     raw.data.scalar.length);
      break;
    case YAML_SEQUENCE_START_EVENT:
      event.kind = YamlEventKind::SequenceStart;
      event.anchor = anchors.number(raw.data.sequence_start.anchor);
      event.tagged = raw.data.sequence_start.tag != nullptr;
      break;
    case YAML_SEQUENCE_END_EVENT:
      event.kind = YamlEventKind::SequenceEnd;
      break;
    case YAML_MAPPING_START_EVENT:
      event.kind = YamlEventKind::MappingStart;
      event.anchor = anchors.number(raw.data.mapping_start.anchor);
      event.tagged = raw.data.mapping_start.tag != nullptr;
      break;
    case YAML_MAPPING_END_EVENT:
      event.kind = YamlEventKind::MappingEnd;
      break;
    case YAML_NO_EVENT:
      return std::nullopt;
  }
  return event;
}

}  // namespace

void YamlEvents::push(YamlEvent event, std::string_view value) {
  if (event.kind == YamlEventKind::Scalar) {
    pending_.emplace_back(values_.size(), value.size());
    values_.insert(values_.end(), value.begin(), value.end());
  }
  event.value = {};
  events_.push_back(std::move(event));
}

void YamlEvents::reserve(std::size_t events, std::size_t value_bytes) {
  events_.reserve(events);
  values_.reserve(value_bytes);
  pending_.reserve(events / 2);
}

void YamlEvents::clear() {
  events_.clear();
  values_.clear();
  pending_.clear();
}

void YamlEvents::seal() {
  std::size_t scalar = 0;
  for (YamlEvent& event : events_) {
    if (event.kind != YamlEventKind::Scalar || scalar == pending_.size()) continue;
    const auto [offset, size] = pending_[scalar++];
    event.value = size == 0 ? std::string_view() : std::string_view(values_.data() + offset, size);
  }
  pending_ = {};
}

YamlPosition position_of_offset(std::string_view text, std::uint64_t offset) {
  YamlPosition position{offset, 1, 1};
  const std::uint64_t end = std::min<std::uint64_t>(offset, text.size());
  const std::string_view before = text.substr(0, end);
  if (before.find('\r') == std::string_view::npos) {
    // Without carriage returns every "\n" starts a line and every other
    // byte moves one column.
    position.line += static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t last_break = before.rfind('\n');
    position.column += last_break == std::string_view::npos ? end : end - last_break - 1;
    return position;
  }
  for (std::uint64_t index = 0; index < end; ++index) {
    const char c = text[index];
    if (c == '\r' || (c == '\n' && (index == 0 || text[index - 1] != '\r'))) {
      ++position.line;
      position.column = 1;
    } else if (c != '\n') {
      ++position.column;
    }
  }
  return position;
}

std::optional<YamlReadingFailure> read_yaml_events(std::string_view text, YamlEventSink& sink) {
  Parser parser(text);
  AnchorNumbers anchors;
  MarkPositions position_of_mark(text);
  bool document_started = false;
  std::uint64_t open_collections = 0;
  std::uint64_t last_end_offset = 0;
  while (true) {
    Event raw;
    if (!raw.parse(parser.get())) return parser_failure(text, *parser.get(), position_of_mark);
    std::optional<YamlEvent> converted = convert_event(raw.get(), anchors, position_of_mark);
    if (!converted) return YamlDecodeFailure{YamlDecodeFailure::Malformed{}};
    const YamlEvent& event = *converted;
    switch (event.kind) {
      case YamlEventKind::DocumentStart:
        if (document_started) {
          return syntax_failure("expected a single document in the stream", event.start);
        }
        document_started = true;
        if (event.explicit_document) last_end_offset = event.end.offset;
        break;
      case YamlEventKind::Alias:
        return syntax_failure("YAML aliases are not allowed", event.start);
      case YamlEventKind::Scalar:
      case YamlEventKind::SequenceStart:
      case YamlEventKind::MappingStart:
        if (event.anchor != 0) {
          return syntax_failure("YAML anchors are not allowed",
                                indicator_position(text, last_end_offset, event.start));
        }
        if (event.tagged) {
          return syntax_failure("explicit YAML tags are not allowed",
                                indicator_position(text, last_end_offset, event.start));
        }
        if (event.kind != YamlEventKind::Scalar && ++open_collections > kYamlDepthLimit) {
          return YamlDecodeFailure{YamlDecodeFailure::Limit{
              LimitExceeded{"yaml_depth", kYamlDepthLimit, kYamlDepthLimit + 1}, event.start}};
        }
        last_end_offset = event.end.offset;
        break;
      case YamlEventKind::SequenceEnd:
      case YamlEventKind::MappingEnd:
        if (open_collections == 0) return YamlDecodeFailure{YamlDecodeFailure::Malformed{}};
        --open_collections;
        last_end_offset = event.end.offset;
        break;
      case YamlEventKind::StreamStart:
      case YamlEventKind::StreamEnd:
      case YamlEventKind::DocumentEnd:
        break;
    }
    sink.take(event);
    if (event.kind == YamlEventKind::StreamEnd) return std::nullopt;
  }
}

namespace {

// Keeps every event, its value copied into the reading's block.
class KeptEvents final : public YamlEventSink {
 public:
  explicit KeptEvents(YamlEvents& events) : events_(events) {}
  void take(const YamlEvent& event) override { events_.push(event, event.value); }

 private:
  YamlEvents& events_;
};

}  // namespace

YamlEventReading parse_yaml_events(std::string_view text, YamlEvents recycled) {
  YamlEventReading reading;
  reading.events = std::move(recycled);
  reading.events.clear();
  // A specification's text has about one event for every six bytes, and
  // its values take fewer bytes than the text. Room reserved and not used
  // costs no memory until touched, while growing copies every event, so the
  // guess errs on the large side. A recycled block with room for one event
  // per six bytes is kept: a fresh one would touch fresh pages.
  const std::size_t kept = reading.events.capacity();
  reading.events.reserve(kept >= text.size() / 6 + 4 ? kept : text.size() / 4 + 4, text.size());
  KeptEvents sink(reading.events);
  reading.failure = read_yaml_events(text, sink);
  reading.events.seal();
  return reading;
}

}  // namespace quelt
