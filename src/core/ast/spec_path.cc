/*
 * Stores paths as parent-linked segments in an append-only arena, renders one by walking from its
 * segment up to the root and writing the keys in reverse, and reads key-only texts back into lists
 * of keys. Writer and reader share one test for plain keys and one rule for doubled quotes, so a
 * bracketed key that follows a plain first key reads back unchanged. Field names are written
 * without that test, and list positions have no form that the reader accepts.
 */
#include "core/ast/spec_path.h"

#include <limits>
#include <utility>

#include "core/ast/spec_path_keys.h"
#include "core/internal_error.h"

namespace quelt {

namespace {

// Explicit ranges keep the test independent of the locale; bytes of non-ASCII characters fail it,
// so such keys end up in brackets.
bool is_plain_key_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '-';
}

bool is_plain_key(std::string_view key) {
  // An empty key is written as [''], which keeps it visible and readable by the parser.
  if (key.empty()) return false;
  for (char c : key) {
    if (!is_plain_key_byte(c)) return false;
  }
  return true;
}

std::size_t plain_key_length(std::string_view text) {
  std::size_t length = 0;
  while (length < text.size() && is_plain_key_byte(text[length])) ++length;
  return length;
}

// The text a document key or a member renders as; null for the other keys.
const std::string* segment_key_text(const SpecPathKey& key) {
  if (const auto* text = std::get_if<TextKey>(&key)) return &text->text;
  if (const auto* member = std::get_if<MemberKey>(&key)) return &member->identity;
  return nullptr;
}

}  // namespace

SpecPathArena::SpecPathArena() {
  segments_.push_back(SpecPathSegment{std::nullopt, FieldKey{"$"}});
}

SpecPathId push_spec_path_segment(SpecPathArena& arena, SpecPathId parent, SpecPathKey key) {
  // The next id is the current count; it must still be a u32.
  QUELT_CHECK(arena.segments_.size() <= std::numeric_limits<SpecPathId>::max(),
              "a spec path arena fits u32 indices");
  auto id = static_cast<SpecPathId>(arena.segments_.size());
  // The append may reallocate, so references obtained earlier from spec_path_segment must not be
  // used after a push; ids stay valid.
  arena.segments_.push_back(SpecPathSegment{parent, std::move(key)});
  return id;
}

SpecPathId push_synthetic_spec_path_segment(SpecPathArena& arena, SpecPathId parent,
                                            SpecPathKey key) {
  const SpecPathId id = push_spec_path_segment(arena, parent, std::move(key));
  arena.segments_[id].synthetic = true;
  return id;
}

bool is_synthetic_spec_path(const SpecPathArena& arena, SpecPathId id) {
  std::optional<SpecPathId> current = id;
  // The flag sits on the pushed segment alone, so an ordinary child below a synthetic one is
  // recognised only by climbing. The climb ends at the root, which has no parent.
  while (current) {
    const SpecPathSegment& segment = spec_path_segment(arena, *current);
    if (segment.synthetic) return true;
    current = segment.parent;
  }
  return false;
}

const SpecPathSegment& spec_path_segment(const SpecPathArena& arena, SpecPathId id) {
  QUELT_CHECK_LT(id, arena.segments_.size(), "spec path id names a segment of its arena");
  return arena.segments_[id];
}

std::optional<SpecPathId> spec_path_parent(const SpecPathArena& arena, SpecPathId id) {
  return spec_path_segment(arena, id).parent;
}

const SpecPathKey& spec_path_segment_key(const SpecPathArena& arena, SpecPathId id) {
  return spec_path_segment(arena, id).key;
}

