#include "adapters/yaml_decode/yaml_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "adapters/yaml_decode/yaml_events.h"
#include "core/limit_exceeded.h"
#include "core/value/utf8_code_point.h"

namespace quelt {

namespace {

YamlDecodeFailure malformed_failure() { return YamlDecodeFailure{YamlDecodeFailure::Malformed{}}; }

// The first byte above 0x7F, positioned by line feeds alone.
// Whether every byte is below 0x80, tested eight bytes at a time.
bool all_ascii(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t at = 0;
  std::uint64_t seen = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    seen |= word;
  }
  for (; at < text.size(); ++at) seen |= static_cast<unsigned char>(text[at]);
  return (seen & kHighBits) == 0;
}

std::optional<YamlPosition> first_non_ascii(std::string_view text) {
  if (all_ascii(text)) return std::nullopt;
  std::uint64_t line = 1;
  std::optional<std::uint64_t> last_line_feed;
  for (std::uint64_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte > 0x7F) {
      const std::uint64_t column = last_line_feed ? index - *last_line_feed : index + 1;
      return YamlPosition{index, line, column};
    }
    if (byte == '\n') {
      ++line;
      last_line_feed = index;
    }
  }
  return std::nullopt;
}

// One \u or \U escape of a surrogate that the reader rewrote in its buffer.
struct RewrittenEscape {
  std::uint64_t digits_offset = 0;
  std::uint32_t digit_count = 0;
  std::uint32_t original = 0;
};

constexpr std::uint32_t kFirstReadingShift = 0x800;
constexpr std::uint32_t kSecondReadingShift = 0x1000;

bool is_surrogate(std::uint32_t value) { return value >= 0xD800 && value <= 0xDFFF; }

std::optional<std::uint32_t> hex_value(std::string_view digits) {
  std::uint32_t value = 0;
  for (char c : digits) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    value = (value << 4) | digit;
  }
  return value;
}

void write_hex_digits(std::string& buffer, std::uint64_t offset, std::uint32_t count,
                      std::uint32_t value) {
  constexpr char kUpperHex[] = "0123456789ABCDEF";
  for (std::uint32_t digit = 0; digit < count; ++digit) {
    const std::uint32_t shift = (count - 1 - digit) * 4;
    buffer[offset + digit] = kUpperHex[(value >> shift) & 0xF];
  }
}

// The escape at `backslash` when it is \u or \U with all its digits and
// names a surrogate.
std::optional<RewrittenEscape> surrogate_escape_at(std::string_view buffer,
                                                   std::uint64_t backslash) {
  if (backslash + 1 >= buffer.size()) return std::nullopt;
  const char letter = buffer[backslash + 1];
  if (letter != 'u' && letter != 'U') return std::nullopt;
  const std::uint32_t count = letter == 'u' ? 4 : 8;
  if (buffer.size() - (backslash + 2) < count) return std::nullopt;
  auto value = hex_value(buffer.substr(backslash + 2, count));
  if (!value || !is_surrogate(*value)) return std::nullopt;
  return RewrittenEscape{backslash + 2, count, *value};
}

// Rewrites the surrogate escapes of the double-quoted scalar whose opening
// quote is at `quote`, up to the next unescaped quote, and records them.
// Gives how many it rewrote.
std::size_t rewrite_quoted_scalar(std::string& buffer, std::uint64_t quote,
                                  std::vector<RewrittenEscape>& rewritten) {
  std::size_t count = 0;
  std::uint64_t index = quote + 1;
  while (index < buffer.size()) {
    const char c = buffer[index];
    if (c == '"') break;
    if (c != '\\') {
      ++index;
      continue;
    }
    if (index + 1 >= buffer.size()) break;
    const char letter = buffer[index + 1];
    if (letter != 'u' && letter != 'U') {
      index += 2;
      continue;
    }
    const std::uint32_t digits = letter == 'u' ? 4 : 8;
    if (buffer.size() - (index + 2) < digits) break;
    if (auto escape = surrogate_escape_at(buffer, index)) {
      write_hex_digits(buffer, escape->digits_offset, escape->digit_count,
                       escape->original + kFirstReadingShift);
      rewritten.push_back(*escape);
      ++count;
    }
    index += 2 + digits;
  }
  return count;
}

