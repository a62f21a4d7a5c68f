/*
 * Turns the text of a spec path into segments and steps through a document's nodes one segment at
 * a time. Each step returns two nodes: the one whose position marks the step and the one the next
 * step starts from, so a caller feeds the second back in until nothing matches. A sequence can be
 * entered by position or by the identity of an item, which lets a path hold across layers that
 * order their items differently.
 */
#include "application/issue_location/spec_path_text.h"

#include <charconv>

#include "core/document/document.h"
#include "core/document/scalar_literal_text.h"

namespace quelt {
namespace {

// A key node reads as `key` when it is that text, or a scalar whose literal
// rendering is that text (the YAML `true` key is reached by "True").
bool key_reads_as(const DocumentNode& node, std::string_view key) {
  if (node.kind() == DocumentNodeKind::Text) return node.text_value() == key;
  const std::optional<std::string> literal = scalar_literal_text(node);
  return literal && *literal == key;
}

}  // namespace

// Malformed text is no error: the segments read before the fault are returned, so `rows[x].label`
// still leads to `rows`.
std::vector<PathTextSegment> parse_spec_path_text(std::string_view text) {
  std::vector<PathTextSegment> segments;
  if (text == "$") return segments;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t name_end = text.find_first_of(".[", at);
    const std::size_t end = name_end == std::string_view::npos ? text.size() : name_end;
    // An empty name ends the parse, as in `a..b`, which yields only `a`, or in a path that begins
    // with "[".
    if (end == at) return segments;
    segments.push_back(PathTextSegment::of_key(std::string(text.substr(at, end - at))));
    at = end;
    while (at < text.size() && text[at] == '[') {
      ++at;
      if (at < text.size() && text[at] == '\'') {
        std::string key;
        ++at;
        bool complete = false;
        while (at < text.size()) {
          const std::size_t quote = text.find('\'', at);
          if (quote == std::string_view::npos) return segments;
          key.append(text.substr(at, quote - at));
          // A doubled quote stands for one quote within the key: `['it''s']` is read as "it", a
          // quote and "s". Dots and brackets inside the quotes are plain text.
          if (quote + 1 < text.size() && text[quote + 1] == '\'') {
            key.push_back('\'');
            at = quote + 2;
            continue;
          }
          if (quote + 1 < text.size() && text[quote + 1] == ']') {
            at = quote + 2;
            complete = true;
          }
          break;
        }
        if (!complete) return segments;
        segments.push_back(PathTextSegment::of_key(std::move(key)));
        continue;
      }
      const std::size_t close = text.find(']', at);
      if (close == std::string_view::npos || close == at) return segments;
      std::uint64_t position = 0;
      const char* first = text.data() + at;
      const char* last = text.data() + close;
      const auto [stop, error] = std::from_chars(first, last, position);
      // The digits must fill the brackets and fit 64 bits; `[2x]`, `[-1]` and `[+1]` all end the
      // parse here.
      if (error != std::errc() || stop != last || *first == '-' || *first == '+') return segments;
      segments.push_back(PathTextSegment::of_position(position));
      at = close + 1;
    }
    if (at == text.size()) break;
    if (text[at] != '.') return segments;
    ++at;
    if (at == text.size()) return segments;
  }
  return segments;
}

std::optional<std::string> item_identity_text(const Document& document, std::uint64_t node) {
  const DocumentNode& item = document.node(node);
  if (item.kind() != DocumentNodeKind::Mapping) return std::nullopt;
  for (const std::string_view field : {"id", "name"}) {
    for (const MappingEntry& entry : item.entries()) {
      const DocumentNode& key = document.node(entry.key);
      if (key.kind() != DocumentNodeKind::Text || key.text_value() != field) continue;
      if (auto identity = scalar_literal_text(document.node(entry.value))) return identity;
      // This leaves only the inner loop, so an `id` whose value has no literal text gives way to
      // `name`.
      break;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> step_path_segment(
    const Document& document, std::uint64_t node, const PathTextSegment& segment) {
  const DocumentNode& current = document.node(node);
  if (current.kind() == DocumentNodeKind::Mapping && segment.is_key) {
    for (const MappingEntry& entry : current.entries()) {
      if (key_reads_as(document.node(entry.key), segment.key)) {
        // The first entry that reads as the key wins.
        return std::pair{entry.key, entry.value};
      }
    }
    return std::nullopt;
  }
  if (current.kind() != DocumentNodeKind::Sequence) return std::nullopt;
  const std::span<const std::uint64_t> items = current.items();
  if (!segment.is_key) {
    if (segment.position >= items.size()) return std::nullopt;
    const std::uint64_t item = items[segment.position];
    return std::pair{item, item};
  }
  for (const std::uint64_t item : items) {
    // An item without an identity never equals the key, and of several items with the same
    // identity the first is taken.
    if (item_identity_text(document, item) == segment.key) return std::pair{item, item};
  }
  return std::nullopt;
}

}  // namespace quelt
