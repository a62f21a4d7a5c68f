/*
 * Checks how the text of an environment lock is read: read_r_package_lock turns a JSON lock into
 * the R version and a package map, and read_lock_kind tells an Renv lock from a Uv lock. Most
 * tests are tables that compare the whole std::expected result, so the exact failure matters as
 * much as the value. The cases also fix an order of checks: nesting depth is reported before a
 * repeated key, and a repeated key before a missing field. Moving a check inside the reader
 * therefore changes which failure a text with several faults gives.
 */
#include "adapters/project_source/environment_locks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quelt {
namespace {

// Binary mode keeps the bytes as stored, which the search for a UTF-8 sequence below relies on. A
// file that cannot be opened gives an empty string and no error, so it shows up only as a failed
// expectation in the calling test.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(QUELT_FIXTURES) + "/environment_locks/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Wraps the word in the error variant, so that it compares equal to the error of either reader.
// The tests match the word exactly.
LockFileError field(std::string_view word) { return LockFieldFailure{word}; }

// nested_arrays(2) is [[1]]. The scalar in the middle is a node of its own, so n arrays add n + 1
// levels below the object that holds them.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + "1" + std::string(depth, ']');
}

// A JSON lock padded with a filler entry to exactly `size` bytes.
std::string json_lock_of_size(std::size_t size) {
  // The head takes 49 bytes and the tail 2, so the size must be at least 51: below that the
  // unsigned subtraction wraps to a huge filler length. A size of 8388608 gets 8388557 filler
  // characters.
  const std::string head = R"({"R":{"Version":"4.2.2"},"Packages":{},"filler":")";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(EnvironmentLocks, ReadsAnRenvLockWithNonAsciiText) {
  const std::string bytes = read_fixture("renv.lock");
  // Guards the fixture itself: if its two-byte letter were lost, the test would still pass but no
  // longer cover text beyond ASCII.
  ASSERT_NE(bytes.find("M\xC3\xBCller"), std::string::npos);
  auto lock = read_r_package_lock(bytes);
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(lock->r_version, "4.2.2");
  const std::map<std::string, std::string> packages = {
      {"DBI", "1.2.3"}, {"cli", "3.6.2"}, {"rlang", "1.1.3"}, {"tzdb", "0.4.0"}};
  EXPECT_EQ(lock->packages, packages);
  EXPECT_EQ(read_lock_kind(bytes), LockKind::Renv);
}

TEST(EnvironmentLocks, ReadsAUvLock) {
  EXPECT_EQ(read_lock_kind(read_fixture("uv.lock")), LockKind::Uv);
  EXPECT_EQ(lock_kind_name(LockKind::Uv), "uv");
  EXPECT_EQ(lock_kind_name(LockKind::Renv), "renv");
}

