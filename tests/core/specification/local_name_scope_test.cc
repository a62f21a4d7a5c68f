/*
 * Checks build_local_name_scope against a table of scopes, name lists and declared columns,
 * comparing the whole outcome, payload included. The scopes come from scope_binding; most rows
 * share a populated one, and an empty one separates undeclared names from unbound ones. Several
 * rows carry two faults at once, so the table also fixes which fault is reported.
 */
#include "core/specification/local_name_scope.h"

#include <gtest/gtest.h>

#include "core/expression/typing_scope.h"

namespace quelt {
namespace {

namespace o = local_scope_outcome;
using Names = std::vector<std::string>;
using Declared = std::vector<LocalDeclaredColumn>;

TypingScope scope_binding(std::initializer_list<std::pair<const char*, std::optional<ColumnType>>>
                               bound) {
  TypingScope scope;
  std::uint64_t position = 0;
  for (const auto& [name, type] : bound) {
    // Positions count up from 0 in list order, so SEQ gets 3 in the scope below. The first row
    // still expects 2 for it: the outcome numbers names by their place in the name list, not by
    // scope position or declared order.
    scope.bare_names.emplace(name, ScopedColumn{position++, type});
  }
  return scope;
}

TEST(LocalNameScope, Outcomes) {
  const auto str = ColumnType::Str;
  const auto integer = ColumnType::Int;
  const auto real = ColumnType::Float;
  const auto date = ColumnType::Date;
  const auto datetime = ColumnType::DateTime;
  const TypingScope scope = scope_binding({{"STUDYID", str},
                                            {"USUBJID", str},
                                            {"AGE", real},
                                            {"SEQ", integer},
                                            {"VISIT", std::nullopt},
                                            {"DT", date}});
  const TypingScope empty_scope;
  struct Case {
    const char* name;
    // Held by reference, so both scopes must outlive the table.
    const TypingScope& scope;
    Names names;
    Declared declared;
    LocalScopeOutcome outcome;
  };
  // A KindMismatch holds the index in the name list, then the scope's type, then the declared one.
  // In the "first offending name" row SEQ would also mismatch at index 1, but NOPE at index 0 is
  // reported. The malformed rows with no names show that the declared list is checked before
  // NoNames is considered.
  const Case cases[] = {
      {"every name fits",
       scope,
       {"STUDYID", "USUBJID", "SEQ"},
       {{"SEQ", integer}, {"USUBJID", str}, {"STUDYID", str}},
       o::Positions{{0, 1, 2}}},
      {"int and float fit both ways",
       scope,
       {"AGE", "SEQ"},
       {{"AGE", integer}, {"SEQ", real}},
       o::Positions{{0, 1}}},
      {"an unknown kind on either side fits",
       scope,
       {"VISIT", "USUBJID"},
       {{"VISIT", date}, {"USUBJID", std::nullopt}},
       o::Positions{{0, 1}}},
      {"str against int", scope, {"USUBJID", "SEQ"}, {{"USUBJID", str}, {"SEQ", str}},
       o::KindMismatch{1, integer, str}},
      {"a date fits only a date", scope, {"DT"}, {{"DT", datetime}},
       o::KindMismatch{0, date, datetime}},
      {"the first offending name decides",
       scope,
       {"NOPE", "SEQ"},
       {{"SEQ", str}},
       o::Undeclared{0}},
      {"a declared name the scope does not bind", scope, {"EXTRA"}, {{"EXTRA", str}},
       o::Unbound{0}},
      {"an empty scope: undeclared first", empty_scope, {"A"}, {{"B", str}}, o::Undeclared{0}},
      {"an empty scope: then unbound", empty_scope, {"A"}, {{"A", str}}, o::Unbound{0}},
      {"no names", empty_scope, {}, {{"A", str}}, o::NoNames{}},
      {"an empty name even in an otherwise empty list", scope, {}, {{"", str}},
       o::Malformed{o::MalformedReason::EmptyName}},
      {"an empty name in the list", scope, {"SEQ", ""}, {{"SEQ", integer}},
       o::Malformed{o::MalformedReason::EmptyName}},
      {"a repeated column before no names", scope, {}, {{"A", str}, {"A", integer}},
       o::Malformed{o::MalformedReason::RepeatedColumn}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_local_name_scope(c.scope, c.names, c.declared), c.outcome) << c.name;
  }
}

}  // namespace
}  // namespace quelt
