# Writes the registry of the self-test's fixture files: a C++ source that
# holds the exact bytes of every file under FIXTURE_DIR as an array of
# unsigned chars, under its path relative to FIXTURE_DIR ("<case>/files/
# input/ae.csv", "<case>/expected/adae.csv"), sorted by the paths' bytes,
# and defines `selftest_fixture_registry` (declared in
# facade/selftest/selftest_fixtures.h).
#
# Run as a script:
#   cmake -DFIXTURE_DIR=<dir> -DFIXTURE_NAMES=<a;b;...> -DOUTPUT=<file.cc>
#         -P embed_selftest_fixtures.cmake
# The names are passed (rather than globbed here) so that adding or removing
# a file changes the command and the registry is written again.

foreach(parameter FIXTURE_DIR OUTPUT)
  if(NOT DEFINED ${parameter})
    message(FATAL_ERROR "embed_selftest_fixtures.cmake needs ${parameter}")
  endif()
endforeach()

string(REPLACE "," ";" names "${FIXTURE_NAMES}")
list(REMOVE_ITEM names "")
list(SORT names COMPARE STRING)
list(LENGTH names count)

set(out "// Written by embed_selftest_fixtures.cmake; do not edit.\n")
string(APPEND out "#include <array>\n#include <span>\n\n")
string(APPEND out "#include \"facade/selftest/selftest_fixtures.h\"\n\n")
string(APPEND out "namespace quelt {\nnamespace selftest_fixture_entries {\nnamespace {\n\n")

set(entries "")
set(index 0)
foreach(name IN LISTS names)
  if(NOT name MATCHES "^[a-z0-9-]+/(files|expected)/[A-Za-z0-9_./-]+$")
    message(FATAL_ERROR "not a fixture path: ${name}")
  endif()
  file(READ "${FIXTURE_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # One line per 32 bytes keeps the source readable by tools.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  if(size EQUAL 0)
    string(APPEND out "constexpr unsigned char kBytes${index}[1] = {0};\n")
  else()
    string(APPEND out "constexpr unsigned char kBytes${index}[${size}] = {\n${bytes}};\n")
  endif()
  string(APPEND entries "    SelftestFixtureBytes{\"${name}\", "
                        "std::span<const unsigned char>{kBytes${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

string(APPEND out "\nconstexpr std::array<SelftestFixtureBytes, ${count}> kFixtures{{\n${entries}}};\n\n")
string(APPEND out "}  // namespace\n}  // namespace selftest_fixture_entries\n\n")
string(APPEND out "std::span<const SelftestFixtureBytes> selftest_fixture_registry() noexcept {\n")
string(APPEND out "  return selftest_fixture_entries::kFixtures;\n}\n\n")
string(APPEND out "}  // namespace quelt\n")

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/write_if_changed.cmake)
quelt_write_if_changed("${OUTPUT}" "${out}")