// Each refusal names the first field that cannot be used, from the top of the lock down to a
// package record. A missing, empty or wrongly typed version gives the same word, so callers cannot
// tell these apart.
TEST(EnvironmentLocks, JsonLockFields) {
  struct Case {
    std::string text;
    std::expected<RPackageLock, LockFileError> expected;
  };
  const auto ok = [](std::map<std::string, std::string> packages) {
    return std::expected<RPackageLock, LockFileError>(RPackageLock{"4.2.2", std::move(packages)});
  };
  const auto refused = [](std::string_view word) {
    return std::expected<RPackageLock, LockFileError>(std::unexpected(field(word)));
  };
  // The accepted rows show that the order of the top members is free and that extra members are
  // ignored. "Package" may be absent from a record, but when present it must be a non-empty string
  // equal to the record's key. Names and versions come back as UTF-8 whether the lock wrote them
  // raw or as escapes.
  const std::vector<Case> cases = {
      {R"({"R":{"Version":"4.2.2"},"Packages":{}})", ok({})},
      {R"({"Packages":{"a":{"Version":"1"}},"R":{"Version":"4.2.2","Other":1},"x":[]})",
       ok({{"a", "1"}})},
      {"{\"R\":{\"Version\":\"4.2.2\"},\"Packages\":{\"caf\\u00e9\":{\"Version\":"
       "\"\xC3\xA9t\xC3\xA9\"}}}",
       ok({{"caf\xC3\xA9", "\xC3\xA9t\xC3\xA9"}})},
      // An escaped surrogate pair is the character it stands for.
      {R"({"R":{"Version":"4.2.2"},"Packages":{"\uD83D\ude00":{"Version":"1\ud83d\uDE00"}}})",
       ok({{"\xF0\x9F\x98\x80", "1\xF0\x9F\x98\x80"}})},
      {R"({"R":{"Version":"4.2.2"},"Packages":{"a":{"Package":"a","Version":"1"},"b":{"Version":"2"}}})",
       ok({{"a", "1"}, {"b", "2"}})},
      {R"({"Packages":{}})", refused("R")},
      {R"([{"R":{"Version":"4"}}])", refused("R")},
      {R"({"R":"4.2.2","Packages":{}})", refused("R")},
      {R"({"R":{},"Packages":{}})", refused("R.Version")},
      {R"({"R":{"Version":""},"Packages":{}})", refused("R.Version")},
      {R"({"R":{"Version":4.2},"Packages":{}})", refused("R.Version")},
      {R"({"R":{"Version":"4\u0000"},"Packages":{}})", refused("R.Version")},
      {R"({"R":{"Version":"4.2.2"}})", refused("Packages")},
      {R"({"R":{"Version":"4.2.2"},"Packages":[]})", refused("Packages")},
      {R"({"R":{"Version":"4.2.2"},"Packages":{"":{"Version":"1"}}})", refused("package name")},
      {R"({"R":{"Version":"4.2.2"},"Packages":{"a":"1"}})", refused("package record")},
      {R"({"R":{"Version":"4.2.2"},"Packages":{"a":{"Package":"","Version":"1"}}})",
       refused("Package")},
      {R"({"R":{"Version":"4.2.2"},"Packages":{"a":{"Package":7,"Version":"1"}}})",
       refused("Package")},
      {R"({"R":{"Version":"4.2.2"},"Packages":{"a":{"Package":"b","Version":"1"}}})",
       refused("Package identity")},
      {R"({"R":{"Version":"4.2.2"},"Packages":{"a":{"Package":"a"}}})", refused("Version")},
      {R"({"R":{"Version":"4.2.2"},"Packages":{"a":{"Version":null}}})", refused("Version")},
      // The first fault in key order ends the reading.
      {R"({"R":{"Version":"4.2.2"},"Packages":{"b":{},"a":{"Package":"x","Version":"1"}}})",
       refused("Package identity")},
  };
  // The text serves as the trace, since the rows carry no names; without it a failure would not
  // tell which lock was read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_r_package_lock(c.text), c.expected);
  }
}