// Where a surrogate escape stops the parser, the text must be read again
// with that scalar's escapes rewritten; doing so once per such scalar would
// read a long text as many times as it has such scalars. Instead, every
// escape-shaped surrogate anywhere is rewritten in a probe copy, whose one
// reading shows where the double-quoted scalars lie (the rewriting changes
// hexadecimal digits only, so the text's structure is the same). The
// escapes of exactly those scalars are then rewritten in the buffer, which
// is the buffer that rewriting scalar by scalar would have reached.
void rewrite_quoted_scalars_ahead(std::string& buffer, std::vector<RewrittenEscape>& rewritten) {
  std::string probe = buffer;
  bool any = false;
  for (std::uint64_t index = 0; index < probe.size(); ++index) {
    if (probe[index] != '\\') continue;
    if (auto escape = surrogate_escape_at(probe, index)) {
      write_hex_digits(probe, escape->digits_offset, escape->digit_count,
                       escape->original + kFirstReadingShift);
      any = true;
    }
  }
  if (!any) return;
  const YamlEventReading reading = parse_yaml_events(probe);
  for (const YamlEvent& event : reading.events) {
    if (event.kind != YamlEventKind::Scalar || event.style != YamlScalarStyle::DoubleQuoted) {
      continue;
    }
    if (event.start.offset < buffer.size() && buffer[event.start.offset] == '"') {
      rewrite_quoted_scalar(buffer, event.start.offset, rewritten);
    }
  }
}

bool has_surrogate_escape(std::string_view text) {
  for (std::size_t at = text.find('\\'); at != std::string_view::npos;
       at = text.find('\\', at + 1)) {
    if (surrogate_escape_at(text, at)) return true;
  }
  return false;
}

bool same_shape(const YamlEvent& first, const YamlEvent& second) {
  if (first.kind != second.kind || first.start != second.start || first.end != second.end) {
    return false;
  }
  switch (first.kind) {
    case YamlEventKind::Scalar:
      return first.style == second.style && first.anchor == second.anchor &&
             first.tagged == second.tagged;
    case YamlEventKind::SequenceStart:
    case YamlEventKind::MappingStart:
      return first.anchor == second.anchor && first.tagged == second.tagged;
    default:
      return true;
  }
}

}  // namespace

std::optional<RecoveredScalar> recover_surrogate_code_points(std::string_view first,
                                                             std::string_view second) {
  if (first == second) return RecoveredScalar{std::string(first), 0};
  RecoveredScalar recovered{std::u32string(), 0};
  auto& code_points = std::get<std::u32string>(recovered.value);
  std::size_t first_position = 0;
  std::size_t second_position = 0;
  while (first_position < first.size() && second_position < second.size()) {
    auto a = next_utf8_code_point(first, first_position);
    auto b = next_utf8_code_point(second, second_position);
    if (!a || !b) return std::nullopt;
    if (*a == *b) {
      code_points.push_back(static_cast<char32_t>(*a));
    } else if (*a >= 0xE000 && *a <= 0xE7FF && *b == *a + kFirstReadingShift) {
      code_points.push_back(static_cast<char32_t>(*a - kFirstReadingShift));
      ++recovered.surrogate_count;
    } else {
      return std::nullopt;
    }
  }
  if (first_position != first.size() || second_position != second.size()) return std::nullopt;
  return recovered;
}

namespace {

// The decoder's failure for a failed reading of a text as it stands.
YamlDecodeFailure reading_failure(YamlReadingFailure failure) {
  if (auto* refusal = std::get_if<YamlDecodeFailure>(&failure)) return std::move(*refusal);
  auto& parser = std::get<YamlParserFailure>(failure);
  return YamlDecodeFailure{YamlDecodeFailure::Syntax{std::move(parser.message), parser.position}};
}

// The refusals of a text before it is read: its size, then its first byte
// that is not ASCII.
std::optional<YamlDecodeFailure> text_refusal(std::string_view text, std::uint64_t byte_limit) {
  if (text.size() > byte_limit) {
    return YamlDecodeFailure{
        YamlDecodeFailure::Limit{LimitExceeded{"spec_bytes", byte_limit, text.size()}}};
  }
  if (auto position = first_non_ascii(text)) {
    return YamlDecodeFailure{YamlDecodeFailure::NonAscii{*position}};
  }
  return std::nullopt;
}

std::expected<YamlEvents, YamlDecodeFailure> parse_surrogate_text(std::string_view text);

}  // namespace