std::string render_spec_path(const SpecPathArena& arena, SpecPathId id) {
  std::vector<SpecPathId> chain;
  std::optional<SpecPathId> current = id;
  while (current) {
    chain.push_back(*current);
    std::optional<SpecPathId> parent = spec_path_parent(arena, *current);
    // Parents are pushed before their children; a parent link that does not
    // point back could only come from a misused push, and would never end.
    if (parent) QUELT_CHECK_LT(*parent, *current, "a spec path parent precedes its child");
    current = parent;
  }
  // The last collected segment is the root, whose key is never written.
  chain.pop_back();
  if (chain.empty()) return "$";

  std::string out;
  // The chain runs from leaf to root, hence the reverse walk. Field "rows", member "a b" and field
  // "filter" give "rows['a b'].filter"; field "keys" and position 2 give "keys[2]".
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const SpecPathKey& key = spec_path_segment_key(arena, *it);
    if (const auto* field = std::get_if<FieldKey>(&key)) {
      if (!out.empty()) out.push_back('.');
      out += field->name;
    } else if (const std::string* text = segment_key_text(key)) {
      append_spec_path_key(out, *text);
    } else {
      out.push_back('[');
      out += std::to_string(std::get<PositionKey>(key).position);
      out.push_back(']');
    }
  }
  return out;
}

void append_spec_path_key(std::string& path, std::string_view key) {
  if (is_plain_key(key)) {
    if (!path.empty()) path.push_back('.');
    path += key;
  } else {
    path += "['";
    path += double_single_quotes(key);
    path += "']";
  }
}

std::string member_spec_path(std::string_view list_field, std::string_view identity) {
  // The list field is copied as it stands; only the identity is tested for brackets.
  std::string path(list_field);
  append_spec_path_key(path, identity);
  return path;
}

std::string double_single_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

// "rows['a b'].filter" gives the keys "rows", "a b" and "filter". One unreadable segment discards
// the keys already gathered, so "keys[2]" yields nothing at all.
std::optional<std::vector<std::string>> parse_spec_path(std::string_view text) {
  std::size_t first = plain_key_length(text);
  if (first == 0) return std::nullopt;
  std::vector<std::string> keys;
  keys.emplace_back(text.substr(0, first));
  std::string_view rest = text.substr(first);
  while (!rest.empty()) {
    // A segment that reads successfully takes at least two characters, so the loop always ends.
    auto segment = parse_spec_path_segment(rest);
    if (!segment) return std::nullopt;
    keys.push_back(std::move(segment->first));
    rest = segment->second;
  }
  return keys;
}

// The key is a copy, but the returned rest is a view into the caller's text and must not outlive
// it.
std::optional<std::pair<std::string, std::string_view>> parse_spec_path_segment(
    std::string_view text) {
  if (text.starts_with('.')) {
    std::string_view after = text.substr(1);
    std::size_t length = plain_key_length(after);
    if (length == 0) return std::nullopt;
    return std::pair{std::string(after.substr(0, length)), after.substr(length)};
  }
  if (!text.starts_with("['")) return std::nullopt;
  std::string key;
  std::size_t pos = 2;
  while (true) {
    // In "['a''b'].c" the quote at index 3 is followed by another, so one quote joins the key and
    // the scan resumes at 5; the quote at 6 precedes "]", which gives the key "a'b" and the rest
    // ".c".
    std::size_t quote = text.find('\'', pos);
    // The closing quote must be followed by "'" or "]".
    if (quote == std::string_view::npos || quote + 1 >= text.size()) return std::nullopt;
    key.append(text.substr(pos, quote - pos));
    char next = text[quote + 1];
    if (next == '\'') {
      key.push_back('\'');
      pos = quote + 2;
    } else if (next == ']') {
      return std::pair{std::move(key), text.substr(quote + 2)};
    } else {
      return std::nullopt;
    }
  }
}

const std::string& spec_path_last_key(std::span<const std::string> keys) {
  QUELT_CHECK(!keys.empty(), "a path names at least one key");
  return keys.back();
}

bool is_spec_path_prefix(std::span<const std::string> prefix, std::span<const std::string> keys) {
  // Without this the loop would read past the end of the shorter list. An empty prefix matches
  // every path, and a path is a prefix of itself.
  if (prefix.size() > keys.size()) return false;
  for (std::size_t key_idx = 0; key_idx < prefix.size(); ++key_idx) {
    if (prefix[key_idx] != keys[key_idx]) return false;
  }
  return true;
}

}  // namespace quelt