// These rules concern the document as a whole and are reported as YAML failures with a position,
// although the lock is JSON. They hold before any field is looked at: several refused texts also
// lack "Packages", yet the syntax or depth failure is the one returned.
TEST(EnvironmentLocks, JsonLockDocumentRules) {
  // Offsets count from 0, lines and columns from 1. On a one-line lock the column is therefore the
  // offset plus one, as in 35 and 36 for the second 'R'.
  const auto yaml_syntax = [](std::string message, std::uint64_t offset, std::uint64_t column) {
    return LockFileError{
        YamlDecodeFailure{YamlDecodeFailure::Syntax{std::move(message), {offset, 1, column}}}};
  };
  // Refused at the node one level too deep (the lock is one line).
  const auto too_deep = [](std::uint64_t offset) {
    // The limit is 64 levels, and 65 is reported however much deeper the text goes, because
    // reading stops at the first node past the limit. The row with 70 arrays shows this.
    return LockFileError{YamlDecodeFailure{YamlDecodeFailure::Limit{
        LimitExceeded{"yaml_depth", 64, 65}, YamlPosition{offset, 1, offset + 1}}}};
  };
  // The top object is level 1: a value may have 63 containers above it.
  const std::string lock = R"({"R":{"Version":"4.2.2"},"Packages":{},"deep":)";
  // The object is level 1, the 62 arrays are levels 2 to 63 and the scalar is level 64, so this
  // lock just fits.
  EXPECT_TRUE(read_r_package_lock(lock + nested_arrays(62) + "}").has_value());

  struct Case {
    const char* what;
    std::string text;
    LockFileError expected;
  };
  // With 63 arrays the scalar lands on level 65. The prefix is 46 bytes long, so the failure sits
  // at offset 46 + 63 = 109, the digit itself. In the last row the arrays start at offset 20 and
  // the 64th bracket, at 83, is the node refused. Among repeated keys the shallowest wins, not the
  // first in the text: 'z' on the second level is named although 'y' repeats earlier on the third.
  const Case cases[] = {
      // The JSON reader alone would keep the last value.
      {"repeated key", R"({"R":{"Version":"4"},"Packages":{},"R":{"Version":"4"}})",
       yaml_syntax("found duplicate key 'R'", 35, 36)},
      {"the repeated key nearest the top",
       R"({"P":{"x":1,"x":2},"R":{"Version":"4"},"Packages":{},"P":0})",
       yaml_syntax("found duplicate key 'P'", 53, 54)},
      {"the repeated key nearest the top, deeper ones first in the text",
       R"({"P":{"x":{"y":1,"y":2},"z":1,"z":2},"R":{}})",
       yaml_syntax("found duplicate key 'z'", 30, 31)},
      {"an escaped surrogate pair and its character are one key",
       "{\"\\ud83d\\ude00\":1,\"\xF0\x9F\x98\x80\":2}",
       yaml_syntax("found duplicate key '\\U0001f600'", 18, 19)},
      {"a control character the YAML reader refuses", "{\"R\":{},\"d\":\"\xC3\xA9\x7F\"}",
       yaml_syntax("control characters are not allowed", 15, 16)},
      {"65 levels", lock + nested_arrays(63) + "}", too_deep(lock.size() + 63)},
      {"depth before a repeated key", R"({"R":1,"R":2,"deep":)" + nested_arrays(70) + "}",
       too_deep(20 + 63)},
  };
  // Both readers must give the same failure for the same text, so a rule added to one of them has
  // to hold in the other.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_r_package_lock(c.text), std::unexpected(c.expected));
    EXPECT_EQ(read_lock_kind(c.text), std::unexpected(c.expected));
  }

  // Positions count the lock's own bytes, past text beyond ASCII.
  const LockFileError after_non_ascii{
      YamlDecodeFailure{YamlDecodeFailure::Syntax{"found duplicate key '\\xe9'", {31, 2, 16}}}};
  // The first line is 16 bytes with its newline, as the two-byte letter counts twice, and the
  // repeated key starts 15 bytes into the second line: offset 31, column 16. Counting characters
  // would give 29 and 15.
  EXPECT_EQ(
      read_r_package_lock("{\"d\":\"M\xC3\xBCller\",\n \"\xC3\xA9\":1,\"R\":{},\"\xC3\xA9\":2}"),
      std::unexpected(after_non_ascii));
}

// Texts that the JSON reader itself rejects give LockJsonFailure, not a YAML or field failure. The
// third and fourth show that trailing text and a leading form feed are errors too.
TEST(EnvironmentLocks, JsonReaderFailures) {
  for (const std::string& text : {
           std::string(R"({"R":{"Version":"4.2.2"},"Packages":{})"),
           std::string("{\"R\":{\"Version\":\"4.2.2\"},\"Packages\":{\"a\xFF\":{}}}"),
           std::string(R"({"R":{"Version":"4.2.2"},"Packages":{}} x)"),
           std::string("\f{\"R\":{\"Version\":\"4.2.2\"},\"Packages\":{}}"),
           std::string(R"({"R":{"Version":01},"Packages":{}})"),
           // Escaped surrogates without their partner.
           std::string(R"({"R":{"Version":"4.2.2"},"Packages":{},"x":"\ud800"})"),
           std::string(R"({"R":{"Version":"4.2.2"},"Packages":{},"x":"\ud800\u0041"})"),
           std::string(R"({"R":{"Version":"4.2.2"},"Packages":{},"x":"\ude00\ud83d"})"),
           std::string(R"({"R":{"Version":"4.2.2"},"Packages":{"\udc00":{"Version":"1"}}})"),
       }) {
    SCOPED_TRACE(text);
    auto kind = read_lock_kind(text);
    ASSERT_FALSE(kind.has_value());
    EXPECT_TRUE(std::holds_alternative<LockJsonFailure>(kind.error()));
  }
  // Blank lines before "{" still select the JSON reading, whose YAML step
  // refuses a tab in front of the lock's top object.
  EXPECT_EQ(read_lock_kind(" \r\n \n{\"R\":{\"Version\":\"4.2.2\"},\"Packages\":{}}\n"),
            LockKind::Renv);
  EXPECT_EQ(read_lock_kind(" \r\n\t\n{\"R\":{\"Version\":\"4.2.2\"},\"Packages\":{}}\n"),
            std::unexpected(LockFileError{YamlDecodeFailure{YamlDecodeFailure::Syntax{
                "while scanning for the next token, found character that cannot start any token",
                {3, 2, 1}}}}));
  // A valid JSON lock that misses "R" is refused, not classified.
  EXPECT_EQ(read_lock_kind(R"({"Packages":{}})"), std::unexpected(field("R")));
}

