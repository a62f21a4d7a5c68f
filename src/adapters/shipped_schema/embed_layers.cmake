# Writes the registry of shipped schema layers: a C++ source that holds every
# layer file's exact text under its file name, sorted by the names' bytes.
#
# Run as a script: cmake -DLAYER_DIR=<dir> -DLAYER_NAMES=<a.yaml,b.yaml,...>
#                        -DOUTPUT=<file.cc> -P embed_layers.cmake
# The names are passed (rather than globbed here) so that adding or removing
# a layer changes the command and the registry is written again.

if(NOT DEFINED LAYER_DIR OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "embed_layers.cmake needs LAYER_DIR and OUTPUT")
endif()

string(REPLACE "," ";" names "${LAYER_NAMES}")
list(REMOVE_ITEM names "")
list(SORT names COMPARE STRING)
list(LENGTH names count)

set(delimiter "quelt_layer")
set(out "// Written by embed_layers.cmake from the layer files; do not edit.\n")
string(APPEND out "#include <array>\n#include <span>\n\n")
string(APPEND out "#include \"adapters/shipped_schema/layer_registry.h\"\n\n")
string(APPEND out "namespace quelt {\nnamespace {\n\n")

set(entries "")
set(index 0)
foreach(name IN LISTS names)
  if(NOT name MATCHES "^schema_[a-z0-9_]+\\.yaml$")
    message(FATAL_ERROR "not a layer file name: ${name}")
  endif()
  file(READ "${LAYER_DIR}/${name}" text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name} holds the raw-string delimiter )${delimiter}\"")
  endif()
  string(APPEND out "constexpr char kText${index}[] = R\"${delimiter}(${text})${delimiter}\";\n")
  string(APPEND entries
         "    ShippedLayerText{\"${name}\", std::string_view{kText${index}, sizeof kText${index} - 1}},\n")
  math(EXPR index "${index} + 1")
endforeach()

string(APPEND out "\nconstexpr std::array<ShippedLayerText, ${count}> kLayers{{\n${entries}}};\n\n")
string(APPEND out "}  // namespace\n\n")
string(APPEND out "std::span<const ShippedLayerText> shipped_layer_registry() noexcept { return kLayers; }\n\n")
string(APPEND out "}  // namespace quelt\n")

# Leave the file untouched when nothing changed, so nothing recompiles.
set(existing "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" existing)
endif()
if(NOT existing STREQUAL out)
  file(WRITE "${OUTPUT}" "${out}")
endif()
