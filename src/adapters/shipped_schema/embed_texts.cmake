# Writes a registry of embedded texts: a C++ source that holds every named
# file's exact text under its file name, sorted by the names' bytes, and
# defines the function that answers them (declared in HEADER).
#
# Run as a script:
#   cmake -DTEXT_DIR=<dir> -DTEXT_NAMES=<a.yaml,b.yaml,...> -DNAME_REGEX=<regex>
#         -DREGISTRY_FUNCTION=<name> -DHEADER=<include path> -DOUTPUT=<file.cc>
#         -P embed_texts.cmake
# The names are passed (rather than globbed here) so that adding or removing
# a file changes the command and the registry is written again.

foreach(parameter TEXT_DIR OUTPUT NAME_REGEX REGISTRY_FUNCTION HEADER)
  if(NOT DEFINED ${parameter})
    message(FATAL_ERROR "embed_texts.cmake needs ${parameter}")
  endif()
endforeach()

string(REPLACE "," ";" names "${TEXT_NAMES}")
list(REMOVE_ITEM names "")
list(SORT names COMPARE STRING)
list(LENGTH names count)

set(delimiter "quelt_text")
set(out "// Written by embed_texts.cmake; do not edit.\n")
string(APPEND out "#include <array>\n#include <span>\n\n")
string(APPEND out "#include \"${HEADER}\"\n\n")
# The texts sit in a namespace of their registry's own, so that two registries
# compiled as one unit (a unity build) do not clash.
string(APPEND out "namespace quelt {\nnamespace ${REGISTRY_FUNCTION}_entries {\nnamespace {\n\n")

set(entries "")
set(index 0)
foreach(name IN LISTS names)
  if(NOT name MATCHES "${NAME_REGEX}")
    message(FATAL_ERROR "not a file name of this registry: ${name}")
  endif()
  file(READ "${TEXT_DIR}/${name}" text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name} holds the raw-string delimiter )${delimiter}\"")
  endif()
  string(APPEND out "constexpr char kText${index}[] = R\"${delimiter}(${text})${delimiter}\";\n")
  string(APPEND entries
         "    ShippedLayerText{\"${name}\", std::string_view{kText${index}, sizeof kText${index} - 1}},\n")
  math(EXPR index "${index} + 1")
endforeach()

string(APPEND out "\nconstexpr std::array<ShippedLayerText, ${count}> kTexts{{\n${entries}}};\n\n")
string(APPEND out "}  // namespace\n}  // namespace ${REGISTRY_FUNCTION}_entries\n\n")
string(APPEND out "std::span<const ShippedLayerText> ${REGISTRY_FUNCTION}() noexcept {\n")
string(APPEND out "  return ${REGISTRY_FUNCTION}_entries::kTexts;\n}\n\n")
string(APPEND out "}  // namespace quelt\n")

include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/write_if_changed.cmake)
quelt_write_if_changed("${OUTPUT}" "${out}")
