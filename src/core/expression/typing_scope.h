// The name maps the type checker reads (the typing scope of a reader), with
// the declared type of each name, and the two look-ups over them. Every map
// is keyed by name and ordered byte by byte (a proper prefix first); only
// exact matches count.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/value_enums.h"

namespace quelt {

// A column a name reaches: its position among the scope's columns and its
// declared type (none when the column declares no type).
struct ScopedColumn {
  std::uint64_t position = 0;
  std::optional<ColumnType> type;
  friend bool operator==(const ScopedColumn&, const ScopedColumn&) = default;
};

// The columns a qualifier reaches, and whether the qualifier names a source
// of its own (a link the binder keeps; typing only asks whether there is one).
struct QualifiedColumns {
  std::optional<std::uint64_t> source_link;
  std::map<std::string, ScopedColumn, std::less<>> columns;
  friend bool operator==(const QualifiedColumns&, const QualifiedColumns&) = default;
};

// A source reachable only through its qualifier, by column name.
struct FallbackSource {
  std::map<std::string, std::optional<ColumnType>, std::less<>> columns;
  friend bool operator==(const FallbackSource&, const FallbackSource&) = default;
};

struct TypingScope {
  // The types of the scope's columns by position; when present they take
  // precedence over the types the maps declare.
  std::optional<std::vector<std::optional<ColumnType>>> column_types;
  std::map<std::string, ScopedColumn, std::less<>> bare_names;
  std::map<std::string, QualifiedColumns, std::less<>> qualified_names;
  std::map<std::string, FallbackSource, std::less<>> fallback_sources;
  // The qualifiers of the datasets in scope by their position, for a scope
  // built from a name catalog: a bare name that is no output is sought
  // among the columns of the datasets at the reader's positions.
  std::vector<std::string> dataset_positions;
};

struct DottedNameHit {
  ScopedColumn column;
  // For a qualified name: whether its qualifier carries a source link.
  bool source_link = false;
};

// A name with "." is split at its first "." into a qualifier (sought among
// the qualified names) and a column name that keeps any further dots (sought
// in that qualifier's columns); a name without "." is sought among the bare
// names.
std::optional<DottedNameHit> lookup_dotted_name(const TypingScope& scope, std::string_view name);

// The declared type of a bare or dotted name; none when the scope does not
// know it. A hit through a qualifier with a source link answers its declared
// type; any other hit answers the type at its position in `column_types` when
// the scope has that table (none past its end), else its declared type. A
// dotted name that misses is tried once more among the fallback sources.
std::optional<ColumnType> lookup_identifier_type(const TypingScope& scope,
                                                 std::string_view name);

}  // namespace quelt
