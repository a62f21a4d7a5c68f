/*
 * Checks how a list of JSON verification results is read into records, and which element is blamed
 * when the read fails. The reader takes the elements together with groups of declarations, which
 * decide the spec path each record is filed under. Tests start from one valid element and swap or
 * remove a single member, so that a failure can be traced to that member. An error holds the
 * zero-based index of the element that caused it.
 */
#include "adapters/json_wire/verification_results.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/json_wire/exact_json.h"

namespace quelt {
namespace {

// A valid element with every member the reader requires. Members without a value are null here
// rather than left out, because leaving one out is an error.
constexpr char kPassing[] =
    R"({"check":"unique","evaluated_count":3,"failure":null,"rule":"R1","severity":"error",)"
    R"("spec_path":"verifications[0]","target":null,"verification_id":null})";

JsonValue parse(const std::string& text) {
  auto value = parse_exact_json(text);
  // This check does not end the test, so the next line falls back to a default value instead of
  // reading an empty result.
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(JsonValue());
}

// The element with one member replaced ("key":value) or, with no value,
// removed.
JsonValue with_member(JsonValue element, const std::string& key, const char* value) {
  // `element` is a copy, so the caller's value stays as it was. A null pointer removes the member,
  // whereas the text "null" stores a JSON null: the `no target` case needs the first and `a null
  // spec path` the second.
  if (value == nullptr) {
    element.as_object().erase(key);
  } else {
    element.as_object().insert(key, parse(value));
  }
  return element;
}

TEST(VerificationResults, ARecordPerElement) {
  const std::vector<JsonValue> elements = {
      parse(kPassing),
      parse(R"({"check":"range","evaluated_count":18446744073709551615,"failure":{"condition":)"
            R"("verification_failed","log_context":{"failure_count":2,"x":[1]},)"
            R"("offending_keys":["a",1,[[]]]},"rule":"R2","severity":"warning",)"
            R"("spec_path":"verifications[1]","target":"AGE","verification_id":"V1"})")};
  // With no declaration groups, spec paths go into the records unchanged.
  const auto records = read_verification_results(elements, {});
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 2U);
  // A null `failure`, `target` or `verification_id` becomes an empty optional, and severity
  // `error` becomes a false warning flag.
  EXPECT_EQ((*records)[0], (VerificationResultRecord{"verifications[0]", std::nullopt, "unique",
                                                     std::nullopt, std::nullopt, "R1", 3, false}));
  const VerificationResultRecord& failing = (*records)[1];
  ASSERT_TRUE(failing.failure.has_value());
  EXPECT_EQ(failing.failure->condition, "verification_failed");
  // The count is lifted out of `log_context` into a field of its own, yet it also stays in the
  // context, as the next check shows.
  EXPECT_EQ(failing.failure->failure_count, 2U);
  EXPECT_EQ(write_canonical_json_text(JsonValue::object(failing.failure->log_context)),
            R"({"failure_count":2,"x":[1]})");
  EXPECT_EQ(write_canonical_json_text(JsonValue::array(failing.failure->offending_keys)),
            R"(["a",1,[[]]])");
  EXPECT_EQ(failing.target, "AGE");
  EXPECT_EQ(failing.verification_id, "V1");
  // This is 2^64 - 1, the largest count that fits; the strict cases below refuse the number after
  // it.
  EXPECT_EQ(failing.evaluated_count, 18'446'744'073'709'551'615U);
  EXPECT_TRUE(failing.warning);
}

// One element out of form fails the whole read.
TEST(VerificationResults, ReadingIsStrict) {
  // The first three cases remove members that may be null but may not be absent. `3.0` is refused
  // although its value is whole, and `Error` because severities are matched with their case.
  const struct {
    const char* name;
    const char* key;
    const char* value;
  } cases[] = {
      {"no target", "target", nullptr},
      {"no verification id", "verification_id", nullptr},
      {"no failure", "failure", nullptr},
      {"a capitalised severity", "severity", R"("Error")"},
      {"a float count", "evaluated_count", "3.0"},
      {"a negative count", "evaluated_count", "-1"},
      {"a count of 2^64", "evaluated_count", "18446744073709551616"},
      {"a numeric target", "target", "1"},
      {"offending keys as an object", "failure",
       R"({"condition":"c","log_context":{"failure_count":1},"offending_keys":{}})"},
      {"no failure count", "failure", R"({"condition":"c","log_context":{},"offending_keys":[]})"},
      {"a failure that is a text", "failure", R"("failed")"},
      {"a null spec path", "spec_path", "null"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The second element reports a spec path of its own, so that only its
    // form can fail it.
    const JsonValue second = with_member(
        with_member(parse(kPassing), "spec_path", R"("verifications[9]")"), test.key, test.value);
    const std::vector<JsonValue> elements = {parse(kPassing), second};
    // Index 1 is the second element. The valid first element does not rescue the read: there is an
    // error and no partial list.
    EXPECT_EQ(read_verification_results(elements, {}).error(), MalformedVerificationResult{1});
  }
}

// Results reported under a member-expanded declaration are filed under its
// members in turn; any other spec path may be reported once.
TEST(VerificationResults, FilingUnderDeclarations) {
  // The first declaration is not expanded and takes one result. The second is expanded into three
  // members and so takes up to three results under its own path.
  const VerificationDeclarationGroups groups = {
      {{"verifications[0]", false, {}}},
      {{"verifications[1]",
        true,
        {"verifications[1].members[0]", "verifications[1].members[1]",
         "verifications[1].members[2]"}}}};
  const JsonValue expanded = with_member(parse(kPassing), "spec_path", R"("verifications[1]")");
  std::vector<JsonValue> elements = {expanded, expanded, expanded};
  // All three elements report `verifications[1]`. The first is filed under `members[0]`, the
  // second under `members[1]` and the third under `members[2]`, so the order of the elements
  // decides.
  const auto records = read_verification_results(elements, groups);
  ASSERT_TRUE(records.has_value());
  std::vector<std::string> filed;
  for (const auto& record : *records) filed.push_back(record.spec_path);
  EXPECT_EQ(filed,
            (std::vector<std::string>{"verifications[1].members[0]", "verifications[1].members[1]",
                                      "verifications[1].members[2]"}));
  elements.push_back(expanded);
  // The three members are used up, so the fourth result, at index 3, has no place left.
  EXPECT_EQ(read_verification_results(elements, groups).error(), MalformedVerificationResult{3});

  const std::vector<JsonValue> twice = {parse(kPassing), parse(kPassing)};
  // `verifications[0]` is not expanded, so its second result is the faulty one.
  EXPECT_EQ(read_verification_results(twice, groups).error(), MalformedVerificationResult{1});
}

}  // namespace
}  // namespace quelt
