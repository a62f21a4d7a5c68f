// Text fields read from a decoder's current mapping, each recorded with the
// spec path of its key and its node's position.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/ast/located_path.h"

namespace quelt {

struct DecodeContext;
struct DecodeCursor;
struct PathRecorder;

// A required text field of the cursor's mapping. Absent (or the cursor's
// node no mapping): a finding at the cursor's node; not text: a finding at
// the value; the empty text in both cases. The key's segment is pushed
// under the cursor's path either way, with the value's position when the
// key was found and the map knows one, else the cursor's. The key must be a
// text that lives as long as the program.
LocatedText decode_located_text_field(DecodeContext& context, PathRecorder& recorder,
                                      const DecodeCursor& cursor, std::string_view key,
                                      std::string_view path);

// As decode_located_text_field, except that an absent key gives none with
// no finding and no segment.
std::optional<LocatedText> decode_optional_located_text_field(DecodeContext& context,
                                                              PathRecorder& recorder,
                                                              const DecodeCursor& cursor,
                                                              std::string_view key,
                                                              std::string_view path);

}  // namespace quelt
