// The JSON Schema (draft 2020-12) of each file type the engine reads, for
// editors and other tools that check documents without the layer language.
//
// Each schema mirrors the layer set of its document class; the stored texts
// were derived from the shipped layers and are answered in canonical form.
#pragma once

#include <cstdint>
#include <string>

namespace quelt {

// The schema of a file type by index: 0 spec, 1 project, 2 codelists,
// 3 function; compact JSON with every object's members in byte order of
// their keys. An index above 3 is an internal error.
std::string load_embedded_json_schema(std::uint8_t index);

}  // namespace quelt