// A text that does not open like a JSON object is read as TOML, even "[not json". The version must
// be the integer 1: neither 1.0 nor "1" will do. A package needs a non-empty name without a NUL,
// while its version may be missing but not empty or of another type.
TEST(EnvironmentLocks, TomlLockFields) {
  struct Case {
    std::string text;
    std::expected<LockKind, LockFileError> expected;
  };
  const auto refused = [](std::string_view word) {
    return std::expected<LockKind, LockFileError>(std::unexpected(field(word)));
  };
  // Where a text has several faults the earlier check names the failure: the rows with bad UTF-8
  // also lack a package array, but only the encoding is reported.
  const std::vector<Case> cases = {
      {"version = 1\npackage = []\n", LockKind::Uv},
      {"version = 1\n[[package]]\nname = \"a\"\n[[package]]\nname = \"b\"\nversion = \"2\"\n",
       LockKind::Uv},
      {"version = 1\n[[package]]\nname = \"caf\xC3\xA9\"\nnote = \"\xE2\x80\x94\"\n", LockKind::Uv},
      {"version = 2\npackage = []\n", refused("uv version")},
      {"version = \"1\"\npackage = []\n", refused("uv version")},
      {"version = 1.0\npackage = []\n", refused("uv version")},
      {"package = []\n", refused("uv version")},
      {"", refused("uv version")},
      {"version = 1\n", refused("uv package array")},
      {"version = 1\npackage = \"numpy\"\n", refused("uv package array")},
      {"version = 1\npackage = [1]\n", refused("uv package record")},
      {"version = 1\n[[package]]\nversion = \"1\"\n", refused("uv package identity")},
      {"version = 1\n[[package]]\nname = \"\"\n", refused("uv package identity")},
      {"version = 1\n[[package]]\nname = \"a\\u0000b\"\n", refused("uv package identity")},
      {"version = 1\n[[package]]\nname = \"a\"\nversion = 1\n", refused("uv package identity")},
      {"version = 1\n[[package]]\nname = \"a\"\nversion = \"\"\n", refused("uv package identity")},
      {"version = 1\npackage = [\n", refused("uv TOML")},
      {"version = 1\nversion = 1\npackage = []\n", refused("uv TOML")},
      {"version = 1\nname = \"a\xFF\"\n", refused("lock UTF-8")},
      {"version = 1\nname = \"\xED\xA0\x80\"\n", refused("lock UTF-8")},  // a surrogate
      {"[not json", refused("uv TOML")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_lock_kind(c.text), c.expected);
  }
}

// The limit of 8388608 bytes is inclusive. One byte more is refused by both readers, and the text
// of blanks shows that the size is reported without the text having to look like a lock.
TEST(EnvironmentLocks, ByteBudget) {
  const std::string largest = json_lock_of_size(8388608);
  // Proves the builder hit the limit exactly; a lock a few bytes short would pass without testing
  // the boundary.
  ASSERT_EQ(largest.size(), 8388608u);
  EXPECT_EQ(read_lock_kind(largest), LockKind::Renv);
  EXPECT_TRUE(read_r_package_lock(largest).has_value());

  const LockFileError over{LimitExceeded{"spec_bytes", 8388608, 8388609}};
  const std::string json = json_lock_of_size(8388609);
  EXPECT_EQ(read_r_package_lock(json), std::unexpected(over));
  EXPECT_EQ(read_lock_kind(json), std::unexpected(over));
  EXPECT_EQ(read_lock_kind(std::string(8388609, ' ')), std::unexpected(over));
}

}  // namespace
}  // namespace quelt
