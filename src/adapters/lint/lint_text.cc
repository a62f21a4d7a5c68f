// The text services of the lint rules and fixes: whitespace, lines and
// quoted scalars, and the byte block the source view's views point into.

#include "adapters/lint/lint_source.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "adapters/yaml_decode/plain_scalar.h"
#include "core/expression/utf8.h"

namespace quelt {

// Pure ASCII is settled by the first scan, and an empty text passes. Otherwise each character is
// decoded in turn, and the first malformed one decides.
bool is_utf8_text(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) return true;
  for (std::uint64_t at = 0; at < text.size();) {
    const DecodedChar decoded = decode_utf8_char(text, at);
    if (decoded.code_point == malformed_utf8) return false;
    at += decoded.length;
  }
  return true;
}

// `bytes` is a total, while make_room takes the amount beyond size_: reserving 100 with 30 in use
// asks for 70 more.
void LintByteBlock::reserve(std::size_t bytes) {
  if (bytes > capacity_) make_room(bytes - size_);
}

// At least doubling the capacity keeps repeated appends cheap. The bytes move to a new allocation,
// so pointers taken into the old one no longer hold.
void LintByteBlock::make_room(std::size_t bytes) {
  const std::size_t capacity = std::max(size_ + bytes, capacity_ * 2);
  // Not zeroed: only what is written is touched.
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  // Nothing is copied on the first growth, when there may be no old buffer to read from.
  if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = capacity;
}

std::string_view line_break_text(LineBreak kind) {
  switch (kind) {
    case LineBreak::None:
      return "";
    case LineBreak::Lf:
      return "\n";
    case LineBreak::CrLf:
      return "\r\n";
    case LineBreak::Cr:
      return "\r";
  }
  return "";
}

// Besides tab to carriage return and the space, the control bytes 0x1C to 0x1F count. Bytes of
// non-ASCII characters do not.
bool is_lint_whitespace(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x20);
}

std::string_view line_prefix(std::string_view text, std::size_t n) {
  return text.substr(0, std::min(n, text.size()));
}

// The clamp matters: substr throws for a start past the end, whereas here a large `n` gives an
// empty view.
std::string_view line_suffix(std::string_view text, std::size_t n) {
  return text.substr(std::min(n, text.size()));
}

std::string_view trim_text(std::string_view text) {
  while (!text.empty() && is_lint_whitespace(text.front())) text.remove_prefix(1);
  return trim_text_end(text);
}

std::string_view trim_text_end(std::string_view text) {
  while (!text.empty() && is_lint_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

// The views point into `text` and leave out the breaks. "a\r\n\nb\n" gives "a", "" and "b": a
// final break opens no extra line.
std::vector<std::string_view> split_source_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\n' && text[at] != '\r') continue;
    lines.push_back(text.substr(start, at - start));
    // Stepping over the "\n" makes "\r\n" one break instead of two.
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
    start = at + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// `start` is the offset of the opening quote. The result is one past the closing quote, or the
// clamped `limit` if none is found: for 'it''s' from 0 it is 7.
std::uint64_t quoted_scalar_end(std::string_view text, std::uint64_t start, std::uint64_t limit) {
  limit = std::min<std::uint64_t>(limit, text.size());
  if (start >= limit) return limit;
  const char quote = text[start];
  for (std::uint64_t at = start + 1; at < limit; ++at) {
    // Backslash escapes only within double quotes, so an escaped quote is jumped over. In single
    // quotes a backslash is plain text.
    if (quote == '"' && text[at] == '\\') {
      ++at;
      continue;
    }
    if (text[at] != quote) continue;
    if (quote == '\'' && at + 1 < limit && text[at + 1] == '\'') {
      ++at;
      continue;
    }
    return at + 1;
  }
  return limit;
}

bool plain_scalar_reads_as_text(std::string_view text) { return plain_scalar_is_text(text); }

}  // namespace quelt
