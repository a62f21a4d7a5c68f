// The compact JSON text of an object on its own, for writers that hold a
// bare JsonObject and should not copy it into a value first.
#pragma once

#include <string>

namespace quelt {

class JsonObject;

// As write_compact_json writes the object as a value.
void write_compact_json_object(const JsonObject& object, std::string& out);

}  // namespace quelt
