// The language-version field "quelt" of a decoded document.
#pragma once

#include <string>

#include "core/ast/located_path.h"

namespace quelt {

struct DecodeContext;
struct DecodeCursor;
struct PathRecorder;

// The version text as written (empty when the field is missing or not text)
// and where the field is; the value's and the entry's locations are always
// the same.
struct LanguageVersionEntry {
  std::string version;
  LocatedPath value_location;
  LocatedPath entry_location;
  friend bool operator==(const LanguageVersionEntry&, const LanguageVersionEntry&) = default;
};

// Reads "quelt" from the cursor's mapping. Missing: a finding "quelt" at the
// cursor's node, no segment, and the cursor's location. Present: a finding
// at the value unless it is text of a readable version ("1.<minor>"), and
// the "quelt" segment is pushed with the value's position.
LanguageVersionEntry decode_language_version_entry(DecodeContext& context, PathRecorder& recorder,
                                                   const DecodeCursor& cursor);

}  // namespace quelt
