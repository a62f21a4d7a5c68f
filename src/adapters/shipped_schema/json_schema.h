// The JSON Schema of each file type, derived from the layer set of its
// document class: the generator of the texts stored under json/.
//
// Editors and other tools check the four document types with these schemas
// (JSON Schema draft 2020-12) without knowing the layer language. Every
// definition the root class reaches becomes an entry of `$defs`; every field
// carries its kind as `x-quelt-kind` and its type text as the layer writes it
// as `x-quelt-type`. A specification file may be one layer of an inheritance
// chain, so the `spec` schema's root is `layer`, which requires only the
// header and checks the members of the five composed lists in fragment form
// (their `fragment.` twins, which drop requiredness).
#pragma once

#include <cstdint>

namespace quelt {

class JsonValue;
class SchemaBundle;
enum class DocumentClass : std::uint8_t;

// The JSON Schema of the files of a document class, derived from the class's
// loaded bundle (the bundle's root class is the class of a whole document).
JsonValue derive_json_schema(const SchemaBundle& bundle, DocumentClass document_class);

}  // namespace quelt
