// Spec paths: the names of places in a decoded document.
//
// While a document is decoded, each element records a SpecPathId into the
// document's arena; the arena keeps every path as a segment linked to its
// parent, so a push costs one record and a path's text is built only when a
// finding reports it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/ast/spec_path_id.h"

namespace quelt {

// A fixed field name of the document schema; the text lives as long as the
// program and is not owned by the arena.
struct FieldKey {
  std::string_view name;
  friend bool operator==(const FieldKey&, const FieldKey&) = default;
};

// A key taken from the document (a mapping key or a declared name), owned by
// the arena; it may be empty and hold any characters.
struct TextKey {
  std::string text;
  friend bool operator==(const TextKey&, const TextKey&) = default;
};

// A position in a list, counted from 0.
struct PositionKey {
  std::uint32_t position = 0;
  friend bool operator==(const PositionKey&, const PositionKey&) = default;
};

// An entry of a list of named entries (columns, rows, intermediates, value
// levels): its identity text (its name or id, possibly empty) and its list
// position. It renders like a key made of its identity, so entries that
// share a name share the rendered path; the position tells them apart.
struct MemberKey {
  std::string identity;
  std::uint32_t position = 0;
  friend bool operator==(const MemberKey&, const MemberKey&) = default;
};

using SpecPathKey = std::variant<FieldKey, TextKey, PositionKey, MemberKey>;

struct SpecPathSegment {
  std::optional<SpecPathId> parent;  // absent only for the root
  SpecPathKey key;
  // Pushed for a value the document does not write (a default, or the read
  // of a bare name): a place to name, not a place to point at in the source.
  bool synthetic = false;
};

// The paths of one decoded document. A new arena holds the root alone (id 0,
// the field "$"); segments are only appended, so ids are dense, given in
// push order, and a parent's id is smaller than its children's.
class SpecPathArena {
 public:
  SpecPathArena();

  std::size_t size() const noexcept { return segments_.size(); }

 private:
  friend SpecPathId push_spec_path_segment(SpecPathArena&, SpecPathId, SpecPathKey);
  friend SpecPathId push_synthetic_spec_path_segment(SpecPathArena&, SpecPathId, SpecPathKey);
  friend const SpecPathSegment& spec_path_segment(const SpecPathArena&, SpecPathId);

  std::vector<SpecPathSegment> segments_;
};

// Appends a segment below `parent` and returns its id. The parent is not
// checked here; an id that names no segment fails when the path is walked.
SpecPathId push_spec_path_segment(SpecPathArena& arena, SpecPathId parent, SpecPathKey key);
// Appends a segment for a value the document does not write.
SpecPathId push_synthetic_spec_path_segment(SpecPathArena& arena, SpecPathId parent,
                                            SpecPathKey key);
// Whether the path or one of its ancestors was pushed as synthetic.
bool is_synthetic_spec_path(const SpecPathArena& arena, SpecPathId id);
// One segment; an id outside the arena is a broken invariant.
const SpecPathSegment& spec_path_segment(const SpecPathArena& arena, SpecPathId id);
std::optional<SpecPathId> spec_path_parent(const SpecPathArena& arena, SpecPathId id);
const SpecPathKey& spec_path_segment_key(const SpecPathArena& arena, SpecPathId id);

// The text of a path: "$" for the root alone; otherwise field names joined
// with "." as they stand, plain document keys and member identities (ASCII
// letters, digits, "_" and "-") joined with ".", other keys and identities as
// ['…'] with inner quotes doubled, and positions as [n]. A bracketed key or a position never follows a ".".
std::string render_spec_path(const SpecPathArena& arena, SpecPathId id);

// A copy of the text with every "'" written as "''".
std::string double_single_quotes(std::string_view text);

// Reads a path text that names keys only: a plain first key, then ".key" or
// "['key']" segments. Absent when the text is empty or does not read as a
// whole (list positions, a leading "$", a stray character).
std::optional<std::vector<std::string>> parse_spec_path(std::string_view text);
// Reads one segment that follows the first key: its key and the rest of the
// text.
std::optional<std::pair<std::string, std::string_view>> parse_spec_path_segment(
    std::string_view text);
// The last key of a parsed path; an empty list is a broken invariant.
const std::string& spec_path_last_key(std::span<const std::string> keys);
// True when every key of `prefix` equals the key at the same place in `keys`.
bool is_spec_path_prefix(std::span<const std::string> prefix, std::span<const std::string> keys);

}  // namespace quelt