std::optional<YamlDecodeFailure> read_yaml_text(std::string_view text, std::uint64_t byte_limit,
                                                YamlEventSink& sink) {
  if (auto refusal = text_refusal(text, byte_limit)) return refusal;
  if (!has_surrogate_escape(text)) {
    auto failure = read_yaml_events(text, sink);
    if (failure) return reading_failure(std::move(*failure));
    return std::nullopt;
  }
  auto events = parse_surrogate_text(text);
  if (!events) return std::move(events.error());
  for (const YamlEvent& event : *events) sink.take(event);
  return std::nullopt;
}

std::expected<YamlEvents, YamlDecodeFailure> parse_yaml_text(std::string_view text,
                                                             std::uint64_t byte_limit,
                                                             YamlEvents recycled) {
  if (auto refusal = text_refusal(text, byte_limit)) return std::unexpected(std::move(*refusal));
  // A text without an escape of a surrogate is read as it stands; only one
  // with such an escape is copied, for its escapes to be rewritten.
  if (!has_surrogate_escape(text)) {
    YamlEventReading reading = parse_yaml_events(text, std::move(recycled));
    if (!reading.failure) return std::move(reading.events);
    return std::unexpected(reading_failure(std::move(*reading.failure)));
  }
  return parse_surrogate_text(text);
}

namespace {

std::expected<YamlEvents, YamlDecodeFailure> parse_surrogate_text(std::string_view text) {
  std::string buffer(text);
  std::vector<RewrittenEscape> rewritten;
  rewrite_quoted_scalars_ahead(buffer, rewritten);

  YamlEventReading first;
  while (true) {
    first = parse_yaml_events(buffer);
    if (!first.failure) break;
    if (auto* refusal = std::get_if<YamlDecodeFailure>(&*first.failure)) {
      return std::unexpected(std::move(*refusal));
    }
    auto& failure = std::get<YamlParserFailure>(*first.failure);
    const std::uint64_t quote = failure.position.offset;
    if (failure.message == kInvalidEscapeMessage && quote < buffer.size() && buffer[quote] == '"' &&
        rewrite_quoted_scalar(buffer, quote, rewritten) > 0) {
      continue;
    }
    return std::unexpected(
        YamlDecodeFailure{YamlDecodeFailure::Syntax{std::move(failure.message), failure.position}});
  }

  std::optional<YamlEventReading> second;
  if (!rewritten.empty()) {
    for (const RewrittenEscape& escape : rewritten) {
      write_hex_digits(buffer, escape.digits_offset, escape.digit_count,
                       escape.original + kSecondReadingShift);
    }
    second = parse_yaml_events(buffer);
    if (second->failure) {
      if (auto* refusal = std::get_if<YamlDecodeFailure>(&*second->failure)) {
        return std::unexpected(std::move(*refusal));
      }
      return std::unexpected(malformed_failure());
    }
    if (second->events.size() != first.events.size()) return std::unexpected(malformed_failure());
  }

  std::uint64_t surrogates = 0;
  if (second) {
    for (std::size_t index = 0; index < first.events.size(); ++index) {
      YamlEvent& event = first.events[index];
      const YamlEvent& other = second->events[index];
      if (!same_shape(event, other)) return std::unexpected(malformed_failure());
      if (event.kind != YamlEventKind::Scalar) continue;
      if (event.value == other.value) continue;
      auto recovered = recover_surrogate_code_points(event.value, other.value);
      if (!recovered) return std::unexpected(malformed_failure());
      surrogates += recovered->surrogate_count;
      if (auto* code_points = std::get_if<std::u32string>(&recovered->value)) {
        event.value = {};
        event.code_points = std::move(*code_points);
      }
    }
  }
  if (surrogates != rewritten.size()) return std::unexpected(malformed_failure());
  return std::move(first.events);
}

}  // namespace

}  // namespace quelt
